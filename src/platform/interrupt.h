// Ctrl-C and termination requests of a command-line run. While a started program runs, a request
// stops that program's whole tree and lets the run end in order (its staging folder removed);
// at any other moment the process ends as it would without handlers.
#pragma once

namespace kcm {

// The German text of an interrupted step and of the run's last line.
inline constexpr const char* kInterruptedText = "Abgebrochen.";

// Installs the handlers for SIGINT and SIGTERM (POSIX) or the console's control events (Windows).
void installInterruptHandlers();
// Whether an interrupt was requested in this run.
bool interruptRequested();
// What the handlers do; tests call it to stand in for a signal.
void requestInterrupt();
// Forgets a request (tests only).
void clearInterruptRequest();

// Marks the time a started program runs: a request that comes meanwhile is left to the runner's
// wait loop instead of ending the process at once.
class InterruptibleWait {
public:
    InterruptibleWait();
    ~InterruptibleWait();
    InterruptibleWait(const InterruptibleWait&) = delete;
    InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

// Whether a runner wait is in progress (read by the handlers).
bool interruptibleWaitActive();

}  // namespace kcm
