/*
 * Checks that the ZIP reader returns the right data and modes for sound archives, and the expected
 * German error text for damaged ones. The tests describe entries, bend single header fields where
 * damage is wanted, let buildZip turn them into bytes and pass these to openBytes, which writes a
 * file and opens it. Damage to the directory must surface when the archive is opened, damage to
 * one entry only when that entry is opened or read. readAll folds data and error into one string,
 * so both outcomes are compared the same way.
 */
#include "staging/zip_reader.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/fixtures.h"
#include "support/zip_fixture.h"

namespace kcm {
namespace {

using test::RawEntry;

// Every case runs twice: deflated entries inflated whole (through libdeflate) and streamed
// (through zlib), which must agree on the data and on every error.
class ZipReaderTest : public ::testing::TestWithParam<uint64_t> {
protected:
    // The counter gives each archive its own file name, so a second call in one test does not
    // overwrite a file that an earlier reader may still have open. The limit is set here, before
    // the test can open an entry, and a failed open is returned as it is for the test to inspect.
    Result<ZipReader> openBytes(const std::string& bytes) {
        const fs::path path = dir.path() / toPath("archive" + std::to_string(count++) + ".zip");
        test::writeArchive(path, bytes);
        auto reader = ZipReader::open(path);
        if (reader) reader->setWholeEntryLimit(GetParam());
        return reader;
    }

    // The entry's data, or the reader's error text prefixed with "error: "; read() in pieces of the
    // given size, or chunk() when it is 0.
    static std::string readAll(ZipReader& reader, size_t index, size_t size = 4096) {
        // The entry is opened anew on each call, so repeated calls with one index each start at
        // its first byte. An error drops whatever was read before it, so a failed entry never
        // compares equal to its partial data.
        auto data = reader.openEntry(index);
        if (!data) return "error: " + data.error().text;
        std::string out;
        std::string buffer(size, '\0');
        for (;;) {
            if (size == 0) {
                auto piece = data->chunk();
                if (!piece) return "error: " + piece.error().text;
                // An empty piece marks the end of the data, just as a count of 0 does for read()
                // below.
                if (piece->empty()) return out;
                out += *piece;
                continue;
            }
            auto got = data->read(buffer.data(), buffer.size());
            if (!got) return "error: " + got.error().text;
            if (*got == 0) return out;
            out.append(buffer.data(), *got);
        }
    }

    test::TempDir dir;
    int count = 0;
};

// Builds text that is the same on each call, so a test can compare with a second call instead of
// keeping a copy. The numbers run 0, 919, 838, 757 and repeat only after 1000 lines, which leaves
// deflate real work to do. The last line is cut wherever the size falls.
std::string sample(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    text.resize(size);
    return text;
}

TEST_P(ZipReaderTest, ReadsStoredDeflatedAndZip64EntriesInDirectoryOrder) {
    RawEntry deflated = test::unixEntry("dir/big.txt", sample(700000));
    deflated.deflate = true;
    // Local extra fields beyond what the central directory shows, one longer than any header read
    // at once, before the ZIP64 field that must still be found.
    auto padding = [](uint16_t size) { return std::string("\xFE\xCA") + char(size & 0xFF) + char(size >> 8) + std::string(size, 'p'); };
    RawEntry alpha = test::unixEntry("a.txt", "alpha");
    alpha.localExtra = padding(10);
    RawEntry wide = test::unixEntry("wide.bin", sample(1000));
    wide.zip64 = true;
    wide.deflate = true;
    wide.localExtra = padding(300);
    RawEntry described = test::unixEntry("described.txt", sample(5000));
    described.deflate = true;
    // The local header then carries zeros for CRC and sizes, so the reader has to take them from
    // the central directory.
    described.dataDescriptor = true;
    // The comment has the greatest length its 16-bit field can express. The end record therefore
    // starts 22 + 65535 = 65557 bytes before the end of the file, the farthest back a reader has
    // to search for it.
    for (bool zip64End : {false, true}) {
        auto reader = openBytes(test::buildZip({alpha, deflated, wide, described,
                                                test::unixEntry("empty", "")},
                                               {.zip64End = zip64End, .comment = std::string(65535, 'c')}));
        ASSERT_TRUE(reader.ok()) << reader.error().text;
        ASSERT_EQ(reader->entries().size(), 5u);
        EXPECT_EQ(reader->entries()[1].name, "dir/big.txt");
        // The 32-bit size field of this entry holds 0xFFFFFFFF; the 1000 can only come from its
        // ZIP64 field.
        EXPECT_EQ(reader->entries()[2].uncompressedSize, 1000u);
        EXPECT_EQ(readAll(*reader, 0), "alpha");
        // Single bytes against large pieces: 700000 bytes need at least three reads of 300000, so
        // the result must not depend on where the reads split the data.
        EXPECT_EQ(readAll(*reader, 1, 1), readAll(*reader, 1, 300000));
        EXPECT_EQ(readAll(*reader, 1), sample(700000));
        EXPECT_EQ(readAll(*reader, 1, 0), sample(700000));
        EXPECT_EQ(readAll(*reader, 0, 0), "alpha");
        EXPECT_EQ(readAll(*reader, 2), sample(1000));
        EXPECT_EQ(readAll(*reader, 3), sample(5000));
        EXPECT_EQ(readAll(*reader, 4), "");
        EXPECT_TRUE(reader->close().ok());
    }
}

// Unix entries carry their mode in the upper half of the external attributes, DOS entries only
// attribute bits that are mapped to a mode. A trailing slash makes a directory even where the mode
// says regular file ("slash/") or link ("linkdir/", which is both). For DOS, the read-only bit
// turns 0666 into 0444.
TEST_P(ZipReaderTest, ModeComesFromTheCreatorSystem) {
    struct Case {
        RawEntry entry;
        uint32_t permissions;
        bool directory;
        bool symlink;
    };
    // The attributes say 0755, but with this creator the expected permissions are 0: the mode bits
    // must not be used for a system the reader does not interpret.
    RawEntry otherHost = test::unixEntry("other", "x", 0100755);
    otherHost.creator = 7;
    const std::vector<Case> cases = {
        {test::unixEntry("exe", "x", 0100755), 0755, false, false},
        {test::unixEntry("plain", "x", 0), 0, false, false},
        {test::unixEntry("folder", "", 0040750), 0750, true, false},
        {test::unixEntry("slash/", "", 0100644), 0644, true, false},
        {test::unixEntry("link", "target", 0120777), 0777, false, true},
        {test::unixEntry("linkdir/", "target", 0120777), 0777, true, true},
        {test::dosEntry("dosdir", "", 0x10), 0777, true, false},
        {test::dosEntry("readonly", "x", 0x01), 0444, false, false},
        {test::dosEntry("archive", "x", 0x20), 0666, false, false},
        {otherHost, 0, false, false},
    };
    std::vector<RawEntry> entries;
    // Entries go in by case order, so index i below means the same case in both lists.
    for (const Case& c : cases) entries.push_back(c.entry);
    auto reader = openBytes(test::buildZip(entries));
    ASSERT_TRUE(reader.ok()) << reader.error().text;
    for (size_t i = 0; i < cases.size(); ++i) {
        const ZipEntry& entry = reader->entries()[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.permissions(), cases[i].permissions);
        EXPECT_EQ(entry.isDirectory(), cases[i].directory);
        EXPECT_EQ(entry.isSymlink(), cases[i].symlink);
    }
}

TEST_P(ZipReaderTest, RefusesDamagedDirectories) {
    const std::string good = test::buildZip({test::unixEntry("a", "alpha"), test::unixEntry("b", "beta")});
    RawEntry shared = test::unixEntry("copy", "alpha");
    // No second local header is written; the directory entry points at the one of entry 0, so two
    // entries claim the same bytes.
    shared.sharesDataOf = 0;
    RawEntry inside = test::unixEntry("inside", "alpha");
    RawEntry missing64 = test::unixEntry("a", "alpha");
    missing64.compressedSize = 0xFFFFFFFF;  // saturated without a ZIP64 record
    RawEntry pastDirectory = test::unixEntry("a", "alpha");
    // The header (30 bytes) and the name (1) put the data at offset 31, and the five real bytes
    // end at 36, where the directory starts. A claimed size of 500 would reach to 531, far into
    // the directory.
    pastDirectory.compressedSize = 500;
    // Without a comment the end record is 22 bytes long, so size - 14 and size - 12 are its
    // offsets 8 and 10, the low bytes of the two counts. Both say 3 while the directory holds 2
    // entries.
    std::string countLie = good;
    countLie[countLie.size() - 14] = 3;  // entries on this disk, in the end record
    countLie[countLie.size() - 12] = 3;  // entries in all

    struct Case {
        std::string label;
        std::string bytes;
        std::string error;
    };
    // "front cut" removes 10 bytes at the start, so the end record is intact but the offsets
    // stored in the archive no longer fit. "end record cut" leaves 19 of its 22 bytes, which must
    // count as no ZIP file at all.
    const std::vector<Case> cases = {
        {"empty file", "", "Keine ZIP-Datei"},
        {"text", std::string(100, 'x'), "Keine ZIP-Datei"},
        {"end record cut", good.substr(0, good.size() - 3), "Keine ZIP-Datei"},
        {"front cut", good.substr(10), "ZIP-Archiv beschädigt"},
        {"shared kernel", test::buildZip({test::unixEntry("a", "alpha"), shared}), "ZIP-Archiv beschädigt: Einträge überlappen: "},
        {"data past the directory", test::buildZip({pastDirectory}), "ZIP-Archiv beschädigt: Einträge überlappen: a"},
        {"zip64 record missing", test::buildZip({missing64}), "ZIP-Archiv beschädigt: ZIP64-Angaben fehlen: a"},
        {"entry count lie", countLie, "ZIP-Archiv beschädigt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto reader = openBytes(c.bytes);
        ASSERT_FALSE(reader.ok());
        // Only the beginning is compared, so a case may leave open the detail that follows, such
        // as which of two overlapping entries is named.
        EXPECT_TRUE(startsWith(reader.error().text, c.error)) << reader.error().text;
    }
}

TEST_P(ZipReaderTest, ChecksEachEntryWhileStreaming) {
    const std::string text = sample(100000);
    // Builds a correct entry first and applies the change last, so each case differs from a valid
    // archive in one respect.
    auto lie = [&](bool deflate, auto change) {
        RawEntry entry = test::unixEntry("e", text);
        entry.deflate = deflate;
        change(entry);
        return entry;
    };
    struct Case {
        std::string label;
        RawEntry entry;
        std::string error;
    };
    // A changed size or CRC alters only what the headers claim; the payload is still written in
    // full. "kernel cut" thus declares 100 bytes of a longer deflate stream, and "declared larger"
    // promises 100001 bytes where 100000 come out. The last case labels plain text as deflated,
    // and its expected text stops early because the exact complaint may differ.
    const std::vector<Case> cases = {
        {"stored crc", lie(false, [](RawEntry& e) { e.crc = 1; }), "ZIP-Archiv beschädigt: CRC-32 stimmt nicht: e"},
        {"deflated crc", lie(true, [](RawEntry& e) { e.crc = 1; }), "ZIP-Archiv beschädigt: CRC-32 stimmt nicht: e"},
        {"declared smaller", lie(true, [&](RawEntry& e) { e.uncompressedSize = text.size() - 1; }),
         "ZIP-Archiv beschädigt: Eintrag ist größer als angegeben: e"},
        {"declared larger", lie(true, [&](RawEntry& e) { e.uncompressedSize = text.size() + 1; }),
         "ZIP-Archiv beschädigt: Eintrag ist kleiner als angegeben: e"},
        {"stored sizes differ", lie(false, [&](RawEntry& e) { e.uncompressedSize = text.size() + 1; }),
         "ZIP-Archiv beschädigt: Größen eines ungepackten"},
        {"kernel cut", lie(true, [](RawEntry& e) { e.compressedSize = 100; }), "ZIP-Archiv beschädigt: Daten sind abgeschnitten: e"},
        {"local name", lie(false, [](RawEntry& e) { e.localName = "f"; }), "ZIP-Archiv beschädigt: lokaler Kopf passt nicht"},
        {"longer local name", lie(true, [](RawEntry& e) { e.localName = std::string(300, 'e'); }),
         "ZIP-Archiv beschädigt: lokaler Kopf passt nicht"},
        {"bzip2", lie(false, [](RawEntry& e) { e.method = 12; }), "ZIP-Methode 12 wird nicht unterstützt: e"},
        {"not deflate data", lie(false, [](RawEntry& e) { e.method = 8; }), "ZIP-Archiv beschädigt: Daten sind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto reader = openBytes(test::buildZip({c.entry}));
        // Opening must succeed in these cases, since the directory agrees with itself and the
        // fault shows only at the entry.
        ASSERT_TRUE(reader.ok()) << reader.error().text;
        for (size_t size : {4096, 0}) {
            const std::string got = readAll(*reader, 0, size);
            EXPECT_TRUE(startsWith(got, "error: " + c.error)) << got;
        }
    }
}

// Ten MiB of zeros shrink to a small payload that declares 1000 bytes. The reader may deliver up
// to 1000 bytes before it fails, but not one more.
TEST_P(ZipReaderTest, NeverHandsOutMoreThanDeclared) {
    RawEntry bomb = test::unixEntry("bomb", std::string(10 << 20, '\0'));
    bomb.deflate = true;
    bomb.uncompressedSize = 1000;
    auto reader = openBytes(test::buildZip({bomb}));
    ASSERT_TRUE(reader.ok()) << reader.error().text;
    auto data = reader->openEntry(0);
    ASSERT_TRUE(data.ok());
    std::string buffer(1 << 20, '\0');
    size_t total = 0;
    // The bound keeps a faulty reader from looping forever; ten full reads of 1 MiB would already
    // drain the real data.
    for (int i = 0; i < 100; ++i) {
        auto got = data->read(buffer.data(), buffer.size());
        if (!got) break;
        // A count of 0 would mean a regular end, so the caller would take the entry for complete.
        ASSERT_NE(*got, 0u) << "the lie was not noticed";
        total += *got;
    }
    EXPECT_LE(total, 1000u);
    // The error has to stick: another read after the failure must fail too rather than report an
    // end.
    EXPECT_FALSE(data->read(buffer.data(), buffer.size()).ok());
}

// A limit of 0 leaves no entry to be inflated whole, which forces the streamed path. The lambda
// names the two runs by that value.
INSTANTIATE_TEST_SUITE_P(WholeAndStreamed, ZipReaderTest, ::testing::Values(ZipReader::defaultWholeEntryLimit, 0),
                         [](const auto& info) { return info.param == 0 ? "Streamed" : "Whole"; });

}  // namespace
}  // namespace kcm
