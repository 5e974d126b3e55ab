#include <gtest/gtest.h>

#include "base/text.h"

namespace kcm {
namespace {

TEST(Text, TrimCaseFormatAndShortening) {
    EXPECT_EQ(trimSpace(" \t\r\n x y \xC2\xA0\n"), "x y");
    EXPECT_EQ(toLower("ÄÖÜ Straße ABC"), "äöü straße abc");
    EXPECT_EQ(format("%s ist %d%% (%v)", {"a", "5", "b"}), "a ist 5% (b)");
    EXPECT_EQ(shortenOutput("  short \n"), "short");
    const std::string umlauts(2500, 'x');
    std::string longText;
    for (int i = 0; i < 2500; ++i) longText += "ä";  // 5000 bytes
    const std::string shortened = shortenOutput(longText);
    EXPECT_EQ(shortened.size(), 4000u + 4u);
    EXPECT_EQ(shortened.substr(4000), " \xE2\x80\xA6");
    EXPECT_EQ(shortenOutput(std::string(4000, 'y')), std::string(4000, 'y'));
}

TEST(Text, DigitsAreReadOnlyWhenTheyAreAllThereIs) {
    EXPECT_EQ(parseDigits<int>("0"), 0);
    EXPECT_EQ(parseDigits<int>("007"), 7);
    EXPECT_EQ(parseDigits<long long>("9223372036854775807"), 9223372036854775807LL);
    for (const char* text : {"", "+1", "-1", " 1", "1 ", "1a", "0x1", "\xD9\xA1"})
        EXPECT_EQ(parseDigits<int>(text), std::nullopt) << text;
    EXPECT_EQ(parseDigits<int>("2147483648"), std::nullopt);
    EXPECT_EQ(parseDigits<long long>("9223372036854775808"), std::nullopt);
}

TEST(Text, ShorteningNeverCutsACharacter) {
    struct Case {
        size_t lead;       // "x" bytes before the tail
        std::string tail;  // what follows them in an output of more than 4000 bytes
        size_t kept;       // bytes kept before " …"
    };
    const Case cases[] = {
        {3999, "\xC3\xA4zz", 3999},            // ä across byte 4000
        {3998, "\xE2\x82\xACzz", 3998},         // € across byte 4000
        {3997, "\xF0\x9D\x84\x9Ezz", 3997},     // a four-byte character across byte 4000
        {3996, "\xF0\x9D\x84\x9Ezz", 4000},     // ending exactly at byte 4000
        {3999, "\x81zz", 4000},                // a byte that begins nothing counts as one
        {3998, "\xC3\xC3\xA4z", 3999},          // a stray lead byte, then ä across byte 4000
    };
    for (const Case& c : cases) {
        const std::string output = std::string(c.lead, 'x') + c.tail;
        SCOPED_TRACE(c.lead);
        EXPECT_EQ(shortenOutput(output), output.substr(0, c.kept) + " \xE2\x80\xA6");
    }
}

}  // namespace
}  // namespace kcm
