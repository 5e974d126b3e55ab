// The operating-system half of starting programs: each system's file starts, reads, waits for and
// stops a child; platform/process.cpp holds the deadline, the hand-over and the texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "platform/process.h"

namespace kcm {

// One started program. readOutput and waitForEnd run on one thread while stopTree and cancelRead
// may be called from another.
class ChildProcess {
public:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    // Releases the program's id (reaps it on POSIX) unless it was started detached.
    ~ChildProcess();

    // With captured streams: appends what the program writes until the pipe closes or
    // cancelRead is called.
    void readOutput(std::string& output);
    // Wakes readOutput when a process outside the stopped tree still holds the pipe.
    void cancelRead();
    // Waits for the program to end and tells how: Exited, Signalled or Unknown. The id stays
    // reserved, so stopTree still reaches the program's group.
    RunOutcome waitForEnd();
    // Stops the program and everything it started.
    void stopTree();
    // Lets the program run on: the destructor neither waits for nor reaps it.
    void leaveRunning();

private:
    std::unique_ptr<State> state_;
};

// A start that failed: the step and the system's reason (the step is empty when the reason is a
// whole sentence).
struct StartFailure {
    std::string step;
    std::string reason;
};

// Starts the program as the settings say (the program is a path unless systemSearch is set).
std::variant<ChildProcess, StartFailure> startChild(const LaunchSettings& settings);

// The program to start for a name the runner was given: on POSIX a name with a folder part as
// it is, else the platform's PATH search. Empty when it is not found.
std::optional<std::string> programToStart(const std::string& program);

// POSIX: whether the watchers of started trees keep this open descriptor (the data root's lock),
// so that it is released only once everything the run started has ended. A no-op on Windows.
void keepInWatchers(int descriptor, bool keep);

// The system's reason why a folder cannot be a working folder; empty when it can.
std::string workingFolderProblem(const std::string& folder);

}  // namespace kcm
