#include <gtest/gtest.h>

#include <ostream>

#include "staging/extract_target.h"

namespace kcm {

// Found by the test framework, so a failure names the verdicts.
static void PrintTo(ElementVerdict verdict, std::ostream* out) {
    const char* names[] = {"Descend", "Write", "LeavesDestination", "WrongKind"};
    *out << names[static_cast<int>(verdict)];
}

namespace {

TEST(ExtractTarget, ExistingElementsAreJudgedAlikeOnEveryPlatform) {
    using V = ElementVerdict;
    struct Case {
        const char* what;
        ExistingElement element;
        V asFolder;
        V asFile;
    };
    const Case cases[] = {
        {"folder", {.folder = true}, V::Descend, V::WrongKind},
        {"regular file", {.regularFile = true}, V::WrongKind, V::Write},
        {"FIFO, device or socket", {}, V::WrongKind, V::WrongKind},
        {"link", {.link = true}, V::LeavesDestination, V::LeavesDestination},
        // A junction or a symbolic link to a folder reports the folder attribute beside the link.
        {"reparse folder", {.link = true, .folder = true}, V::LeavesDestination, V::LeavesDestination},
        {"reparse file", {.link = true, .regularFile = true}, V::LeavesDestination, V::LeavesDestination},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judgeExistingElement(c.element, ElementUse::Folder), c.asFolder) << c.what << " as a folder";
        EXPECT_EQ(judgeExistingElement(c.element, ElementUse::File), c.asFile) << c.what << " as the file";
    }
}

}  // namespace
}  // namespace kcm
