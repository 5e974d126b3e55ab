// The rules of each platform's search for a program to start, kept apart from the system so both
// are tested on every build.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kcm {

// The extensions of the files Windows runs as programs, in the order of its default PATHEXT.
inline constexpr std::array<std::string_view, 4> kWindowsExecutableExtensions = {".com", ".exe", ".bat", ".cmd"};

// The rules of one platform's search.
struct PathSearchRules {
    bool windows = false;
    // Lower-case extensions with their dot, tried in order (Windows only).
    std::vector<std::string> extensions;
};
// PATHEXT as a list of lower-case extensions; the Windows default when it is blank.
std::vector<std::string> pathExtensions(const std::string& pathext);
// The search itself over a PATH value; isExecutable decides for one candidate path.
std::optional<std::string> searchProgram(const std::string& program, const std::string& pathValue,
                                         const PathSearchRules& rules,
                                         const std::function<bool(const std::string&)>& isExecutable);

}  // namespace kcm
