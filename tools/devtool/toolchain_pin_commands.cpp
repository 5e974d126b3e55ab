// pin-toolchains: records the size and SHA-256 of every toolchain download that is not yet
// pinned, from an offline mirror folder or by downloading the file once from its official
// location. Nothing else writes digests into the data file.
#include "context/context.h"
#include "base/text.h"
#include "devtool.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/https.h"
#include "platform/json_file.h"

namespace kcm::devtool {
namespace {

struct Measured {
    std::int64_t bytes = 0;
    std::string sha256;
};

Result<Measured> measureFile(const fs::path& file) {
    std::error_code code;
    const auto size = fs::file_size(file, code);
    if (code) return Error{errorText(code)};
    Result<std::string> digest = sha256File(file);
    if (!digest) return digest.error();
    return Measured{static_cast<std::int64_t>(size), *digest};
}

// Streams the body through the digest without keeping it.
Result<Measured> measureDownload(const std::string& url) {
    HttpsRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "Kalestrin-Core-Manager/" + programVersion()}};
    request.timeout = std::chrono::hours(2);
    Sha256 digest;
    Measured measured;
    Result<HttpsResponse> response = httpsGet(request, [&](std::string_view piece) {
        digest.update(piece);
        measured.bytes += static_cast<std::int64_t>(piece.size());
        return true;
    }, [](const HttpsResponse& reply) { return reply.status == 200; });
    if (!response) return wrap("Download fehlgeschlagen: %w", response.error());
    if (response->status != 200) return Error{"Download meldet HTTP " + response->statusLine};
    if (measured.bytes < 1) return Error{"leere Datei"};
    auto finished = digest.finish();
    if (!finished) return finished.error();
    measured.sha256 = std::move(finished.value());
    return measured;
}

bool hasVersion(const std::string& segment) {
    // A dotted number ("1.2") or a build number of four or more digits ("20260611"); shorter
    // digit runs are parts of names such as "x86_64" or "B4J".
    size_t run = 0;
    for (size_t i = 0; i < segment.size(); ++i) {
        const bool digit = segment[i] >= '0' && segment[i] <= '9';
        if (digit) {
            if (++run >= 4) return true;
            continue;
        }
        if (segment[i] == '.' && run > 0 && i + 1 < segment.size() && segment[i + 1] >= '0' && segment[i + 1] <= '9')
            return true;
        run = 0;
    }
    return false;
}

// Whether the URL names a release that moves on when the vendor publishes the next one: a
// "latest" folder, a file called "latest" or "stable", or no version anywhere in its path. A pin on
// such a location breaks, or worse, the next file served there is refused only at installation.
bool namesMovingRelease(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos) return true;
    std::string path = url.substr(start + 1);
    if (const size_t query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);
    const std::vector<std::string> segments = split(toLower(path), "/");
    if (segments.empty()) return true;
    bool versioned = false;
    for (const std::string& segment : segments) {
        if (contains(segment, "latest")) return true;
        versioned = versioned || hasVersion(segment);
    }
    return contains(segments.back(), "stable") || !versioned;
}

int usage() {
    writeErr("usage: kcm-devtool pin-toolchains DATAFILE [--mirror FOLDER] [--offline]\n"
             "  pins every artifact of DATAFILE (assets/toolchain-artifacts.json) whose sha256 and bytes\n"
             "  are null: from FOLDER/<name> when present, else by downloading its url (not with --offline);\n"
             "  a url that names a moving release (latest, stable, no version) is refused\n");
    return 2;
}

const Register pinToolchains("pin-toolchains", [](const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usage();
    const fs::path dataFile = toPath(arguments[0]);
    std::string mirror;
    bool offline = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--mirror" && i + 1 < arguments.size()) mirror = arguments[++i];
        else if (arguments[i] == "--offline") offline = true;
        else return usage();
    }
    Result<Json> document = readJSON(dataFile);
    if (!document || !document->contains("artifacts") || !(*document)["artifacts"].is_array()) {
        writeErr("kein gültiges Datendokument: " + pathText(dataFile) + "\n");
        return 1;
    }
    int failures = 0;
    for (Json& entry : (*document)["artifacts"]) {
        const std::string name = entry.value("name", "");
        if (!entry["sha256"].is_null() || !entry["bytes"].is_null()) continue;
        const std::string url = entry.value("url", "");
        if (namesMovingRelease(url)) {
            writeErr(name + ": nicht angeheftet, " + url +
                     " nennt eine wandernde Version (latest, stable oder keine Versionsnummer); zuerst die "
                     "versionierte Adresse des Herstellers eintragen\n");
            ++failures;
            continue;
        }
        Result<Measured> measured = Error{"nicht im Spiegelordner"};
        const fs::path local = mirror.empty() ? fs::path() : toPath(mirror) / toPath(name);
        if (!mirror.empty() && isRegularFile(local)) {
            measured = measureFile(local);
        } else if (!offline) {
            measured = measureDownload(url);
        }
        if (!measured) {
            writeErr(name + ": " + measured.error().text + "\n");
            ++failures;
            continue;
        }
        entry["sha256"] = measured->sha256;
        entry["bytes"] = measured->bytes;
        writeOut("pinned " + name + " " + std::to_string(measured->bytes) + " " + measured->sha256 + "\n");
    }
    if (Status written = writeJSONAtomic(dataFile, *document); !written) {
        writeErr(written.error().text + "\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
});

}  // namespace
}  // namespace kcm::devtool
