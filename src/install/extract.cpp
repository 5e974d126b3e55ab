/*
 * Unpacks a ZIP archive into a folder while refusing entries that could land elsewhere or under
 * another name. Both safeExtract overloads open a reader and hand it to extractAll, which goes
 * through the entries in archive order. Each name becomes a list of checked elements through
 * localElements, and ExtractTarget then creates folders and files from that list. The first
 * refused or failed entry ends the run and what was already unpacked stays, so callers should
 * extract into a folder they can discard.
 */
#include "install/extract.h"

#include <optional>

#include "install/extract_target.h"
#include "platform/text.h"
#include "platform/zip_reader.h"

namespace kcm {

namespace {

// Exactly this many entries are still accepted.
constexpr size_t maxEntries = 50000;
constexpr uint64_t maxDeclaredBytes = 2147483648ull;
constexpr size_t copyBufferSize = 256 * 1024;

// Decodes each sequence by hand and rejects stray continuation bytes, truncated sequences,
// overlong forms, surrogates and values above 0x10FFFF. C3 A4 gives 3 << 6 | 0x24 = 0xE4 and
// passes.
bool validUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, point = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800, a
        // surrogate.
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Windows reserves these names (with any extension) for devices in every folder.
bool isDeviceName(std::string_view element) {
    // Only the part before the first dot counts, without trailing blanks, so "nul.txt" and "con
    // .log" are both device names while "console" is not.
    std::string base = toUpper(element.substr(0, element.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (startsWith(base, "COM") || startsWith(base, "LPT")) && base[3] >= '0' && base[3] <= '9';
}

// An element Windows would store under exactly this name: no control characters, no colon
// (drive-relative names, alternate data streams), no trailing dot or blank (Windows drops them,
// so ".. " would act as ".."), no device name.
bool plainElement(std::string_view element) {
    // The element must not be empty, because back() is called below; localElements drops empty
    // elements beforehand.
    for (char c : element) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ':') return false;
    }
    if (element.back() == '.' || element.back() == ' ') return false;
    return !isDeviceName(element);
}

// The entry's name as a Windows path, cleaned lexically, split into its elements; none when the
// name is ".", "..", leaves upwards, is absolute (drive or UNC) or names what Windows would
// store under another name.
std::optional<std::vector<std::string>> localElements(std::string_view name) {
    if (!validUtf8(name)) return std::nullopt;
    const std::string local = replaceAll(name, "/", "\\");
    if (startsWith(local, "\\\\")) return std::nullopt;
    // A single leading separator is tolerated and dropped: "/a/b" becomes a, b. It also changes
    // how a leading ".." is treated below.
    const bool rooted = startsWith(local, "\\");
    std::vector<std::string> elements;
    for (std::string& element : split(local, "\\")) {
        if (element.empty() || element == ".") continue;
        // "a/../b" gives b, and "a/../../b" is refused because nothing is left to remove. In a
        // rooted name the surplus ".." is ignored, so "/../a" gives a.
        if (element == "..") {
            if (!elements.empty()) {
                elements.pop_back();
            } else if (!rooted) {
                return std::nullopt;
            }
            continue;
        }
        elements.push_back(std::move(element));
    }
    // Reached by names such as "." or "a/.."; refusing them guarantees callers at least one
    // element.
    if (elements.empty()) return std::nullopt;
    // Runs after "." and ".." are resolved, since the trailing-dot rule would refuse both. A drive
    // prefix such as "C:" fails here on its colon.
    for (const std::string& element : elements) {
        if (!plainElement(element)) return std::nullopt;
    }
    return elements;
}

// A purely lexical comparison. The destination itself yields "." and is refused, as is a path with
// a different root, whose relative form is empty.
bool staysBelow(const fs::path& destination, const fs::path& target) {
    const fs::path relative = target.lexically_relative(destination);
    if (relative.empty()) return false;
    const fs::path first = *relative.begin();
    return first != ".." && first != "." && !relative.has_root_path();
}

// Writes one file entry through the buffer shared by all entries. elements must not be empty,
// otherwise size() - 1 would wrap around.
Status extractFile(ZipReader& reader, size_t index, ExtractTarget& target, const std::vector<std::string>& elements,
                   std::vector<char>& buffer) {
    const ZipEntry& entry = reader.entries()[index];
    if (auto parents = target.createFolders(elements, elements.size() - 1, entry.name); !parents) return parents;
    // Opened before the output file is created, so an entry that cannot be opened leaves no empty
    // file behind.
    auto data = reader.openEntry(index);
    if (!data) return data.error();
    // An entry without permission bits gets 0644 instead of a file nobody may read.
    const uint32_t permissions = entry.permissions() == 0 ? 0644 : entry.permissions();
    auto file = target.createFile(elements, permissions, entry.name);
    if (!file) {
        (void)data->close();
        return file.error();
    }
    Status copied;
    for (;;) {
        auto count = data->read(buffer.data(), buffer.size());
        if (!count) {
            copied = count.error();
            break;
        }
        if (*count == 0) break;
        if (auto written = file->write(std::string_view(buffer.data(), *count)); !written) {
            copied = written;
            break;
        }
    }
    // Both sides are closed whatever happened; the copy error is reported first, then that of the
    // entry, then that of the file.
    const Status dataClosed = data->close();
    const Status fileClosed = file->close();
    if (!copied) return copied;
    if (!dataClosed) return dataClosed;
    return fileClosed;
}

Status extractAll(ZipReader& reader, const fs::path& destination) {
    const auto& entries = reader.entries();
    if (entries.size() > maxEntries)
        return Error{format("Archiv enthält zu viele Dateien: %d", {std::to_string(entries.size())})};
    auto root = absolutePath(destination);
    if (!root) return root.error();
    ExtractTarget target(*root);
    std::vector<char> buffer(copyBufferSize);
    uint64_t declared = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        // Subtracting keeps the sum from overflowing, as declared never exceeds the maximum. With
        // 2,000,000,000 declared, 147,483,648 remain, so an entry of 150,000,000 is refused before
        // it is written.
        if (entry.uncompressedSize > maxDeclaredBytes - declared)
            return Error{"Entpackte Daten überschreiten die Sicherheitsgrenze"};
        declared += entry.uncompressedSize;
        auto elements = localElements(entry.name);
        if (!elements) return Error{"Unsicherer Archivpfad: " + entry.name};
        fs::path path = *root;
        for (const std::string& element : *elements) path /= toPath(element);
        // A second check on the joined path, independent of the element rules; path serves only
        // this test, while the writing uses elements.
        if (!staysBelow(*root, path)) return leavesDestination(entry.name);
        if (entry.isSymlink()) return Error{"Symbolische Links sind nicht erlaubt: " + entry.name};
        // A directory entry creates all its elements as folders; a file entry creates all but the
        // last.
        Status done = entry.isDirectory() ? target.createFolders(*elements, elements->size(), entry.name)
                                          : extractFile(reader, i, target, *elements, buffer);
        if (!done) return done;
    }
    return {};
}

}  // namespace

Error leavesDestination(std::string_view entry) { return Error{"Archivpfad verlässt das Ziel: " + std::string(entry)}; }

// The result is that of the extraction; an error on closing the reader does not change it.
Status safeExtract(const fs::path& archive, const fs::path& destination) {
    auto reader = ZipReader::open(archive);
    if (!reader) return reader.error();
    const Status status = extractAll(*reader, destination);
    (void)reader->close();
    return status;
}

// For an archive the caller already holds open.
Status safeExtract(File& archive, const fs::path& destination) {
    auto reader = ZipReader::open(archive);
    if (!reader) return reader.error();
    return extractAll(*reader, destination);
}

// Stops at the first missing entry. symlink_status does not follow links, so a link counts as
// present whatever it points to, and so does a folder.
Status verifyEntries(const fs::path& folder, const std::vector<std::string>& required) {
    for (const std::string& entry : required) {
        std::error_code code;
        const auto status = fs::symlink_status(joinSlashPath(folder, entry), code);
        if (code || !fs::exists(status)) return Error{"Paketdatei fehlt: " + entry};
    }
    return {};
}

}  // namespace kcm
