// The part of the extraction target that is the same on every platform.
#include "staging/extract_target.h"

namespace kcm {

ElementVerdict judgeExistingElement(const ExistingElement& element, ElementUse use) {
    if (element.link) return ElementVerdict::LeavesDestination;
    if (use == ElementUse::Folder) return element.folder ? ElementVerdict::Descend : ElementVerdict::WrongKind;
    return element.regularFile && !element.folder ? ElementVerdict::Write : ElementVerdict::WrongKind;
}

}  // namespace kcm
