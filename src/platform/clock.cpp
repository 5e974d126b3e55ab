#include "platform/clock.h"

#include <cstdio>
#include <optional>

#include "platform/text.h"

namespace kcm {

std::string rfc3339UTC(SystemTime time) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<nanoseconds>(time - day)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string out = text;
    if (const long long fraction = clock.subseconds().count()) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", fraction);
        std::string part = digits;
        while (part.back() == '0') part.pop_back();
        out += "." + part;
    }
    return out + "Z";
}

std::string localTimestamp(SystemTime time) {
    const LocalTime t = toLocalTime(time);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string out = text;
    if (t.offsetSeconds == 0) return out + "Z";
    const long offset = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", t.offsetSeconds < 0 ? '-' : '+', offset / 3600,
                  offset / 60 % 60);
    return out + text;
}

std::string localDate(SystemTime time) {
    const LocalTime t = toLocalTime(time);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

std::optional<std::chrono::year_month_day> parseDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::string_view digits(text);
    const std::optional<unsigned> year = parseDigits<unsigned>(digits.substr(0, 4));
    const std::optional<unsigned> month = parseDigits<unsigned>(digits.substr(5, 2));
    const std::optional<unsigned> day = parseDigits<unsigned>(digits.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    if (date.year() < std::chrono::year(1) || !date.ok()) return std::nullopt;
    return date;
}

std::optional<SystemTime> parseDateUTC(const std::string& text) {
    using namespace std::chrono;
    const auto date = parseDate(text);
    if (!date) return std::nullopt;
    const sys_days day{*date};
    if (day < ceil<days>(SystemTime::min()) || day > floor<days>(SystemTime::max())) return std::nullopt;
    return SystemTime(day);
}

std::string formatDuration(long long seconds) {
    if (seconds < 60) return std::to_string(seconds) + " Sekunden";
    const long long minutes = (seconds + 59) / 60;
    return minutes == 1 ? "1 Minute" : std::to_string(minutes) + " Minuten";
}

}  // namespace kcm
