// A ZIP writer for hostile test archives: every field the reader checks can be made to lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace kcm::test
