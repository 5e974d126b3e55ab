// Times, dates and durations in their stored and shown forms.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kcm {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with up to nine fraction digits (trailing zeros and a bare point dropped), "Z".
std::string rfc3339UTC(SystemTime time);
// A strict YYYY-MM-DD date of the Gregorian calendar, 0001-01-01 to 9999-12-31.
std::optional<std::chrono::year_month_day> parseDate(const std::string& text);
// The same date at midnight UTC; nullopt also for a date that SystemTime cannot hold (where it
// counts nanoseconds, only 1677-09-22 to 2262-04-11).
std::optional<SystemTime> parseDateUTC(const std::string& text);

// "%d Sekunden" below a minute, else the minutes rounded up: "1 Minute", "%d Minuten".
std::string formatDuration(long long seconds);
// A duration in the compact form of the time-limit message: 45s, 1m0s, 10m0s, 3h0m0s.
std::string compactDuration(std::chrono::nanoseconds duration);

}  // namespace kcm
