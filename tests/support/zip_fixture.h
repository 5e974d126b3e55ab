// A minimal ZIP writer for fixtures: stored entries, names ending in "/" are folders, names in
// readOnly carry the DOS read-only attribute.
#pragma once

#include <zlib.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

namespace kcm::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline void writeZip(const fs::path& path, const ZipEntries& entries, const std::set<std::string>& readOnly = {}) {
    std::string out, central;
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
    auto u32 = [&](std::string& s, unsigned long v) { u16(s, v & 0xffff), u16(s, (v >> 16) & 0xffff); };
    for (const auto& [name, data] : entries) {
        const bool folder = !name.empty() && name.back() == '/';
        const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
        const unsigned long offset = out.size();
        u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
        u32(out, crc), u32(out, data.size()), u32(out, data.size()), u16(out, name.size()), u16(out, 0);
        out += name + data;
        u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0);
        u16(central, 0), u16(central, 0x21), u32(central, crc), u32(central, data.size());
        u32(central, data.size()), u16(central, name.size()), u16(central, 0), u16(central, 0);
        const unsigned long attributes = folder ? 0x10 : readOnly.count(name) ? 0x01 : 0;
        u16(central, 0), u16(central, 0), u32(central, attributes), u32(central, offset);
        central += name;
    }
    const unsigned long start = out.size();
    out += central;
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, entries.size()), u16(out, entries.size());
    u32(out, central.size()), u32(out, start), u16(out, 0);
    writeText(path, out);
}

}  // namespace kcm::test
