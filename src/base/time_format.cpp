#include "base/time_format.h"

#include <cstdint>
#include <cstdio>

#include "base/text.h"

namespace kcm {

namespace {

// The fraction of value below 10^precision as ".ddd" without trailing zeros; empty when zero.
std::string fraction(uint64_t value, int precision, uint64_t& whole) {
    std::string digits;
    bool significant = false;
    for (int i = 0; i < precision; ++i) {
        const char digit = static_cast<char>('0' + value % 10);
        significant = significant || digit != '0';
        if (significant) digits.insert(digits.begin(), digit);
        value /= 10;
    }
    whole = value;
    return digits.empty() ? "" : "." + digits;
}

}  // namespace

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

std::string compactDuration(std::chrono::nanoseconds duration) {
    const int64_t signedValue = duration.count();
    uint64_t value = signedValue < 0 ? uint64_t(0) - uint64_t(signedValue) : uint64_t(signedValue);
    std::string text;
    if (value == 0) return "0s";
    if (value < 1'000'000'000) {
        // Below one second: the largest of ns, µs and ms that is at least one, with a fraction.
        const char* unit = value < 1'000 ? "ns" : value < 1'000'000 ? "µs" : "ms";
        const int precision = value < 1'000 ? 0 : value < 1'000'000 ? 3 : 6;
        uint64_t whole = 0;
        const std::string rest = fraction(value, precision, whole);
        text = std::to_string(whole) + rest + unit;
    } else {
        uint64_t whole = 0;
        const std::string rest = fraction(value, 9, whole);
        text = std::to_string(whole % 60) + rest + "s";
        whole /= 60;
        if (whole > 0) {
            text = std::to_string(whole % 60) + "m" + text;
            whole /= 60;
            if (whole > 0) text = std::to_string(whole) + "h" + text;
        }
    }
    return signedValue < 0 ? "-" + text : text;
}

}  // namespace kcm
