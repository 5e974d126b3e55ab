// The part of waiting for a started program that both platforms share: the waiter thread's
// handover, the deadline and the wait that also watches for an interrupt request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/result.h"

namespace kcm {

// What the waiter hands over: set once, under the lock.
struct Handover {
    std::mutex mutex;
    std::condition_variable changed;
    bool delivered = false;
    Status status;
};

// Now plus the timeout, kept within a hundred years so the addition cannot overflow.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout);

// Waits for the waiter's handover until the deadline or an interrupt request; false when the
// program is still running then, with interrupted telling which.
bool waitForHandover(std::unique_lock<std::mutex>& lock, Handover& handover,
                     std::chrono::steady_clock::time_point deadline, bool& interrupted);

}  // namespace kcm
