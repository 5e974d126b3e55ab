#include "platform/interrupt.h"
#include "platform/windows_api.h"

namespace kcm {

namespace {

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onControlEvent(DWORD event) {
    if (!interruptibleWaitActive()) return FALSE;  // the default: the process ends now
    requestInterrupt();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // For a closed console, a log-off or a shut-down the system ends the process as soon as this
    // returns, so it waits here while the run stops its program and cleans up; the run's own
    // exit ends this thread, and the system's grace period bounds the wait.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void installInterruptHandlers() { SetConsoleCtrlHandler(onControlEvent, TRUE); }

}  // namespace kcm
