// Runs an external program hidden, with standard input on the null device, standard output and
// standard error on one pipe collected in write order, under a hard time limit that stops the
// whole process tree.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kcm {

struct CommandResult {
    // Everything the program wrote, also on failure.
    std::string output;
    // Absent on exit code 0; else the start error, "exit status N" or "Zeitüberschreitung nach %s".
    Status status;
};

// The child inherits this process's environment. An empty folder means the current folder.
CommandResult commandWithTimeout(std::chrono::nanoseconds timeout, const std::string& folder,
                                 const std::string& program, const std::vector<std::string>& arguments);
// The child gets exactly the given NAME=value entries as its environment.
CommandResult commandWithTimeoutEnvironment(std::chrono::nanoseconds timeout, const std::string& folder,
                                            const std::vector<std::string>& environment, const std::string& program,
                                            const std::vector<std::string>& arguments);

// The platform part of both entry points; a null environment means the inherited one.
CommandResult runCommand(std::chrono::nanoseconds timeout, const std::string& folder,
                         const std::vector<std::string>* environment, const std::string& program,
                         const std::vector<std::string>& arguments);

// Windows build, for tests: the next `count` starts fail as a start the system lost while setting
// the new process up (an internal error), which the runner tries again a bounded number of times.
void failNextStartsForTests(int count);

// A duration in the compact form of the time-limit message: 45s, 1m0s, 10m0s, 3h0m0s.
std::string compactDuration(std::chrono::nanoseconds duration);

// The platform's PATH search for a program: a bare name is looked up in the absolute folders of
// PATH (with the PATHEXT extensions on Windows); the current folder never counts. A name with a
// folder part is only completed with the extensions. Empty when nothing is found.
std::optional<std::string> findOnPath(const std::string& program);

// The rules of one platform's search, kept apart so both are tested on every build.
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
