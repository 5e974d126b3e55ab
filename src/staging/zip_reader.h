// Reader of ZIP archives over libdeflate and zlib: the boundary at which downloaded archives are trusted, so it
// checks every offset and size it is given and streams entry data in bounded memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// The decompressors and buffers that entry data passes through. Entries read at the same time
// (from several threads) need one workspace each.
class ZipWorkspace {
public:
    ZipWorkspace();
    ZipWorkspace(ZipWorkspace&&) noexcept;
    ZipWorkspace& operator=(ZipWorkspace&&) noexcept;
    ~ZipWorkspace();

private:
    friend class ZipEntryReader;
    struct State;
    std::unique_ptr<State> state_;
};

// The uncompressed data of one entry. A deflated entry up to the reader's whole-entry size is
// inflated in one piece, a larger one streamed. Data is handed out only once it is known to be
// sound: read() fails as soon as more bytes come than declared, and the end (0, or an empty
// chunk) comes only after the byte count and the CRC-32 matched the central directory.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept = default;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept = default;
    ~ZipEntryReader();

    // Reads through this workspace instead of the reader's own; before the first read.
    void useWorkspace(ZipWorkspace& workspace);
    Result<size_t> read(char* buffer, size_t size);
    // The next piece of the data, valid until the next call; empty at the end.
    Result<std::string_view> chunk();
    Status close();

private:
    friend class ZipReader;
    enum class Mode { Stored, Streamed, Whole };
    ZipEntryReader(ZipReader* reader, size_t index, uint64_t dataOffset);
    Status fail(const std::string& what);
    void inflateWhole();
    // The next piece of a stored entry, or of a compressed one through the zlib stream.
    Result<size_t> readStreamed(char* buffer, size_t size);
    // fail() with the archive's damage text "<what>: <entry name>".
    Status failDamaged(std::string_view what);
    // Before the first streamed read: a compressed entry gets the workspace's zlib stream, reset.
    Status startStreaming();
    // Reads the next at most size bytes of the entry's data as it lies in the archive; an archive
    // that ends before the entry's data does is damaged.
    Result<size_t> readInput(char* buffer, size_t size);
    // The next piece of a stored entry; ended once its last byte is read.
    Result<size_t> copyStored(char* buffer, size_t size, bool& ended);
    // Inflates until at least one byte comes out or the stream ends (ended), refilling the input
    // as it runs dry.
    Result<size_t> inflateStep(char* buffer, size_t size, bool& ended);
    // Counts and checksums a piece handed out; at the end the size and the CRC-32 must match
    // the directory's.
    Status account(const char* data, size_t size, bool ended);

    ZipReader* reader_ = nullptr;
    ZipWorkspace::State* work_ = nullptr;
    size_t index_ = 0;
    Mode mode_ = Mode::Stored;
    bool started_ = false;
    uint64_t dataOffset_ = 0;
    uint64_t position_ = 0;  // next compressed byte in the archive
    uint64_t remainingInput_ = 0;
    uint64_t produced_ = 0;
    uint64_t served_ = 0;  // bytes of a whole entry handed out by read()
    uint32_t crc_ = 0;
    bool finished_ = false;
    std::string failed_;  // a failure repeats on every later read
};

// An open archive. Entries may be open at the same time when each reads through a workspace of
// its own (all but one, which may use the reader's); the reader must outlive them.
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
    // Checks the entry's local header against the central directory and starts its data. Safe to
    // call from several threads at once.
    Result<ZipEntryReader> openEntry(size_t index);
    Status close();
    // Deflated entries up to this many bytes (both sizes) are inflated whole, larger ones streamed.
    void setWholeEntryLimit(uint64_t bytes) { wholeEntryLimit_ = bytes; }
    static constexpr uint64_t defaultWholeEntryLimit = 4 << 20;

private:
    friend class ZipEntryReader;
    ZipReader();
    struct DirectoryEnd;
    Result<DirectoryEnd> findDirectoryEnd();
    Status readDirectory();
    Status checkEntryRanges(uint64_t directoryOffset);
    Status readExact(uint64_t offset, char* buffer, size_t size);
    // Reads at least need and at most want bytes; the count read.
    Result<size_t> readAtLeast(uint64_t offset, char* buffer, size_t need, size_t want);

    std::unique_ptr<File> owned_;  // set when the reader opened the file itself
    File* file_ = nullptr;
    uint64_t fileSize_ = 0;
    std::vector<ZipEntry> entries_;
    uint64_t wholeEntryLimit_ = defaultWholeEntryLimit;
    std::unique_ptr<ZipWorkspace> workspace_;  // made at the first openEntry
};

}  // namespace kcm
