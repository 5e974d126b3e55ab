#include "staging/artifact.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/digest.h"
#include "platform/https.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/url.h"

namespace kcm {
namespace {

constexpr long long kOverLimit = 1024 * 1024;
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr auto kDownloadDeadline = std::chrono::minutes(45);

// Collects body pieces and writes them in large blocks.
class BufferedFile {
public:
    explicit BufferedFile(File& file) : file_(file) { buffer_.reserve(kWriteBuffer); }

    Status write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kWriteBuffer) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        if (bytes.size() >= kWriteBuffer) return file_.write(bytes);
        buffer_.append(bytes);
        return {};
    }

    Status flush() {
        Status written = file_.write(buffer_);
        buffer_.clear();
        return written;
    }

private:
    File& file_;
    std::string buffer_;
};

// "Download name.zip" with the last element of the URL's path.
std::string downloadLabel(const std::string& url) {
    auto parsed = parseUrl(url);
    std::string path = parsed ? parsed->path : url;
    if (const size_t slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
    return path.empty() ? "Download" : "Download " + path;
}

}  // namespace

Result<long long> downloadInto(const HttpsRequest& request, File& file, long long limit, long long expectedBytes,
                               const HttpsGet& get) {
    const InterruptibleWait interruptible;
    ProgressStep progress = ProgressStep::bytes(downloadLabel(request.url), expectedBytes);
    BufferedFile buffered(file);
    std::optional<Error> fileError;
    long long written = 0;
    bool cut = false;

    const ResponseCheck check = [&](const HttpsResponse& response) {
        if (response.contentLength >= 0) progress.setTotal(response.contentLength);
        return response.status == 200;
    };
    const BodySink sink = [&](std::string_view piece) {
        if (interruptRequested()) return false;
        const long long room = limit - written;
        const bool over = static_cast<long long>(piece.size()) > room;
        if (over) piece = piece.substr(0, static_cast<size_t>(std::max(0LL, room)));
        if (auto stored = buffered.write(piece); !stored) {
            fileError = stored.error();
            return false;
        }
        written += static_cast<long long>(piece.size());
        progress.add(static_cast<long long>(piece.size()));
        if (over) {
            cut = true;
            return false;
        }
        return true;
    };

    auto response = get(request, sink, check);
    if (interruptRequested()) return interruptedError();
    if (fileError) return *fileError;
    if (!response && !cut) return wrap("Download fehlgeschlagen: %w", response.error());
    if (response && response->status != 200) return Error{"Download meldet HTTP " + response->statusLine};
    if (auto flushed = buffered.flush(); !flushed) return flushed.error();
    return written;
}

namespace {

// Fills a fresh download file from the offline source or the network and closes it.
Status fetchInto(const ArtifactSource& source, const DownloadArtifact& artifact, DownloadFile& temporary) {
    const InterruptibleWait interruptible;
    Status filled;
    if (source.offline) {
        const fs::path path = toPath(source.source);
        auto input = File::openRegular(path);
        if (!input) {
            if (input.error().text == notRegularFileText(path))
                return Error{"Offline-Datei ist keine reguläre Datei: " + source.source};
            return input.error();
        }
        filled = copyInto(*input, temporary.file);
    } else {
        HttpsRequest request;
        request.url = source.source;
        request.timeout = kDownloadDeadline;
        request.maxRedirects = 10;
        const long long limit = std::max(0LL, artifact.Bytes) + kOverLimit;
        auto received = downloadInto(request, temporary.file, limit, artifact.Bytes);
        if (!received) filled = received.error();
    }
    Status closed = temporary.file.close();
    if (!filled) return filled;
    if (interruptRequested()) return interruptedError();
    return closed;
}

}  // namespace

Result<ArtifactSource> artifactSource(const App& app, const DownloadArtifact& artifact) {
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
    if (target.scheme != "https") return Error{"Online-Downloads müssen HTTPS verwenden"};
    return ArtifactSource{target.text(), false};
}

Result<VerifiedFile> obtainArtifact(const App& app, const std::string& cacheName, const DownloadArtifact& artifact) {
    const fs::path cache = app.rootPath() / "cache";
    if (auto created = createDirectories(cache); !created) return created.error();
    const fs::path target = cache / toPath(cacheName);
    if (auto cached = openMatching(target, artifact.SHA256)) return VerifiedFile{target, std::move(*cached)};
    if (auto removed = removeFile(target); !removed) return removed.error();

    auto source = artifactSource(app, artifact);
    if (!source) return source.error();

    auto temporary = createDownloadFile(target);
    if (!temporary) return temporary.error();
    // The temporary file is this call's alone: whatever happens, it is gone or renamed at the end.
    auto fail = [&](Error error) -> Result<VerifiedFile> {
        (void)temporary->file.close();
        (void)removeFile(temporary->path);
        return error;
    };
    if (auto fetched = fetchInto(*source, artifact, *temporary); !fetched) return fail(fetched.error());

    // Hashed and later unpacked through this one handle.
    auto opened = File::openRegular(temporary->path);
    if (!opened) return fail(opened.error());
    File file = std::move(*opened);
    auto digest = sha256File(file);
    if (!digest) return fail(digest.error());
    if (!equalFold(*digest, artifact.SHA256)) {
        (void)file.close();
        return fail(Error{"SHA-256 stimmt nicht: erwartet " + artifact.SHA256 + ", erhalten " + *digest});
    }
    if (auto renamed = renamePath(temporary->path, target); !renamed) {
        (void)file.close();
        return fail(renamed.error());
    }
    return VerifiedFile{target, std::move(file)};
}

Status copyFile(const fs::path& source, const fs::path& destination) {
    const InterruptibleWait interruptible;
    auto input = File::openRegular(source);
    if (!input) return input.error();
    auto output = File::create(destination, false);
    if (!output) return output.error();
    Status copied = copyInto(*input, *output);
    Status closed = output->close();
    (void)input->close();
    if (!copied) return copied;
    return closed;
}

Result<DownloadFile> createDownloadFile(const fs::path& target) {
    auto suffix = randomHex(8);
    if (!suffix) return suffix.error();
    fs::path path = target;
    path += "." + *suffix + ".download";
    auto file = File::create(path, true);
    if (!file) return file.error();
    return DownloadFile{std::move(path), std::move(*file)};
}

std::optional<File> openMatching(const fs::path& path, const std::string& expected) {
    auto file = File::openRegular(path);
    if (!file) return std::nullopt;
    auto digest = sha256File(*file);
    if (!digest || !equalFold(*digest, expected)) return std::nullopt;
    return std::move(*file);
}

Status copyInto(File& input, File& output) {
    std::vector<char> buffer(kWriteBuffer);
    for (;;) {
        if (interruptRequested()) return interruptedError();
        auto count = input.read(buffer.data(), buffer.size());
        if (!count) return count.error();
        if (*count == 0) return {};
        if (auto written = output.write(std::string_view(buffer.data(), *count)); !written) return written;
    }
}

}  // namespace kcm
