/*
 * Writes sampled body positions as binary block files and checks them again from disk.
 * runGenerator parses the arguments, then either verifies an existing folder or writes a new one
 * and verifies that too. Trust runs down a chain: the manifest holds the digest of the index, and
 * the index holds the digest of each data file. Writing goes the other way, data first and
 * manifest last, so a manifest exists only once everything below it was written. Writer and
 * verifier share the layout constants and the little-endian helpers, so a format change must be
 * made on both sides.
 */
#include "generator.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <set>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/json_file.h"

namespace kcm::n16gen {

namespace {

constexpr int kBodies = 16;
// Spacing of the samples when writing and the largest gap accepted when verifying.
constexpr long long kStepDays = 32;
constexpr long long kBlockDays = 18262;  // about fifty years per data file
// Eight characters; the terminator is not written, and verifyData compares exactly these eight
// bytes.
constexpr const char* kMagic = "KN16DEMO";
// Magic plus three 32-bit numbers: 20 bytes.
constexpr size_t kHeaderBytes = 8 + 4 + 4 + 4;
// A 64-bit day, then three doubles per body: 8 + 16 * 24 = 392 bytes. With the header this fixes a
// file's exact size, which verifyData relies on before it reads any record.
constexpr size_t kRecordBytes = 8 + kBodies * 3 * 8;
constexpr const char* kFormat = "kalestrin-n16-demo";

// One text table per language. Both must keep the same placeholders in the same order, because
// each call passes one argument list for either table.
struct Messages {
    const char* usage;
    const char* badDate;
    const char* order;
    const char* written;
    const char* verified;
    const char* damaged;
    const char* failed;
};

const Messages kGerman{
    "Aufruf: Kalestrin-N16-Generator --output ORDNER (--start JJJJ-MM-TT --stop JJJJ-MM-TT | --verify)",
    "Ungültiges Datum (JJJJ-MM-TT erwartet): %s",
    "Das Enddatum muss nach dem Startdatum liegen.",
    "N16-Daten %s bis %s geschrieben: %d Dateien, %d Stützstellen.",
    "N16-Daten geprüft: %d Dateien in Ordnung (%s bis %s).",
    "N16-Daten sind beschädigt: %s",
    "N16-Daten konnten nicht geschrieben werden: %s",
};

const Messages kEnglish{
    "Usage: Kalestrin-N16-Generator --output FOLDER (--start YYYY-MM-DD --stop YYYY-MM-DD | --verify)",
    "Invalid date (YYYY-MM-DD expected): %s",
    "The end date must be later than the start date.",
    "N16 data %s to %s written: %d files, %d samples.",
    "N16 data verified: %d files intact (%s to %s).",
    "N16 data is damaged: %s",
    "N16 data could not be written: %s",
};

// Dates are whole days since 1970-01-01, which hold every date of 0001-01-01 to 9999-12-31.
long long dayNumber(const std::chrono::year_month_day& date) {
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// The inverse of dayNumber: 10957 gives "2000-01-01". The four-digit year keeps the text at ten
// characters for the supported range, well inside the buffer.
std::string dateText(long long day) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

void appendBytes(std::string& out, const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }

// Lowest byte first on any host, so 16 becomes 10 00 00 00 in hex.
void appendU32(std::string& out, uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    appendBytes(out, bytes, 4);
}

// Shifting the unsigned form keeps days before 1970 well defined: -1 becomes eight 0xff bytes.
void appendI64(std::string& out, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

// Stores the double's bit pattern unrounded, in the byte order of appendI64; memcpy avoids reading
// it through a pointer of the wrong type.
void appendDouble(std::string& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendI64(out, static_cast<int64_t>(bits));
}

// Starts at the highest byte and shifts down to the lowest, undoing appendI64. The caller must
// ensure that eight bytes exist at the offset. The unsigned char cast stops bytes from 0x80 on
// from being sign-extended into the higher bits.
int64_t readI64(const std::string& data, size_t at) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(data[at + i]);
    return static_cast<int64_t>(bits);
}

// Undoes appendU32; four bytes must exist at the offset.
uint32_t readU32(const std::string& data, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

// Heliocentric positions in AU of sixteen bodies on slightly inclined circular orbits: demonstration
// values with the shape of real data, not an ephemeris.
void appendSample(std::string& out, long long day) {
    appendI64(out, day);
    // Day 10957 gives 0; earlier days give negative years, which the formulas below accept.
    const double years = static_cast<double>(day - 10957) / 365.25;  // since 2000-01-01
    for (int k = 0; k < kBodies; ++k) {
        const double a = 2.2 + 0.12 * k;
        // The period in years is a to the power 1.5, Kepler's third law for orbits around the Sun.
        // The last body has a = 4.0 and so takes 8 years. The 0.7 * k term spreads the bodies
        // around the circle on the starting day.
        const double angle = 2 * std::numbers::pi * years / std::pow(a, 1.5) + 0.7 * k;
        // Radians, from 0.02 for the first body to 0.32 for the last. Tilting splits the sine part
        // between y and z, so the distance from the origin stays a.
        const double inclination = 0.02 * (k + 1);
        appendDouble(out, a * std::cos(angle));
        appendDouble(out, a * std::sin(angle) * std::cos(inclination));
        appendDouble(out, a * std::sin(angle) * std::sin(inclination));
    }
}

// An empty string means the option was not given.
struct Options {
    std::string output;
    std::string start;
    std::string stop;
    bool verify = false;
};

// Accepts "--name value" and "--name=value"; a repeated option overrides the earlier one. Returns
// nothing on an unknown name, a missing value or a wrong combination, and the caller then prints
// the usage.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Splits at the first "=", so a value may contain further ones: "--output=a=b" yields
        // "a=b".
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Takes no value, so "--verify=x" falls through to the unknown names and is refused.
        if (name == "--verify" && !value) {
            options.verify = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) return std::nullopt;
            value = arguments[++i];
        }
        if (name == "--output") {
            options.output = *value;
        } else if (name == "--start") {
            options.start = *value;
        } else if (name == "--stop") {
            options.stop = *value;
        } else {
            return std::nullopt;
        }
    }
    if (options.output.empty()) return std::nullopt;
    // Verifying requires both dates to be absent, writing at least one to be present. A single
    // date passes here and is left to the date check in runGenerator.
    if (options.verify != (options.start.empty() && options.stop.empty())) return std::nullopt;
    return options;
}

// The manifest's "index" text in writeData spells out this same path and must change with it.
fs::path dataFolder(const fs::path& root) { return root / "core-data" / "n16"; }

// Checks the root manifest, the index and every data file; the first fault's description.
Result<std::string> verifyData(const fs::path& root, int& files) {
    auto manifest = readJSON(root / "manifest.json");
    if (!manifest) return Error{"manifest.json: " + manifest.error().text};
    if (!manifest->is_object() || !(*manifest)["n16"].is_object()) return Error{"manifest.json: n16 fehlt / missing"};
    const Json& entry = (*manifest)["n16"];
    std::string indexDigest, start, stop;
    if (!readField(entry, "index_sha256", indexDigest) || !readField(entry, "start", start) ||
        !readField(entry, "stop", stop))
        return Error{"manifest.json: n16"};

    const fs::path indexPath = dataFolder(root) / "index.json";
    auto actual = sha256File(indexPath);
    if (!actual) return Error{"index.json: " + actual.error().text};
    // The digest is compared before the index is parsed, so its contents are used only when they
    // match the manifest.
    if (!equalFold(*actual, indexDigest)) return Error{"index.json: SHA-256"};
    auto index = readJSON(indexPath);
    if (!index || !index->is_object() || !(*index)["files"].is_array()) return Error{"index.json"};
    std::string format, indexStart, indexStop;
    (void)readField(*index, "format", format);
    (void)readField(*index, "start", indexStart);
    (void)readField(*index, "stop", indexStop);
    if (format != kFormat || indexStart != start || indexStop != stop) return Error{"index.json: start/stop"};
    if ((*index)["files"].empty()) return Error{"index.json: files"};
    const auto first = parseDate(start);
    const auto last = parseDate(stop);
    if (!first || !last) return Error{"index.json: start/stop"};
    // The samples must run from the start to the stop, each at most one step after the one before.
    long long expected = dayNumber(*first);
    // Stays false until the first sample is seen. Like expected, it lives outside the file loop,
    // so the step rule also holds across file borders.
    bool any = false;

    std::set<std::string> seen;
    for (const Json& file : (*index)["files"]) {
        std::string name, digest;
        long long bytes = -1, records = -1;
        if (!file.is_object() || !readField(file, "name", name) || !readField(file, "sha256", digest) ||
            !readField(file, "bytes", bytes) || !readField(file, "records", records))
            return Error{"index.json: files"};
        // Names come from disk: plain file names only, each once.
        if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == ".." ||
            !seen.insert(toLower(name)).second)
            return Error{"index.json: " + name};
        auto content = readFile(dataFolder(root) / toPath(name));
        if (!content) return Error{name + ": " + content.error().text};
        // A cheap size check before hashing.
        if (static_cast<long long>(content->size()) != bytes) return Error{name + ": size"};
        Sha256 hash;
        hash.update(*content);
        auto actual = hash.finish();
        if (!actual) return Error{name + ": " + actual.error().text};
        if (!equalFold(*actual, digest)) return Error{name + ": SHA-256"};
        // The length test comes first because the reads at offsets 12 and 16 need a full header.
        // The record count must match the header's unsigned number, which rules out a negative one
        // before the cast. The exact size then keeps every readI64 below in bounds.
        if (content->size() < kHeaderBytes || content->compare(0, 8, kMagic) != 0 ||
            readU32(*content, 12) != kBodies || readU32(*content, 16) != records ||
            content->size() != kHeaderBytes + static_cast<size_t>(records) * kRecordBytes)
            return Error{name + ": header"};
        for (long long i = 0; i < records; ++i) {
            const long long day = readI64(*content, kHeaderBytes + static_cast<size_t>(i) * kRecordBytes);
            // The first sample must fall on the start date. After that, with the previous sample
            // at day 100, days 101 to 132 pass, while 100 and 133 fail.
            const bool inStep = any ? day > expected && day - expected <= kStepDays : day == expected;
            if (!inStep) return Error{name + ": samples"};
            expected = day;
            any = true;
        }
        ++files;
    }
    // Also fails when every listed file holds zero records.
    if (!any || expected != dayNumber(*last)) return Error{"index.json: " + stop};
    return start + "|" + stop;
}

// Turns verifyData's result into a message and an exit code, both for --verify and after a write.
int verify(const fs::path& root, const Messages& messages, std::string& out, std::string& err) {
    int files = 0;
    auto checked = verifyData(root, files);
    if (!checked) {
        err += kcm::format(messages.damaged, {checked.error().text}) + "\n";
        return 1;
    }
    // verifyData joins the two dates with a bar; they are split here for the message.
    const size_t bar = checked->find('|');
    out += kcm::format(messages.verified, {std::to_string(files), checked->substr(0, bar), checked->substr(bar + 1)}) +
           "\n";
    return 0;
}

Status writeData(const fs::path& root, long long first, long long last, const std::string& start,
                 const std::string& stop, int& fileCount, long long& samples) {
    const fs::path folder = dataFolder(root);
    // The markers go first, so an interrupted run never leaves data that claims to be complete.
    (void)removeFile(root / "manifest.json");
    (void)removeFile(folder / "index.json");
    if (auto made = createDirectories(folder); !made) return made;

    Json files = Json::array();
    // Both ends of a block are inclusive, so the next block starts one day after this one ends and
    // no day is sampled twice.
    for (long long blockStart = first; blockStart <= last; blockStart += kBlockDays) {
        const long long blockEnd = std::min(last, blockStart + kBlockDays - 1);
        std::string records;
        uint32_t count = 0;
        for (long long day = blockStart; day <= blockEnd; day += kStepDays, ++count) appendSample(records, day);
        // The block's last day gets its own sample when the steps miss it. A full block spans
        // offsets 0 to 18261: steps reach 18240 with 571 samples, and the extra one makes 572.
        // Without this the data could end before the stop date, which verifyData refuses.
        if ((blockEnd - blockStart) % kStepDays != 0) {
            appendSample(records, blockEnd);
            ++count;
        }
        std::string content = kMagic;
        appendU32(content, 1);
        appendU32(content, kBodies);
        appendU32(content, count);
        content += records;
        // A full block from 2000-01-01 becomes "n16-20000101-20491230.bin". Block starts differ,
        // so names are unique, as verifyData demands.
        const std::string name = "n16-" + replaceAll(dateText(blockStart), "-", "") + "-" +
                                 replaceAll(dateText(blockEnd), "-", "") + ".bin";
        if (auto written = writeFile(folder / toPath(name), content); !written) return written;
        Sha256 hash;
        hash.update(content);
        Json entry = Json::object();
        entry["name"] = name;
        entry["first"] = dateText(blockStart);
        entry["last"] = dateText(blockEnd);
        entry["records"] = static_cast<long long>(count);
        entry["bytes"] = static_cast<long long>(content.size());
        auto finished = hash.finish();
        if (!finished) return finished.error();
        entry["sha256"] = *finished;
        files.push_back(std::move(entry));
        ++fileCount;
        samples += count;
    }
    Json index = Json::object();
    index["schema"] = 1;
    index["format"] = kFormat;
    index["bodies"] = kBodies;
    index["step_days"] = kStepDays;
    index["start"] = start;
    index["stop"] = stop;
    index["files"] = std::move(files);
    if (auto written = writeJSONAtomic(folder / "index.json", index); !written) return written;
    // Hashes the file as it lies on disk, since verifyData compares against those bytes.
    auto indexDigest = sha256File(folder / "index.json");
    if (!indexDigest) return indexDigest.error();

    Json n16 = Json::object();
    n16["index"] = "core-data/n16/index.json";
    n16["index_sha256"] = *indexDigest;
    n16["start"] = start;
    n16["stop"] = stop;
    Json manifest = Json::object();
    manifest["schema"] = 1;
    manifest["generator"] = "Kalestrin-N16-Generator";
    manifest["n16"] = std::move(n16);
    // Written last: from here on the folder counts as complete.
    return writeJSONAtomic(root / "manifest.json", manifest);
}

}  // namespace

// Falls back to English when the program's own path cannot be found.
std::string generatorLanguage() {
    auto program = programPath();
    return program && pathExists(program->parent_path() / "LIESMICH.txt") ? "de" : "en";
}

int runGenerator(const std::vector<std::string>& arguments, const std::string& language, std::string& out,
                 std::string& err) {
    // Any language other than "de" gets English.
    const Messages& messages = language == "de" ? kGerman : kEnglish;
    const auto options = parseOptions(arguments);
    if (!options) {
        err += std::string(messages.usage) + "\n";
        return 2;
    }
    auto root = absolutePath(toPath(options->output));
    if (!root) {
        err += kcm::format(messages.failed, {root.error().text}) + "\n";
        return 1;
    }
    if (options->verify) return verify(*root, messages, out, err);

    const auto start = parseDate(options->start);
    const auto stop = parseDate(options->stop);
    if (!start || !stop) {
        err += kcm::format(messages.badDate, {!start ? options->start : options->stop}) + "\n";
        return 2;
    }
    // Equal dates are refused too, so a run covers at least two days.
    if (!(*start < *stop)) {
        err += std::string(messages.order) + "\n";
        return 2;
    }
    int fileCount = 0;
    long long samples = 0;
    if (auto written = writeData(*root, dayNumber(*start), dayNumber(*stop), options->start, options->stop, fileCount,
                                 samples);
        !written) {
        err += kcm::format(messages.failed, {written.error().text}) + "\n";
        return 1;
    }
    out += kcm::format(messages.written, {options->start, options->stop, std::to_string(fileCount),
                                          std::to_string(samples)}) +
           "\n";
    // Reads everything back, so a successful write still returns 1 if the data on disk does not
    // check out.
    return verify(*root, messages, out, err);
}

}  // namespace kcm::n16gen
