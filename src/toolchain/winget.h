// Installation of Windows package manager packages, cheap checks first.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "toolchain/host.h"

namespace kcm {

struct WingetOutcome {
    // What happened, for the user; on failure winget's shaped output (may be empty).
    std::string text;
    Status status;
    // True only when winget installed the package in this call (not when it was already there).
    bool installed = false;
    // The package's known command when that showed it to be present.
    std::string presentAt;
};

// Already there by a known command or by winget's list, else a silent installation.
WingetOutcome installWingetPackage(const ToolchainSession& session, const std::string& id);
// The full path of the first known command of the package that findProgram finds, or empty text.
std::string installedWingetCommand(const ToolchainHost& host, const std::string& id);
// The process environment with TEMP and TMP pointing at winget's own temporary folder.
Result<std::vector<std::string>> wingetEnvironment();
// The entries with the overrides' names (any case) replaced: TEMP, TMP, then the others appended.
std::vector<std::string> environmentWithOverrides(const std::vector<std::string>& environment,
                                                  const std::map<std::string, std::string>& overrides);
// LOCALAPPDATA (trimmed), or the system's temporary folder when that is blank.
fs::path temporaryBaseFolder();

}  // namespace kcm
