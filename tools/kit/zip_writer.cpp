#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kcm::zip {

namespace {

constexpr uint16_t versionNeeded = 20;
constexpr uint16_t versionMadeByUnix = (3 << 8) | 20;
constexpr uint16_t flagUtf8Names = 1 << 11;
constexpr uint16_t dosTime = 0;                           // 00:00:00
constexpr uint16_t dosDate = (0 << 9) | (1 << 5) | 1;    // 1980-01-01
constexpr uint64_t limit32 = std::numeric_limits<uint32_t>::max();

void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xffff));
    put16(out, static_cast<uint16_t>(value >> 16));
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

uint32_t crcOf(std::string_view data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a 32-bit length; feed large data in slices.
    while (!data.empty()) {
        const size_t slice = std::min<size_t>(data.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(slice));
        data.remove_prefix(slice);
    }
    return static_cast<uint32_t>(crc);
}

// Raw deflate at the default level: the output depends only on the input and zlib's version.
Result<std::string> deflateRaw(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error{"ZIP-Eintrag kann nicht komprimiert werden"};
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    int rc = Z_OK;
    size_t remaining = data.size();
    do {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(remaining, 1u << 30));
        stream.avail_in = chunk;
        remaining -= chunk;
        const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            rc = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (remaining > 0);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) return Error{"ZIP-Eintrag kann nicht komprimiert werden"};
    return out;
}

}  // namespace

Result<std::string> writeArchive(const std::vector<Entry>& entries) {
    if (entries.size() > 0xffff) return Error{"Zu viele ZIP-Einträge für ein Archiv ohne ZIP64"};
    std::string out;
    std::string directory;
    for (const Entry& entry : entries) {
        if (entry.name.size() > 0xffff) return Error{"ZIP-Eintragsname zu lang: " + entry.name.substr(0, 64)};
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        uint32_t mode = entry.mode;
        if ((mode & 0170000) == 0) mode |= folder ? typeDirectory : typeRegular;

        std::string compressed;
        std::string_view payload = entry.data;
        uint16_t method = 0;
        if (entry.method == Method::Deflated && !folder) {
            auto deflated = deflateRaw(entry.data);
            if (!deflated) return deflated.error();
            compressed = std::move(deflated.value());
            payload = compressed;
            method = 8;
        }
        if (entry.data.size() >= limit32 || payload.size() >= limit32 || out.size() >= limit32)
            return Error{"ZIP-Eintrag zu groß für ein Archiv ohne ZIP64: " + entry.name};

        const uint32_t crc = crcOf(entry.data);
        const uint16_t flags = isAscii(entry.name) ? 0 : flagUtf8Names;
        const uint32_t offset = static_cast<uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, versionNeeded);
        put16(out, flags);
        put16(out, method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(payload.size()));
        put32(out, static_cast<uint32_t>(entry.data.size()));
        put16(out, static_cast<uint16_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += payload;

        put32(directory, 0x02014b50);
        put16(directory, versionMadeByUnix);
        put16(directory, versionNeeded);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, dosTime);
        put16(directory, dosDate);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(payload.size()));
        put32(directory, static_cast<uint32_t>(entry.data.size()));
        put16(directory, static_cast<uint16_t>(entry.name.size()));
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // Unix mode in the upper half; the MS-DOS directory bit for readers that look only there.
        put32(directory, (mode << 16) | (folder ? 0x10u : 0u));
        put32(directory, offset);
        directory += entry.name;
    }
    if (out.size() + directory.size() >= limit32)
        return Error{"ZIP-Archiv zu groß für ein Archiv ohne ZIP64"};
    const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries.size()));
    put16(out, static_cast<uint16_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

}  // namespace kcm::zip
