/*
 * Writes ZIP archives byte by byte, so that tests can produce headers a normal ZIP library would
 * refuse to write. buildZip makes one pass over the entries, appending local headers and payloads
 * to the archive while it collects the central directory in a second string, then joins the two
 * and adds the end records. Optional fields of an entry override what would be computed, which is
 * how a header comes to disagree with its data. writeZip is the short way for plain archives of
 * DOS entries.
 */
#include "support/zip_fixture.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/system.h"

namespace kcm::test {

namespace {

// ZIP stores numbers with the low byte first, and higher bits are dropped. The wider versions
// build on this one, so 0x04034b50 becomes 50 4B 03 04.
void put16(std::string& out, uint64_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t value) {
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}
// For a ZIP64 entry the 32-bit field is filled with ones whatever the value, even for 1000, which
// tells a reader to look for the ZIP64 field.
uint64_t narrow32(uint64_t value, bool zip64) { return zip64 ? 0xFFFFFFFF : value; }

}  // namespace

RawEntry unixEntry(std::string name, std::string data, uint32_t mode) {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    // The Unix mode belongs in the upper 16 bits: 0100755 is 0x81ED and becomes 0x81ED0000.
    entry.externalAttributes = mode << 16;
    return entry;
}

RawEntry dosEntry(std::string name, std::string data, uint32_t attributes) {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.creator = 0;
    entry.externalAttributes = attributes;
    return entry;
}

std::string deflateRaw(std::string_view data) {
    z_stream stream{};
    // Negative window bits select a raw deflate stream without the zlib header and checksum, the
    // form ZIP entries need.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output, so a single call with Z_FINISH is enough;
    // total_out then trims the string to the real length.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string buildZip(const std::vector<RawEntry>& entries, const RawZipOptions& options) {
    std::string archive;
    std::string directory;
    std::vector<uint64_t> offsets;
    for (const RawEntry& entry : entries) {
        const std::string payload = entry.deflate ? deflateRaw(entry.data) : entry.data;
        // An override changes only the method number in the headers, not how the payload was
        // packed.
        const uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
        const uint32_t crc = entry.crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                        static_cast<uInt>(entry.data.size()))));
        const uint64_t uncompressed = entry.uncompressedSize.value_or(entry.data.size());
        const uint64_t compressed = entry.compressedSize.value_or(payload.size());
        // 0x0800 marks names as UTF-8, 0x0008 announces a data descriptor after the payload.
        const uint16_t flags = 0x0800 | (entry.dataDescriptor ? 0x0008 : 0);

        uint64_t offset = archive.size();
        if (entry.sharesDataOf) {
            // at() throws unless the shared entry comes earlier in the list, as only then is its
            // offset known.
            offset = offsets.at(*entry.sharesDataOf);
        } else {
            const std::string& localName = entry.localName.value_or(entry.name);
            std::string extra = entry.localExtra;
            // Comes after any extra fields of the test, so a reader has to step over those first.
            // The length 16 covers two 64-bit sizes, the uncompressed one first.
            if (entry.zip64 && !entry.dataDescriptor) {
                put16(extra, 1);
                put16(extra, 16);
                put64(extra, uncompressed);
                put64(extra, compressed);
            }
            put32(archive, 0x04034b50);
            put16(archive, entry.zip64 ? 45 : 20);
            put16(archive, flags);
            put16(archive, method);
            put32(archive, 0);
            // With a descriptor the header holds zeros, and the real CRC and sizes follow the
            // payload.
            put32(archive, entry.dataDescriptor ? 0 : crc);
            put32(archive, entry.dataDescriptor ? 0 : narrow32(compressed, entry.zip64));
            put32(archive, entry.dataDescriptor ? 0 : narrow32(uncompressed, entry.zip64));
            put16(archive, localName.size());
            put16(archive, extra.size());
            archive += localName;
            archive += extra;
            archive += payload;
            if (entry.dataDescriptor) {
                put32(archive, 0x08074b50);
                put32(archive, crc);
                put32(archive, compressed);
                put32(archive, uncompressed);
            }
        }
        offsets.push_back(offset);

        std::string extra;
        if (entry.zip64) {
            put16(extra, 1);
            // Three 64-bit values make 24 bytes. All three must be present because both sizes and
            // the offset are saturated in the directory entry below.
            put16(extra, 24);
            put64(extra, uncompressed);
            put64(extra, compressed);
            put64(extra, offset);
        }
        put32(directory, 0x02014b50);
        // The creator system fills the high byte and the ZIP version the low one: creator 0 gives
        // 0x002D, creator 7 gives 0x072D.
        put16(directory, static_cast<uint64_t>(entry.creator) << 8 | 45);
        put16(directory, entry.zip64 ? 45 : 20);
        put16(directory, flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, narrow32(compressed, entry.zip64));
        put32(directory, narrow32(uncompressed, entry.zip64));
        put16(directory, entry.name.size());
        put16(directory, extra.size());
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.externalAttributes);
        put32(directory, narrow32(offset, entry.zip64));
        directory += entry.name;
        directory += extra;
    }
    // Must be taken before the directory is appended, since the end records store where it starts.
    const uint64_t directoryOffset = archive.size();
    archive += directory;
    const uint64_t count = entries.size();
    if (options.zip64End) {
        const uint64_t recordOffset = archive.size();
        put32(archive, 0x06064b50);
        // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(archive, 44);
        put16(archive, 45);
        put16(archive, 45);
        put32(archive, 0);
        put32(archive, 0);
        put64(archive, count);
        put64(archive, count);
        put64(archive, directory.size());
        put64(archive, directoryOffset);
        put32(archive, 0x07064b50);
        put32(archive, 0);
        put64(archive, recordOffset);
        put32(archive, 1);
    }
    const bool wide = options.zip64End;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // Saturated counts, size and offset send the reader to the ZIP64 record written above.
    put16(archive, wide ? 0xFFFF : count);
    put16(archive, wide ? 0xFFFF : count);
    put32(archive, narrow32(directory.size(), wide));
    put32(archive, narrow32(directoryOffset, wide));
    put16(archive, options.comment.size());
    archive += options.comment;
    return archive;
}

void writeArchive(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    ASSERT_TRUE(writeFile(path, bytes).ok()) << pathText(path);
    const std::string corpus = getEnv("KCM_FUZZ_CORPUS");
    // If the variable names a folder, archives up to 1 MiB are also kept there as fuzzing seeds.
    // Random names keep the seeds of different tests from replacing each other.
    if (!corpus.empty() && bytes.size() <= 1024 * 1024) {
        fs::create_directories(toPath(corpus));
        ASSERT_TRUE(writeFile(toPath(corpus) / toPath("seed-" + *randomHex(8) + ".zip"), bytes).ok());
    }
}

void writeZip(const fs::path& path, const ZipEntries& entries, const std::set<std::string>& readOnly) {
    std::vector<RawEntry> raw;
    for (const auto& [name, data] : entries) {
        const bool folder = !name.empty() && name.back() == '/';
        // A trailing slash makes a folder, and that takes precedence over the read-only set.
        raw.push_back(dosEntry(name, data, folder ? 0x10 : readOnly.count(name) ? 0x01 : 0));
    }
    writeArchive(path, buildZip(raw));
}

}  // namespace kcm::test
