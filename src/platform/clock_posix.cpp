/*
 * Breaks an instant down with localtime_r; tm counts years from 1900 and months from 0, and
 * tm_gmtoff already holds seconds east of UTC.
 */
#include <ctime>

#include "platform/clock.h"

namespace kcm {

LocalTime toLocalTime(SystemTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     local.tm_gmtoff};
}

}  // namespace kcm
