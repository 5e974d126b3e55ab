/*
 * Turns a catalogue entry into a checked file in the cache folder. obtainArtifact drives the work:
 * it tries the cached file, asks artifactSource where to fetch from, and fills a temporary file
 * through copyFile or download. The temporary file is hashed and then renamed to the cache name,
 * so bytes with a wrong digest never get that name. download streams the body through BufferedFile
 * and reports errors from the network and from the disk as one Status.
 */
#include "install/artifact.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/digest.h"
#include "platform/https.h"
#include "platform/text.h"
#include "platform/url.h"

namespace kcm {
namespace {

// Slack above the catalogue size before a download is cut; the digest, not this limit, decides
// whether the file is accepted.
constexpr long long kOverLimit = 1024 * 1024;
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr auto kDownloadDeadline = std::chrono::minutes(45);

// Collects body pieces and writes them in large blocks.
class BufferedFile {
public:
    explicit BufferedFile(File file) : file_(std::move(file)) { buffer_.reserve(kWriteBuffer); }

    // Keeps byte order: whatever is buffered goes out before a piece that no longer fits, and a
    // piece of a full block or more then skips the buffer. With 1,000,000 bytes buffered, a piece
    // of 100,000 exceeds 1,048,576, so the buffer is flushed first and the piece starts a new one.
    Status write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kWriteBuffer) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        if (bytes.size() >= kWriteBuffer) return file_.write(bytes);
        buffer_.append(bytes);
        return {};
    }

    // Empties the buffer even when the write fails, so a failed block is not written again.
    Status flush() {
        Status written = file_.write(buffer_);
        buffer_.clear();
        return written;
    }

    // Does not flush; the caller must call flush first or the buffered tail is lost.
    Status close() { return file_.close(); }

private:
    File file_;
    std::string buffer_;
};

// Fetches url into temporary; the body is cut after limit bytes.
Status download(const std::string& url, const fs::path& temporary, long long limit) {
    HttpsRequest request;
    request.url = url;
    request.timeout = kDownloadDeadline;
    request.maxRedirects = 10;

    // Stays empty until check has seen status 200, so an error page neither creates nor fills the
    // temporary file.
    std::optional<BufferedFile> file;
    std::optional<Error> fileError;
    long long written = 0;
    bool cut = false;

    const ResponseCheck check = [&](const HttpsResponse& response) {
        if (response.status != 200) return false;
        auto created = File::create(temporary, false);
        if (!created) {
            fileError = created.error();
            return false;
        }
        file.emplace(std::move(*created));
        return true;
    };
    const BodySink sink = [&](std::string_view piece) {
        // With limit 10 and 8 bytes written, a piece of 5 is shortened to 2 and the transfer
        // stops. A piece that fits exactly is not over; the next non-empty one is.
        const long long room = limit - written;
        const bool over = static_cast<long long>(piece.size()) > room;
        if (over) piece = piece.substr(0, static_cast<size_t>(std::max(0LL, room)));
        if (auto stored = file->write(piece); !stored) {
            fileError = stored.error();
            return false;
        }
        written += static_cast<long long>(piece.size());
        if (over) {
            cut = true;
            return false;
        }
        return true;
    };

    auto response = httpsGet(request, sink, check);
    Status copied;
    // A disk error comes first, because the sink or check that met it also stopped the request. A
    // cut is not an error here: the shortened file goes on to the digest check in obtainArtifact.
    if (fileError) {
        copied = *fileError;
    } else if (!response && !cut) {
        copied = wrap("Download fehlgeschlagen: %w", response.error());
    } else if (response && response->status != 200) {
        return Error{"Download meldet HTTP " + response->statusLine};
    }
    if (!file) return copied;
    if (copied) copied = file->flush();
    // Closes the file even after a failed copy, and reports the close error only if nothing failed
    // earlier.
    Status closed = file->close();
    if (!copied) return copied;
    return closed;
}

}  // namespace

Result<ArtifactSource> artifactSource(const App& app, const DownloadArtifact& artifact) {
    // A set SourceRoot decides alone: a file missing there is an error, with no fallback to the
    // network.
    if (!app.SourceRoot.empty()) {
        const fs::path path = joinSlashPath(toPath(app.SourceRoot), artifact.URL);
        std::error_code code;
        if (!fs::exists(path, code)) return Error{"Offline-Datei fehlt: " + pathText(path)};
        return ArtifactSource{pathText(path), true};
    }
    auto base = parseUrl(app.Manifest.PublicBaseURL);
    if (!base) return base.error();
    auto reference = parseUrl(artifact.URL);
    if (!reference) return reference.error();
    const Url target = resolveReference(*base, *reference);
    // Tested after resolving, since an absolute reference replaces the scheme of the base URL.
    if (target.scheme != "https") return Error{"Online-Downloads müssen HTTPS verwenden"};
    return ArtifactSource{target.text(), false};
}

Result<fs::path> obtainArtifact(const App& app, const std::string& cacheName, const DownloadArtifact& artifact) {
    const fs::path cache = app.rootPath() / "cache";
    if (auto created = createDirectories(cache); !created) return created.error();
    const fs::path target = cache / toPath(cacheName);
    // A match returns without touching the source. A missing, unreadable or differing file falls
    // through and is fetched anew.
    if (auto digest = sha256File(target); digest && equalFold(*digest, artifact.SHA256)) return target;
    if (auto removed = removeFile(target); !removed) return removed.error();

    auto source = artifactSource(app, artifact);
    if (!source) return source.error();

    fs::path temporary = target;
    temporary += ".download";
    // Clears what an interrupted or failed earlier run may have left under the temporary name.
    if (auto removed = removeFile(temporary); !removed) return removed.error();

    if (source->offline) {
        if (auto copied = copyFile(toPath(source->source), temporary); !copied) return copied.error();
    } else {
        // A negative size counts as 0. For Bytes 5,000,000 the limit is 6,048,576.
        const long long limit = std::max(0LL, artifact.Bytes) + kOverLimit;
        if (auto fetched = download(source->source, temporary, limit); !fetched) return fetched.error();
    }

    auto digest = sha256File(temporary);
    if (!digest) return digest.error();
    if (!equalFold(*digest, artifact.SHA256)) {
        (void)removeFile(temporary);
        return Error{"SHA-256 stimmt nicht: erwartet " + artifact.SHA256 + ", erhalten " + *digest};
    }
    if (auto renamed = renamePath(temporary, target); !renamed) return renamed.error();
    return target;
}

// Copies in blocks until a read returns 0 bytes. The first error wins over a later close error,
// and a partial destination is left for the caller to deal with.
Status copyFile(const fs::path& source, const fs::path& destination) {
    auto input = File::openRead(source);
    if (!input) return input.error();
    auto output = File::create(destination, false);
    if (!output) return output.error();
    Status copied;
    std::vector<char> buffer(kWriteBuffer);
    for (;;) {
        auto count = input->read(buffer.data(), buffer.size());
        if (!count) {
            copied = count.error();
            break;
        }
        if (*count == 0) break;
        if (copied = output->write(std::string_view(buffer.data(), *count)); !copied) break;
    }
    Status closed = output->close();
    (void)input->close();
    if (!copied) return copied;
    return closed;
}

}  // namespace kcm
