#include "platform/clock.h"

#include <cstdio>

namespace kcm {

namespace {

// The civil date (proleptic Gregorian) of a count of days since 1970-01-01.
void civilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

}  // namespace

std::string rfc3339UTC(SystemTime time) {
    using namespace std::chrono;
    const auto nanos = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    long long seconds = nanos / 1000000000;
    long long fraction = nanos % 1000000000;
    if (fraction < 0) {
        fraction += 1000000000;
        --seconds;
    }
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, m, d;
    civilFromDays(days, y, m, d);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lld", y, m, d, rest / 3600, rest / 60 % 60,
                  rest % 60);
    std::string out = text;
    if (fraction) {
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
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    const int y = std::stoi(text.substr(0, 4));
    const auto m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const auto d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (y < 1 || !date.ok()) return std::nullopt;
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
