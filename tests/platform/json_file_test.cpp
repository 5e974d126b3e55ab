#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/text.h"
#include "platform/json_file.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::TempDir;

TEST(JsonFile, ReadsAreBoundedInSize) {
    TempDir dir;
    const fs::path file = dir.path() / "state.json";
    test::writeText(file, "{\"a\": 1}" + std::string(kStateFileLimit - 8, ' '));
    ASSERT_TRUE(readJSON(file).ok()) << "exactly at the bound";
    test::writeText(file, "{\"a\": 1}" + std::string(kStateFileLimit - 7, ' '));
    EXPECT_FALSE(readJSON(file).ok());
    EXPECT_EQ(*readFileLimited(file, kStateFileLimit + 1), test::readText(file));
    if (hostOS() != "windows") {
        // An endless file ends the read at the bound instead of filling the memory.
        const auto endless = readFileLimited("/dev/zero", 4096);
        ASSERT_FALSE(endless.ok());
        EXPECT_EQ(endless.error().text, "Datei ist größer als 4096 Bytes: /dev/zero");
    }
}

TEST(JsonFile, WriteJsonAtomicCreatesReplacesAndLeavesNothingBehind) {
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

// The names in a folder, sorted.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(pathText(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(JsonFile, WriteJsonAtomicKeepsTheOldFileWhenTheNewOneCannotBeWritten) {
    TempDir dir;
    const fs::path target = dir.path() / "state.json";
    ASSERT_TRUE(writeJSONAtomic(target, Json{{"a", 1}}).ok());
    {
        test::FileFault fault([](std::string_view operation, const fs::path&, const fs::path&) {
            return operation == "replace";
        });
        auto failed = writeJSONAtomic(target, Json{{"a", 2}});
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().text, test::kInjectedFault);
        EXPECT_EQ(fault.hits(), 1);
    }
    EXPECT_EQ(test::readText(target), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"state.json"});
}

// A folder in the target's place (a report's --output naming a folder, or ".") is refused and
// left as it was, and a ".bak" beside the target belongs to the user: neither is ever touched.
TEST(JsonFile, WriteJsonAtomicRefusesAFolderAndLeavesBakFilesAlone) {
    TempDir dir;
    const fs::path folder = dir.path() / "bericht";
    test::writeText(folder / "inhalt.txt", "keep");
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
    ASSERT_TRUE(writeJSONAtomic(report, Json{{"a", 2}}).ok());
    EXPECT_EQ(test::readText(fs::path(report).concat(".bak")), "mine");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"bericht", "bericht.json", "bericht.json.bak"}));
}

// Two runs writing one file at the same time (two reports to one path): every write succeeds,
// the file always holds one whole value, and no replacement file stays behind.
TEST(JsonFile, WriteJsonAtomicConcurrentWritersOfOneFile) {
    TempDir dir;
    const fs::path target = dir.path() / "bericht.json";
    std::atomic<int> failures{0};
    std::atomic<int> unreadable{0};
    auto writer = [&](int id) {
        const Json value{{"writer", id}, {"padding", std::string(64 * 1024, 'x')}};
        for (int round = 0; round < 100; ++round) {
            if (!writeJSONAtomic(target, value).ok()) ++failures;
            auto back = readJSON(target);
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

TEST(JsonFile, ReadJsonErrors) {
    TempDir dir;
    EXPECT_FALSE(readJSON(dir.path() / "missing.json").ok());
    test::writeText(dir.path() / "broken.json", "{\"a\":");
    EXPECT_FALSE(readJSON(dir.path() / "broken.json").ok());
}

// Each byte that begins no well-formed UTF-8 sequence becomes one \ufffd; what the writer stores,
// the reader reads back.
TEST(JsonFile, TextThatIsNotUtf8IsStoredAsReplacementCharacters) {
    struct Case {
        std::string text;
        std::string encoded;
    };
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
        ASSERT_TRUE(writeJSONAtomic(file, Json{{"key\x81", c.text}}).ok());
        auto back = readJSON(file);
        ASSERT_TRUE(back.ok()) << back.error().text;
        const Json expected{{"key\xEF\xBF\xBD", replaceAll(c.encoded, r, "\xEF\xBF\xBD")}};
        EXPECT_EQ(back->dump(), expected.dump());
    }
}

}  // namespace
}  // namespace kcm
