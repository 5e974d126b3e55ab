// The stall rule of a transfer: within every stall limit it must bring at least
// kStallMinimumBytes, so a body that trickles a byte a second counts as stalled too.
#pragma once

#include <chrono>

namespace kcm {

// The fewest bytes a body must bring over one stall limit.
inline constexpr long long kStallMinimumBytes = 1024;

class StallWindow {
public:
    using Clock = std::chrono::steady_clock;

    // The first window begins at start.
    StallWindow(Clock::duration limit, Clock::time_point start) : limit_(limit), start_(start) {}

    // Counts bytes that arrived at now; false once a window of the full limit has passed with fewer
    // than kStallMinimumBytes. A window that brought enough ends there and the next begins.
    bool add(long long bytes, Clock::time_point now);

private:
    Clock::duration limit_;
    Clock::time_point start_;
    long long bytes_ = 0;
};

}  // namespace kcm
