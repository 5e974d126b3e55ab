#include <ctime>

#include "platform/clock.h"

namespace kcm {

LocalTime toLocalTime(SystemTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_s(&local, &seconds);
    // The offset is the local wall time read as if it were UTC, minus the instant.
    const long offset = static_cast<long>(_mkgmtime(&local) - seconds);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            offset};
}

}  // namespace kcm
