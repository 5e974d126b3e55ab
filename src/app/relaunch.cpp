#include "app/relaunch.h"

#include "app/app.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace kcm {

Relaunch maybeRelaunchNative(const std::vector<std::string>& arguments) {
    if (nativeArch() != "arm64") return {};
    auto self = programPath();
    if (!self) return {};
    const fs::path candidate = self->parent_path() / "arm64" / self->filename();
    if (!pathExists(candidate)) return {};
    LaunchSettings settings;
    settings.program = pathText(candidate);
    settings.arguments = arguments;
    // The console build hands over its console and waits; the wizard's native build runs on alone.
    if (contains(toLower(pathText(self->filename())), "cli")) {
        auto code = runProgram(settings);
        return {true, code ? static_cast<int>(*code) : 1};
    }
    settings.streams = LaunchSettings::Streams::Discarded;
    settings.hidden = true;
    settings.detached = true;
    return {true, startProgram(settings) ? 0 : 1};
}

}  // namespace kcm
