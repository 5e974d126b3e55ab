// On ARM64 machines a native ARM64 build beside the program takes over the run.
#pragma once

#include <string>
#include <vector>


namespace kcm {

struct Relaunch {
    bool takenOver = false;
    int exitCode = 0;
};

Relaunch maybeRelaunchNative(const std::vector<std::string>& arguments);

}  // namespace kcm
