// Deterministic ZIP writer: entries in the order added, fixed DOS time 1980-01-01 00:00, Unix
// creator system with the entry's mode, CRC-32 from zlib. The same entries always give the same
// bytes on every platform. Used by the publisher kit and by tests that need archives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kcm::zip {

enum class Method { Stored, Deflated };

// One archive entry. Names use "/"; a folder entry's name ends in "/". Mode holds the Unix
// file-type and permission bits written to the external attributes; a zero type means a regular
// file (or a folder when the name ends in "/").
struct Entry {
    std::string name;
    std::string data;
    uint32_t mode = 0644;
    Method method = Method::Stored;
};

constexpr uint32_t typeRegular = 0100000;
constexpr uint32_t typeDirectory = 0040000;
constexpr uint32_t typeSymlink = 0120000;

// The archive as bytes. Names are written as given (tests build hostile archives with it; the
// caller decides what is valid). Fails only on what a ZIP without the 64-bit extension cannot
// hold: more than 65,535 entries, names over 65,535 bytes, sizes or offsets from 4 GiB on.
Result<std::string> writeArchive(const std::vector<Entry>& entries);

}  // namespace kcm::zip
