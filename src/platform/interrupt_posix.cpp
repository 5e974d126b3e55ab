#include <signal.h>

#include <initializer_list>

#include "platform/interrupt.h"

namespace kcm {

namespace {

// Only async-signal-safe work: set the flag, or give the signal its default effect.
extern "C" void onInterrupt(int signal) {
    if (interruptibleWaitActive()) {
        requestInterrupt();
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal the parent chose to ignore (a background job's SIGINT) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace kcm
