// The toolchain probe: finds the executable a package's language needs and checks that it runs.
#pragma once

#include <chrono>
#include <string>

#include "catalogue/manifest.h"
#include "context/context.h"

namespace kcm {

// The limit for one probe candidate.
inline constexpr std::chrono::seconds kProbeTimeout{60};

// The one candidate the user's path gives for a program: the path itself when it is an existing
// non-folder, else the path joined with the program's file name (".exe" added on Windows when it
// has no extension). Empty for an empty override.
std::string executableFromOverride(const std::string& override, const std::string& program);

// Probes one command: the override, the toolchains folder, PATH, the well-known places; each
// distinct candidate (ignoring case) is tried in turn under the given limit.
ProbeResult probeOne(const App& app, const std::string& override, const CommandSpec& command,
                     std::chrono::nanoseconds timeout = kProbeTimeout);

// probePackage with a chosen limit per candidate (tests use short ones).
ProbeResult probePackageWithTimeout(const App& app, const Package& package, const std::string& override,
                                    std::chrono::nanoseconds timeout);

// Finds the package's toolchain (the override first) and checks its version.
ProbeResult probePackage(const App& app, const Package& package, const std::string& toolchain);

}  // namespace kcm
