// The ZIP writer of the tests: plain fixtures in one call, and hostile archives in which every
// field the reader checks can be made to lie.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kcm::test {

struct RawEntry {
    std::string name;
    std::string data;  // the uncompressed content
    bool deflate = false;
    uint16_t creator = 3;  // host system: 3 Unix, 0 MS-DOS, 11 NTFS
    uint32_t externalAttributes = 0100644u << 16;
    // Lies written into both headers; unset means the truth.
    std::optional<uint32_t> crc;
    std::optional<uint64_t> uncompressedSize;
    std::optional<uint64_t> compressedSize;
    std::optional<uint16_t> method;
    std::optional<std::string> localName;  // name in the local header only
    std::string localExtra;                // extra fields in the local header only, before any ZIP64 one
    bool zip64 = false;                    // sizes and offset through ZIP64 extra fields
    bool dataDescriptor = false;           // local sizes zero, values after the data
    // No local header of its own: the central entry points at that earlier entry's header.
    std::optional<size_t> sharesDataOf;
};

struct RawZipOptions {
    bool zip64End = false;  // ZIP64 end record and locator, saturated classic end record
    std::string comment;
};

RawEntry unixEntry(std::string name, std::string data, uint32_t mode = 0100644);
RawEntry dosEntry(std::string name, std::string data, uint32_t attributes);

std::string deflateRaw(std::string_view data);
std::string buildZip(const std::vector<RawEntry>& entries, const RawZipOptions& options = {});

// Writes the archive; with KCM_FUZZ_CORPUS set, small archives are also kept there as fuzz seeds.
void writeArchive(const fs::path& path, const std::string& bytes);

// Writes a stored archive of (name, content) pairs with MS-DOS attributes: a name ending in "/"
// is a folder, names in readOnly are read-only files.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;
void writeZip(const fs::path& path, const ZipEntries& entries, const std::set<std::string>& readOnly = {});

}  // namespace kcm::test
