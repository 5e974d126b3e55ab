#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::TempDir;

TEST(Storage, Sha256OfFiles) {
    TempDir dir;
    test::writeText(dir.path() / "empty", "");
    test::writeText(dir.path() / "abc", "abc");
    EXPECT_EQ(*sha256File(dir.path() / "empty"), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(*sha256File(dir.path() / "abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_FALSE(sha256File(dir.path() / "missing").ok());
}

TEST(Storage, Sha256OfAnOpenFileReadsFromItsFirstByteAndSpentDigestFails) {
    TempDir dir;
    test::writeText(dir.path() / "abc", "abc");
    auto file = File::openRegular(dir.path() / "abc");
    ASSERT_TRUE(file.ok()) << file.error().text;
    char skipped[2];
    ASSERT_TRUE(file->read(skipped, sizeof skipped).ok());
    EXPECT_EQ(*sha256File(*file), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    Sha256 digest;
    digest.update("abc");
    ASSERT_TRUE(digest.finish().ok());
    digest.update("more");
    auto again = digest.finish();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, digestSpentText());
}

TEST(Storage, OnlyRegularFilesAreOpenedAsSuch) {
    TempDir dir;
    test::writeText(dir.path() / "file", "x");
    EXPECT_TRUE(File::openRegular(dir.path() / "file").ok());
    const fs::path device = hostOS() == "windows" ? fs::path("NUL") : fs::path("/dev/null");
    auto opened = File::openRegular(device);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, notRegularFileText(device));
    // Windows refuses to open a folder as a file at all; POSIX opens it and the type check refuses.
    EXPECT_FALSE(File::openRegular(dir.path()).ok());
    EXPECT_FALSE(File::openRegular(dir.path() / "missing").ok());
}

TEST(Storage, RandomHexIsLowerCaseHex) {
    auto first = randomHex(8);
    auto second = randomHex(8);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->size(), 16u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

TEST(Storage, StoredJsonForm) {
    Json value{{"text", "a&b <x>"},      {"zero", 0.0},   {"whole", 38.0},    {"fraction", 0.08},
               {"integer", 20},          {"empty", Json::object()}, {"list", Json::array()},
               {"nothing", nullptr},     {"nested", Json{{"b", true}, {"a", Json::array({1, "x"})}}},
               {"control", "tab\tline\n\x01"}, {"umlaut", "Prüfung – ok"}};
    EXPECT_EQ(encodeJSON(value),
              "{\n"
              "  \"text\": \"a\\u0026b \\u003cx\\u003e\",\n"
              "  \"zero\": 0,\n"
              "  \"whole\": 38,\n"
              "  \"fraction\": 0.08,\n"
              "  \"integer\": 20,\n"
              "  \"empty\": {},\n"
              "  \"list\": [],\n"
              "  \"nothing\": null,\n"
              "  \"nested\": {\n"
              "    \"b\": true,\n"
              "    \"a\": [\n"
              "      1,\n"
              "      \"x\"\n"
              "    ]\n"
              "  },\n"
              "  \"control\": \"tab\\tline\\n\\u0001\",\n"
              "  \"umlaut\": \"Prüfung – ok\"\n"
              "}");
    EXPECT_EQ(encodeJSON(Json(1e21)), "1e+21");
    EXPECT_EQ(encodeJSON(Json(123456.789)), "123456.789");
    EXPECT_EQ(encodeJSON(Json(1.5e-7)), "1.5e-07");
}

TEST(Storage, WriteJsonAtomicCreatesReplacesAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path file = dir.path() / "new" / "folder" / "state.json";
    ASSERT_TRUE(writeJSONAtomic(file, Json{{"a", 1}}).ok());
    EXPECT_EQ(test::readText(file), "{\n  \"a\": 1\n}\n");
    ASSERT_TRUE(writeJSONAtomic(file, Json{{"a", 2}}).ok());
    EXPECT_EQ(test::readText(file), "{\n  \"a\": 2\n}\n");
    EXPECT_FALSE(pathExists(fs::path(file).concat(".new")));
    EXPECT_FALSE(pathExists(fs::path(file).concat(".bak")));
    auto back = readJSON(file);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)["a"], 2);
}

TEST(Storage, WriteJsonAtomicKeepsTheOldFileWhenTheNewOneCannotBeWritten) {
    TempDir dir;
    const fs::path target = dir.path() / "state.json";
    ASSERT_TRUE(writeJSONAtomic(target, Json{{"a", 1}}).ok());
    fs::create_directories(fs::path(target).concat(".new") / "occupied");
    EXPECT_FALSE(writeJSONAtomic(target, Json{{"a", 2}}).ok());
    EXPECT_EQ(test::readText(target), "{\n  \"a\": 1\n}\n");
}

TEST(Storage, ReadJsonErrors) {
    TempDir dir;
    EXPECT_FALSE(readJSON(dir.path() / "missing.json").ok());
    test::writeText(dir.path() / "broken.json", "{\"a\":");
    EXPECT_FALSE(readJSON(dir.path() / "broken.json").ok());
}

TEST(Clock, Rfc3339AndDates) {
    using namespace std::chrono;
    const SystemTime base = SystemTime(seconds(1785326599));  // 2026-07-29T12:03:19Z
    EXPECT_EQ(rfc3339UTC(base), "2026-07-29T12:03:19Z");
    EXPECT_EQ(rfc3339UTC(base + milliseconds(464)), "2026-07-29T12:03:19.464Z");
    EXPECT_EQ(rfc3339UTC(base + nanoseconds(464662001)), "2026-07-29T12:03:19.464662001Z");
    EXPECT_EQ(*parseDateUTC("2026-07-29"), SystemTime(seconds(1785283200)));
    for (const char* bad : {"2026-7-29", "2026-02-30", "2026-13-01", "20260729", "2026-07-29 ", "abcd-ef-gh"})
        EXPECT_FALSE(parseDateUTC(bad).has_value()) << bad;
    EXPECT_TRUE(parseDateUTC("2024-02-29").has_value());
}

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

}  // namespace
}  // namespace kcm
