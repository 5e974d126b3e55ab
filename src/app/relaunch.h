// On ARM64 machines a native ARM64 build beside the program takes over the run.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

struct Relaunch {
    bool takenOver = false;
    int exitCode = 0;
};

Relaunch maybeRelaunchNative(const std::vector<std::string>& arguments);

// Platform part: run the program attached to our streams and wait, or start it detached.
Result<int> runAttached(const fs::path& program, const std::vector<std::string>& arguments);
Status startDetached(const fs::path& program, const std::vector<std::string>& arguments);

}  // namespace kcm
