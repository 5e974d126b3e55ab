/*
 * Compares durations, timestamps and dates with exact texts: the compact unit form, RFC 3339 in
 * UTC, date parsing and German wording. The tests walk tables of literal inputs and read no clock,
 * so neither the day nor their order matters. parseDate yields a calendar date and parseDateUTC
 * the moment of its midnight, which is why the latter refuses some dates the former takes.
 */
#include <gtest/gtest.h>

#include "base/time_format.h"

namespace kcm {
namespace {

using namespace std::chrono_literals;

TEST(CompactDuration, WritesGoForm) {
    // Once a larger unit appears, the smaller ones follow even at zero, so 3h gives 3h0m0s. Below
    // one second a single smaller unit carries the fraction: 2500 µs becomes 2.5ms.
    const struct {
        std::chrono::nanoseconds duration;
        const char* text;
    } cases[] = {
        {45s, "45s"},         {60s, "1m0s"},  {10min, "10m0s"},     {3h, "3h0m0s"}, {30min, "30m0s"},
        {2h, "2h0m0s"},       {0s, "0s"},     {1500ms, "1.5s"},     {300ms, "300ms"}, {1h + 1s, "1h0m1s"},
        {2500us, "2.5ms"},    {7ns, "7ns"},   {-45s, "-45s"},
    };
    for (const auto& c : cases) EXPECT_EQ(compactDuration(c.duration), c.text) << c.text;
}

TEST(Clock, Rfc3339AndDates) {
    using namespace std::chrono;
    const SystemTime base = SystemTime(seconds(1785326599));  // 2026-07-29T12:03:19Z
    EXPECT_EQ(rfc3339UTC(base), "2026-07-29T12:03:19Z");
    EXPECT_EQ(rfc3339UTC(base + milliseconds(464)), "2026-07-29T12:03:19.464Z");
    EXPECT_EQ(rfc3339UTC(base + nanoseconds(464662001)), "2026-07-29T12:03:19.464662001Z");
    // 12:03:19 is 43399 s into the day, and 1785326599 - 43399 = 1785283200.
    EXPECT_EQ(*parseDateUTC("2026-07-29"), SystemTime(seconds(1785283200)));
    for (const char* bad : {"2026-7-29", "2026-02-30", "2026-13-01", "20260729", "2026-07-29 ", "abcd-ef-gh"})
        EXPECT_FALSE(parseDateUTC(bad).has_value()) << bad;
    EXPECT_TRUE(parseDateUTC("2024-02-29").has_value());
}

TEST(Clock, DatesAcrossTheCalendar) {
    using namespace std::chrono;
    // Half a second before 1970 must round down to 23:59:59 with .5 left over; cutting toward zero
    // would land on second 0 with a negative fraction.
    const std::pair<SystemTime, const char*> times[] = {
        {SystemTime(milliseconds(-500)), "1969-12-31T23:59:59.5Z"},
        {SystemTime(seconds(951782400)), "2000-02-29T00:00:00Z"},
        {SystemTime(seconds(4107542399) + nanoseconds(1)), "2100-02-28T23:59:59.000000001Z"},
        {SystemTime(seconds(-5364662400)), "1800-01-01T00:00:00Z"},
    };
    for (const auto& [time, text] : times) EXPECT_EQ(rfc3339UTC(time), text);

    const std::pair<const char*, bool> dates[] = {
        {"0001-01-01", true}, {"9999-12-31", true}, {"0000-12-31", false}, {"2000-02-29", true},
        {"2100-02-29", false}, {"2026-04-31", false}, {"2026-00-10", false}, {"2026-01-00", false},
        {"+026-01-01", false}, {"2026-0a-01", false},
    };
    for (const auto& [text, valid] : dates) EXPECT_EQ(parseDate(text).has_value(), valid) << text;
    EXPECT_EQ(*parseDate("1850-01-01"), year(1850) / January / 1);
    // SystemTime counts nanoseconds here: dates outside its range have no moment.
    EXPECT_FALSE(parseDateUTC("1600-01-01").has_value());
    // A signed 64-bit nanosecond count ends at 2262-04-11 23:47:16 UTC, so that day's midnight
    // still fits and the next one does not.
    EXPECT_TRUE(parseDateUTC("2262-04-11").has_value());
    EXPECT_FALSE(parseDateUTC("2262-04-12").has_value());
}

TEST(Clock, FormatDuration) {
    const std::pair<long long, const char*> cases[] = {{0, "0 Sekunden"},  {10, "10 Sekunden"}, {59, "59 Sekunden"},
                                                       {60, "1 Minute"},   {61, "2 Minuten"},   {120, "2 Minuten"},
                                                       {121, "3 Minuten"}};
    // From 60 s on, a begun minute counts in full: 61 s reads as 2 Minuten.
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text);
}

}  // namespace
}  // namespace kcm
