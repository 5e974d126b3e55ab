// Runs an external program hidden, with standard input on the null device, standard output and
// standard error on one pipe collected in write order, under a hard time limit that stops the
// whole process tree.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kcm {

// How to start a program: one description for the runner, the hand-over to a native build and
// the wizard's helper programs.
struct LaunchSettings {
    enum class Streams {
        Inherited,  // this process's console and streams
        Discarded,  // all three on the null device
        Captured,   // input from the null device; output and errors on one pipe, in write order
    };
    // The file to start; with systemSearch also a bare name.
    std::string program;
    std::vector<std::string> arguments;
    // The working folder; empty means the current one.
    std::string folder;
    // Exactly these NAME=value entries; null means this process's environment.
    const std::vector<std::string>* environment = nullptr;
    Streams streams = Streams::Inherited;
    // Without a window of its own (Windows); a no-op on POSIX.
    bool hidden = false;
    // In a session of its own, so that it outlives this process's terminal (POSIX).
    bool detached = false;
    // In a process group or job of its own, so that everything it starts can be stopped.
    bool ownTree = false;
    // A bare name is found by the system's own search for a new process (Windows).
    bool systemSearch = false;
};

// How a run ended. The user's text for it is made in one place, outcomeStatus.
struct RunOutcome {
    enum class Kind {
        Exited,       // code holds the exit code
        Signalled,    // ended by a signal (POSIX); detail names it
        TimedOut,     // stopped at the time limit; limit holds it
        Interrupted,  // stopped at the user's request
        NotStarted,   // detail says why
        Unknown,      // the system could not tell how it ended; detail says why
    };
    Kind kind = Kind::Exited;
    long long code = 0;
    std::string detail;
    std::chrono::nanoseconds limit{};
};

// Absent for exit code 0; else "exit status N", "signal: …", "Zeitüberschreitung nach %s",
// "Abgebrochen." or the detail.
Status outcomeStatus(const RunOutcome& outcome);

struct CommandResult {
    // Everything the program wrote, also on failure.
    std::string output;
    RunOutcome outcome;
    // outcomeStatus(outcome).
    Status status;
};

// The child inherits this process's environment. An empty folder means the current folder.
CommandResult commandWithTimeout(std::chrono::nanoseconds timeout, const std::string& folder,
                                 const std::string& program, const std::vector<std::string>& arguments);
// The child gets exactly the given NAME=value entries as its environment.
CommandResult commandWithTimeoutEnvironment(std::chrono::nanoseconds timeout, const std::string& folder,
                                            const std::vector<std::string>& environment, const std::string& program,
                                            const std::vector<std::string>& arguments);

// Starts a program and leaves it running; the error is the system's reason.
Status startProgram(const LaunchSettings& settings);
// Starts a program, waits for its end and gives its exit code; the error is the system's reason.
Result<long long> runProgram(const LaunchSettings& settings);

// Windows build, for tests: the next `count` starts fail as a start the system lost while setting
// the new process up (an internal error), which is tried again a bounded number of times.
void failNextStartsForTests(int count);

// The platform's PATH search for a program: a bare name is looked up in the absolute folders of
// PATH (with the PATHEXT extensions on Windows); the current folder never counts. A name with a
// folder part is only completed with the extensions. Empty when nothing is found.
std::optional<std::string> findOnPath(const std::string& program);

}  // namespace kcm
