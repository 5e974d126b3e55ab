#include "app/relaunch.h"

#include "app/app.h"
#include "platform/text.h"

namespace kcm {

Relaunch maybeRelaunchNative(const std::vector<std::string>& arguments) {
    if (nativeArch() != "arm64") return {};
    auto self = programPath();
    if (!self) return {};
    const fs::path candidate = self->parent_path() / "arm64" / self->filename();
    if (!pathExists(candidate)) return {};
    if (contains(toLower(pathText(self->filename())), "cli")) {
        auto code = runAttached(candidate, arguments);
        return {true, code ? *code : 1};
    }
    return {true, startDetached(candidate, arguments) ? 0 : 1};
}

}  // namespace kcm
