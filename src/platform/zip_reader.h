// Reader of ZIP archives over zlib: the boundary at which downloaded archives are trusted, so it
// checks every offset and size it is given and streams entry data in bounded memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

namespace kcm {

// Unix file-type bits of an entry's mode.
inline constexpr uint32_t zipTypeMask = 0170000;
inline constexpr uint32_t zipTypeDirectory = 0040000;
inline constexpr uint32_t zipTypeSymlink = 0120000;

// One entry of the central directory, its sizes and offset already taken from ZIP64 fields.
struct ZipEntry {
    std::string name;  // as stored, "/" as separator
    uint16_t creator = 0;  // host system of "version made by"
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;
    uint64_t rangeEnd = 0;  // where the next local header or the central directory begins

    // Unix-style mode (type and permission bits) from the creator system's attributes: the Unix
    // mode for Unix-like creators, the directory and read-only attributes for MS-DOS and Windows.
    uint32_t mode() const;
    uint32_t permissions() const { return mode() & 0777; }
    // A name ending in "/" is a folder whatever the attributes say.
    bool isDirectory() const;
    bool isSymlink() const { return (mode() & zipTypeMask) == zipTypeSymlink; }
};

class ZipReader;

// The uncompressed data of one entry. read() fails as soon as more bytes come than declared, and
// its end (0) comes only after the byte count and the CRC-32 matched the central directory.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept = default;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept = default;
    ~ZipEntryReader();

    Result<size_t> read(char* buffer, size_t size);
    Status close();

private:
    friend class ZipReader;
    ZipEntryReader(ZipReader* reader, size_t index, uint64_t dataOffset);
    Status fail(const std::string& what);

    ZipReader* reader_ = nullptr;
    size_t index_ = 0;
    uint64_t position_ = 0;  // next compressed byte in the archive
    uint64_t remainingInput_ = 0;
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
    bool finished_ = false;
    std::string failed_;  // a failure repeats on every later read
};

// An open archive. One entry may be open at a time; the reader must outlive it.
class ZipReader {
public:
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // Opens the archive and reads its central directory: "not a ZIP file" and damaged directories
    // (offsets outside the file, overlapping entries, multi-disk archives) fail here.
    static Result<ZipReader> open(const fs::path& path);
    // The same over an open file that the caller keeps open for the reader's lifetime: the reader
    // reads exactly that file's bytes, whatever happens to its name meanwhile.
    static Result<ZipReader> open(File& file);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // Checks the entry's local header against the central directory and starts its data.
    Result<ZipEntryReader> openEntry(size_t index);
    Status close();

private:
    friend class ZipEntryReader;
    struct Inflater;
    ZipReader();
    Status readDirectory();
    Status readExact(uint64_t offset, char* buffer, size_t size);

    std::unique_ptr<File> owned_;  // set when the reader opened the file itself
    File* file_ = nullptr;
    uint64_t fileSize_ = 0;
    std::vector<ZipEntry> entries_;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace kcm
