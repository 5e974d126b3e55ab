/*
 * Checks the file, digest, JSON, clock and text helpers, mostly through real files in a temporary
 * folder that each test creates for itself. The storage tests follow data from raw bytes through
 * the digest and the JSON writer to the atomic replacement of a file, and also look at what is
 * left in the folder after a failure. Error texts are compared word for word in many places, so
 * changing a German message means changing it here. The clock and text tests need no files and
 * concentrate on the edges of ranges and on character boundaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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
    // Digests are expected in upper-case hex; a change to lower case would fail here and in the
    // comparison with an open file below.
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
    // Reading two bytes moves the file position to the "c". The digest must still be that of
    // "abc", so sha256File has to go back to the start instead of hashing from where the file
    // stands.
    ASSERT_TRUE(file->read(skipped, sizeof skipped).ok());
    EXPECT_EQ(*sha256File(*file), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    Sha256 digest;
    digest.update("abc");
    ASSERT_TRUE(digest.finish().ok());
    // A finished digest takes further input without reporting anything at this point; the misuse
    // comes out at the next finish, which returns an error instead of a wrong hash.
    digest.update("more");
    auto again = digest.finish();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, digestSpentText());
}

TEST(Storage, OnlyRegularFilesAreOpenedAsSuch) {
    TempDir dir;
    test::writeText(dir.path() / "file", "x");
    EXPECT_TRUE(File::openRegular(dir.path() / "file").ok());
    // Both devices exist and can be opened without special rights, so the refusal comes from the
    // type of the file and not from a missing path or a denied access.
    const fs::path device = hostOS() == "windows" ? fs::path("NUL") : fs::path("/dev/null");
    auto opened = File::openRegular(device);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, notRegularFileText(device));
    // Windows refuses to open a folder as a file at all; POSIX opens it and the type check refuses.
    EXPECT_FALSE(File::openRegular(dir.path()).ok());
    EXPECT_FALSE(File::openRegular(dir.path() / "missing").ok());
}

// Every failed step names itself and the path in German first; the system's own text follows.
TEST(Storage, FileErrorsNameTheStepAndThePath) {
    TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    test::writeText(file, "x");
    // The inner file matters for the last case: removal calls such as std::filesystem::remove
    // delete an empty folder, so only content makes the failure certain.
    test::writeText(folder / "inner", "y");
    const fs::path missing = dir.path() / "missing";
    struct Case {
        const char* what;
        // Calls that return a value besides the error are wrapped so that each step yields a plain
        // Status and one loop can check them together.
        std::function<Status()> step;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"folder below a file", [&] { return createDirectories(file / "sub"); },
         "Ordner " + pathText(file / "sub") + " kann nicht angelegt werden"},
        {"open a missing file", [&] { return Status(readFile(missing).error()); },
         "Datei " + pathText(missing) + " kann nicht zum Lesen geöffnet werden"},
        {"create below a missing folder", [&] { return Status(File::create(missing / "x", false).error()); },
         "Datei " + pathText(missing / "x") + " kann nicht angelegt werden"},
        {"rename a missing entry", [&] { return renamePath(missing, dir.path() / "to"); },
         pathText(missing) + " kann nicht umbenannt werden in " + pathText(dir.path() / "to")},
        {"remove a folder with content as a file", [&] { return removeFile(folder); },
         "Datei " + pathText(folder) + " kann nicht entfernt werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Status status = c.step();
        ASSERT_FALSE(status.ok());
        const std::string& text = status.error().text;
        EXPECT_TRUE(text.starts_with(c.sentence + ": ")) << text;
        // The two extra bytes are the colon and the space after the sentence. A text no longer
        // than that would name the step but not the reason given by the system.
        EXPECT_GT(text.size(), c.sentence.size() + 2) << "the system's text is missing: " << text;
    }
}

#ifdef __linux__
// A full disk names the file that could not be written (the device that is always full stands in).
TEST(Storage, AFullDiskNamesTheFileItCouldNotWrite) {
    auto file = File::create("/dev/full", false);
    ASSERT_TRUE(file.ok()) << file.error().text;
    // Creating the file succeeds because this device fails only on writing, so the error has to
    // come from write. The end of the expected text is the C library's English wording for a full
    // disk.
    const Status written = file->write(std::string(1 << 16, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, "Datei /dev/full kann nicht geschrieben werden: No space left on device");
}
#endif

TEST(Storage, RandomHexIsLowerCaseHex) {
    auto first = randomHex(8);
    auto second = randomHex(8);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->size(), 16u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Eight random bytes are 64 bits, so two equal draws by chance are out of the question in
    // practice; equality would point to a fixed seed or a reused buffer.
    EXPECT_NE(*first, *second);
}

TEST(Storage, StoredJsonForm) {
    // The members are deliberately not in alphabetical order: the writer must keep the order of
    // insertion, also in "nested", where "b" comes before "a". Whole doubles lose their fraction
    // (38.0 becomes 38), and &, < and > are escaped while umlauts stay as they are. encodeJSON
    // ends without a line break; the one at the end of a stored file is added when writing.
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
    // Very large and very small numbers switch to an exponent with a sign and at least two digits,
    // while 123456.789 stays in plain notation.
    EXPECT_EQ(encodeJSON(Json(1e21)), "1e+21");
    EXPECT_EQ(encodeJSON(Json(123456.789)), "123456.789");
    EXPECT_EQ(encodeJSON(Json(1.5e-7)), "1.5e-07");
}

// Each byte that begins no well-formed UTF-8 sequence becomes one \ufffd; what the writer stores,
// the reader reads back.
TEST(Storage, TextThatIsNotUtf8IsStoredAsReplacementCharacters) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // In "\xE2\x82x" the reader fails at E2 and writes one replacement, goes on at 82, which
    // cannot begin a character, and writes a second; the x is then kept. Replacing the cut
    // character as a whole would give only one.
    const std::string r = "\\ufffd";
    const Case cases[] = {
        {"f\x81r", "f" + r + "r"},                       // a legacy code page byte
        {"x\xC3", "x" + r},                              // a character cut at its end
        {"\xE2\x82x", r + r + "x"},                     // a cut three-byte character
        {"\xC0\xAF\xE0\x80\xAF", r + r + r + r + r},    // overlong forms
        {"\xED\xA0\x80\xED\xBF\xBF", r + r + r + r + r + r},  // surrogates
        {"\xF4\x90\x80\x80\xF5", r + r + r + r + r},    // above U+10FFFF
        {"\xBF\xFE\xFF", r + r + r},                     // stray continuation, never-used bytes
        {"\xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",  // the edges of what is valid
         "\xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(encodeJSON(Json(c.text)), "\"" + c.encoded + "\"");
        const fs::path file = dir.path() / "record.json";
        // The key carries a bad byte as well, because names of members pass through the same
        // replacement as values. Each round overwrites the record of the round before.
        ASSERT_TRUE(writeJSONAtomic(file, Json{{"key\x81", c.text}}).ok());
        auto back = readJSON(file);
        ASSERT_TRUE(back.ok()) << back.error().text;
        // The encoded form holds the six-character escape, but the reader returns the character
        // itself, which is the three bytes EF BF BD, so the expectation is converted before
        // comparing.
        const Json expected{{"key\xEF\xBF\xBD", replaceAll(c.encoded, r, "\xEF\xBF\xBD")}};
        EXPECT_EQ(back->dump(), expected.dump());
    }
}

TEST(Storage, ReadsAreBoundedInSize) {
    TempDir dir;
    const fs::path file = dir.path() / "state.json";
    // The object is 8 bytes long, so the padding brings the file to exactly kStateFileLimit.
    // Spaces after a value are valid JSON, which leaves the size as the only reason for the
    // refusal one byte later.
    test::writeText(file, "{\"a\": 1}" + std::string(kStateFileLimit - 8, ' '));
    ASSERT_TRUE(readJSON(file).ok()) << "exactly at the bound";
    test::writeText(file, "{\"a\": 1}" + std::string(kStateFileLimit - 7, ' '));
    EXPECT_FALSE(readJSON(file).ok());
    EXPECT_EQ(*readFileLimited(file, kStateFileLimit + 1), test::readText(file));
    // Windows has no such device. Its reported size says nothing about how much it delivers, so
    // the bound has to apply to the bytes read.
    if (hostOS() != "windows") {
        // An endless file ends the read at the bound instead of filling the memory.
        const auto endless = readFileLimited("/dev/zero", 4096);
        ASSERT_FALSE(endless.ok());
        EXPECT_EQ(endless.error().text, "Datei ist größer als 4096 Bytes: /dev/zero");
    }
}

TEST(Storage, WriteJsonAtomicCreatesReplacesAndLeavesNothingBehind) {
    TempDir dir;
    // Neither "new" nor "folder" exists yet; the first write has to create both, and the second
    // finds a file to replace.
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

// The names in a folder, sorted.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    // The iterator promises no order. With the names sorted, callers can compare the entire list,
    // so an unexpected leftover file fails the test whatever it is called.
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(pathText(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Storage, WriteJsonAtomicKeepsTheOldFileWhenTheNewOneCannotBeWritten) {
    TempDir dir;
    const fs::path target = dir.path() / "state.json";
    ASSERT_TRUE(writeJSONAtomic(target, Json{{"a", 1}}).ok());
    {
        // Only the step named "replace" fails, so the new content has already been written beside
        // the target at that moment. That is the state in which the old file must survive and the
        // replacement must be cleared away.
        test::FileFault fault([](std::string_view operation, const fs::path&, const fs::path&) {
            return operation == "replace";
        });
        auto failed = writeJSONAtomic(target, Json{{"a", 2}});
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().text, test::kInjectedFault);
        // One hit shows that the replacement was really attempted, and that it was not repeated
        // after the injected error.
        EXPECT_EQ(fault.hits(), 1);
    }
    EXPECT_EQ(test::readText(target), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"state.json"});
}

// A folder in the target's place (a report's --output naming a folder, or ".") is refused and
// left as it was, and a ".bak" beside the target belongs to the user: neither is ever touched.
TEST(Storage, WriteJsonAtomicRefusesAFolderAndLeavesBakFilesAlone) {
    TempDir dir;
    const fs::path folder = dir.path() / "bericht";
    test::writeText(folder / "inhalt.txt", "keep");
    // The second spelling ends in a dot, so its last component does not name the folder; the
    // refusal must still mention "bericht".
    for (const fs::path& target : {folder, folder / "."}) {
        auto refused = writeJSONAtomic(target, Json{{"a", 1}});
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(startsWith(refused.error().text, "Zieldatei ist ein Ordner: ")) << refused.error().text;
        EXPECT_TRUE(contains(refused.error().text, "bericht")) << refused.error().text;
    }
    EXPECT_EQ(test::readText(folder / "inhalt.txt"), "keep");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"bericht"});
    EXPECT_EQ(names(folder), std::vector<std::string>{"inhalt.txt"});

    const fs::path report = dir.path() / "bericht.json";
    test::writeText(fs::path(report).concat(".bak"), "mine");
    ASSERT_TRUE(writeJSONAtomic(report, Json{{"a", 1}}).ok());
    // The first write creates the report and the second replaces it, so both ways are shown to
    // leave the user's file alone.
    ASSERT_TRUE(writeJSONAtomic(report, Json{{"a", 2}}).ok());
    EXPECT_EQ(test::readText(fs::path(report).concat(".bak")), "mine");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"bericht", "bericht.json", "bericht.json.bak"}));
}

// Two runs writing one file at the same time (two reports to one path): every write succeeds,
// the file always holds one whole value, and no replacement file stays behind.
TEST(Storage, WriteJsonAtomicConcurrentWritersOfOneFile) {
    TempDir dir;
    const fs::path target = dir.path() / "bericht.json";
    std::atomic<int> failures{0};
    std::atomic<int> unreadable{0};
    auto writer = [&](int id) {
        // The large padding makes a half-written file noticeable: it would either fail to parse or
        // hold fewer than 65536 characters.
        const Json value{{"writer", id}, {"padding", std::string(64 * 1024, 'x')}};
        for (int round = 0; round < 100; ++round) {
            if (!writeJSONAtomic(target, value).ok()) ++failures;
            auto back = readJSON(target);
            // The result is tested before it is used, since a failed read has no value to look
            // into. Failures are counted and compared after the joins, so one bad round does not
            // end a thread early.
            if (!back.ok() || (*back)["padding"].get<std::string>().size() != 64 * 1024) ++unreadable;
        }
    };
    std::thread first(writer, 1), second(writer, 2);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(unreadable.load(), 0);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"bericht.json"});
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
    // The fraction is as long as it needs to be: 464 milliseconds give three digits, 464662001
    // nanoseconds give nine, and a whole second gives no point at all.
    EXPECT_EQ(rfc3339UTC(base + milliseconds(464)), "2026-07-29T12:03:19.464Z");
    EXPECT_EQ(rfc3339UTC(base + nanoseconds(464662001)), "2026-07-29T12:03:19.464662001Z");
    // Midnight of the same day: 12:03:19 is 43399 seconds, and 1785326599 less 43399 is
    // 1785283200.
    EXPECT_EQ(*parseDateUTC("2026-07-29"), SystemTime(seconds(1785283200)));
    for (const char* bad : {"2026-7-29", "2026-02-30", "2026-13-01", "20260729", "2026-07-29 ", "abcd-ef-gh"})
        EXPECT_FALSE(parseDateUTC(bad).has_value()) << bad;
    EXPECT_TRUE(parseDateUTC("2024-02-29").has_value());
}

TEST(Clock, DatesAcrossTheCalendar) {
    using namespace std::chrono;
    // Half a second before 1970 must be rounded down to the previous second, leaving a positive
    // fraction of .5; cutting towards zero would land in 1970. The third time checks that zeros at
    // the front of a fraction are kept.
    const std::pair<SystemTime, const char*> times[] = {
        {SystemTime(milliseconds(-500)), "1969-12-31T23:59:59.5Z"},
        {SystemTime(seconds(951782400)), "2000-02-29T00:00:00Z"},
        {SystemTime(seconds(4107542399) + nanoseconds(1)), "2100-02-28T23:59:59.000000001Z"},
        {SystemTime(seconds(-5364662400)), "1800-01-01T00:00:00Z"},
    };
    for (const auto& [time, text] : times) EXPECT_EQ(rfc3339UTC(time), text);

    // Years run from 1 to 9999. A century is a leap year only if 400 divides it, so 29 February
    // exists in 2000 but not in 2100. "+026" has the right length, so digits must be checked one
    // by one.
    const std::pair<const char*, bool> dates[] = {
        {"0001-01-01", true}, {"9999-12-31", true}, {"0000-12-31", false}, {"2000-02-29", true},
        {"2100-02-29", false}, {"2026-04-31", false}, {"2026-00-10", false}, {"2026-01-00", false},
        {"+026-01-01", false}, {"2026-0a-01", false},
    };
    for (const auto& [text, valid] : dates) EXPECT_EQ(parseDate(text).has_value(), valid) << text;
    EXPECT_EQ(*parseDate("1850-01-01"), year(1850) / January / 1);
    // SystemTime counts nanoseconds here: dates outside its range have no moment.
    EXPECT_FALSE(parseDateUTC("1600-01-01").has_value());
    // A signed 64-bit count of nanoseconds ends late on 11 April 2262. Midnight of that day still
    // fits, midnight of the next does not and must give no value instead of wrapping round.
    EXPECT_TRUE(parseDateUTC("2262-04-11").has_value());
    EXPECT_FALSE(parseDateUTC("2262-04-12").has_value());
}

TEST(Text, TrimCaseFormatAndShortening) {
    // The no-break space, two bytes in UTF-8, is trimmed like the others; the space between x and
    // y stays.
    EXPECT_EQ(trimSpace(" \t\r\n x y \xC2\xA0\n"), "x y");
    EXPECT_EQ(toLower("ÄÖÜ Straße ABC"), "äöü straße abc");
    // Each placeholder takes the next argument as text, whatever its letter, and %% takes none.
    EXPECT_EQ(format("%s ist %d%% (%v)", {"a", "5", "b"}), "a ist 5% (b)");
    EXPECT_EQ(shortenOutput("  short \n"), "short");
    const std::string umlauts(2500, 'x');
    std::string longText;
    for (int i = 0; i < 2500; ++i) longText += "ä";  // 5000 bytes
    const std::string shortened = shortenOutput(longText);
    // The 4000 bytes kept are 2000 whole umlauts; the mark adds a space and the three bytes of the
    // ellipsis. An output of exactly 4000 bytes gets no mark, as the last check shows.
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
    // This is one above the largest 32-bit int; the result must be empty, not a wrapped or clamped
    // number.
    EXPECT_EQ(parseDigits<int>("2147483648"), std::nullopt);
    EXPECT_EQ(parseDigits<long long>("9223372036854775808"), std::nullopt);
}

TEST(Text, ShorteningNeverCutsACharacter) {
    struct Case {
        size_t lead;       // "x" bytes before the tail
        std::string tail;  // what follows them in an output of more than 4000 bytes
        size_t kept;       // bytes kept before " …"
    };
    // With 3999 bytes of x, the umlaut takes bytes 4000 and 4001, so the cut moves back to 3999.
    // With 3996, a four-byte character ends at 4000 and is kept whole. In the last row the stray
    // byte counts as the 3999th, and the umlaut after it would cross the limit.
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
