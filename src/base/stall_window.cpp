#include "base/stall_window.h"

namespace kcm {

bool StallWindow::add(long long bytes, Clock::time_point now) {
    bytes_ += bytes;
    if (now - start_ < limit_) return true;
    if (bytes_ < kStallMinimumBytes) return false;
    start_ = now;
    bytes_ = 0;
    return true;
}

}  // namespace kcm
