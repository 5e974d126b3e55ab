#include "toolchain/downloads.h"

#include "base/path_style.h"
#include "base/text.h"
#include "platform/digest.h"
#include "platform/system.h"
#include "staging/activation.h"
#include "staging/artifact.h"

namespace kcm {

namespace {

constexpr std::chrono::seconds kDownloadLimit{7200};

fs::path withSuffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// The cached copy, opened and checked by size and digest through one handle.
bool cachedCopyIsValid(const fs::path& cachePath, const toolchainArtifact& artifact) {
    Result<File> file = File::openRegular(cachePath);
    if (!file) return false;
    Result<uint64_t> size = file->size();
    if (!size || *size != static_cast<uint64_t>(artifact.Bytes)) return false;
    Result<std::string> digest = sha256File(*file);
    return digest && equalFold(*digest, artifact.SHA256);
}

// Copies an offline candidate into the fresh download file and closes that.
Status copyOffline(const fs::path& candidate, DownloadFile& partial) {
    Result<File> input = File::openRegular(candidate);
    if (!input) {
        if (input.error().text == notRegularFileText(candidate))
            return Error{"Offline-Datei ist keine reguläre Datei: " + pathText(candidate)};
        return input.error();
    }
    Status copied = copyInto(*input, partial.file);
    Status closed = partial.file.close();
    if (!copied) return copied;
    return closed;
}

std::vector<fs::path> offlineFolders() {
    std::vector<fs::path> folders;
    const std::string value = trimSpace(getEnv("KALESTRIN_TOOLCHAIN_SOURCE_ROOT"));
    if (value.empty()) return folders;
    for (const std::string& part : split(value, std::string(1, pathListSeparator()))) {
        if (!trimSpace(part).empty()) folders.push_back(toPath(part));
    }
    return folders;
}

// Fills the fresh download file from the network and closes it; the caller removes it on failure.
Status download(const ToolchainHost& host, DownloadFile& partial, const toolchainArtifact& artifact) {
    HttpsRequest request;
    request.url = artifact.URL;
    request.headers = {{"User-Agent", "Kalestrin-Core-Manager/" + programVersion()}};
    request.timeout = kDownloadLimit;
    // At most Bytes + 1 bytes are kept: enough to tell a too long body from a correct one.
    Result<long long> received = downloadInto(request, partial.file, artifact.Bytes + 1, artifact.Bytes, host.get);
    Status closed = partial.file.close();
    if (!received) return received.error();
    if (!closed) return closed.error();
    if (*received != artifact.Bytes) {
        return formatError("Downloadgröße stimmt nicht: erwartet %d, erhalten %d",
                            {std::to_string(artifact.Bytes), std::to_string(*received)});
    }
    return {};
}

}  // namespace

Result<fs::path> toolchainCachePath(const App& app, const toolchainArtifact& artifact) {
    const std::string name = std::string(lastPathElement(artifact.Name, PathStyle::Windows));
    if (name.empty() || name == "." || name == "..") return Error{"ungültiger Toolchain-Dateiname: " + artifact.Name};
    const fs::path folder = app.rootPath() / "cache" / "toolchains";
    if (Status created = createDirectories(folder); !created) return created.error();
    return folder / toPath(name);
}

Result<std::string> artifactDigest(const fs::path& path) { return sha256File(path); }

Result<fs::path> obtainToolchainArtifact(const ToolchainSession& session, const toolchainArtifact& artifact) {
    if (!artifact.Pinned) {
        return Error{"Für die Toolchain-Datei " + std::string(lastPathElement(artifact.Name, PathStyle::Windows)) +
                     " sind Größe und SHA-256 noch nicht hinterlegt; sie wird ohne diese Prüfdaten weder "
                     "heruntergeladen noch verwendet."};
    }
    Result<fs::path> cachePath = toolchainCachePath(session.app, artifact);
    if (!cachePath) return cachePath;
    if (cachedCopyIsValid(*cachePath, artifact)) return cachePath;
    if (Status removed = removeFile(*cachePath); !removed) return removed.error();

    const std::string name = std::string(lastPathElement(artifact.Name, PathStyle::Windows));
    std::optional<fs::path> candidate;
    for (const fs::path& folder : offlineFolders()) {
        if (pathExists(folder / toPath(name))) {
            candidate = folder / toPath(name);
            break;
        }
    }
    Result<DownloadFile> partial = createDownloadFile(*cachePath);
    if (!partial) return partial.error();
    Status filled = candidate ? copyOffline(*candidate, *partial) : download(session.host, *partial, artifact);
    Result<fs::path> finished =
        filled ? finishToolchainDownload(partial->path, *cachePath, artifact) : Result<fs::path>(filled.error());
    // Renamed into the cache or of no further use.
    (void)partial->file.close();
    if (!finished) (void)removeFile(partial->path);
    return finished;
}

Result<fs::path> finishToolchainDownload(const fs::path& partial, const fs::path& cachePath,
                                         const toolchainArtifact& artifact) {
    Result<File> file = File::openRegular(partial);
    if (!file) return file.error();
    Result<uint64_t> size = file->size();
    if (!size) return size.error();
    if (*size != static_cast<uint64_t>(artifact.Bytes)) {
        return formatError("Dateigröße stimmt nicht: erwartet %d, erhalten %d",
                            {std::to_string(artifact.Bytes), std::to_string(*size)});
    }
    Result<std::string> digest = sha256File(*file);
    if (!digest) return digest.error();
    if (!equalFold(*digest, artifact.SHA256)) {
        return formatError("SHA-256 stimmt nicht: erwartet %s, erhalten %s", {artifact.SHA256, toUpper(*digest)});
    }
    if (Status renamed = renamePath(partial, cachePath); !renamed) return renamed.error();
    return cachePath;
}

Result<fs::path> toolchainDestination(const App& app, const Package& package, const std::string& sharedID) {
    const fs::path folder = cleanPath(app.rootPath() / "toolchains");
    const std::string shared = trimSpace(sharedID);
    const std::string name = shared.empty() ? package.ID : shared;
    const fs::path destination = cleanPath(folder / toPath(name));
    if (!isStrictlyInside(destination, folder)) return Error{"ungültiges Toolchain-Ziel"};
    for (const char* suffix : {"", ".stage", ".previous"}) {
        if (Status real = requireRealFolders(app.rootPath(), withSuffix(destination, suffix)); !real) return real.error();
    }
    if (Status created = createDirectories(folder); !created) return created.error();
    return destination;
}

Result<fs::path> prepareToolchainStage(const fs::path& destination) {
    const fs::path stage = withSuffix(destination, ".stage");
    if (Status removed = removeTree(stage); !removed) return removed.error();
    if (Status created = createDirectories(stage); !created) return created.error();
    return stage;
}

Status activateToolchainStage(const fs::path& stage, const fs::path& destination) {
    // The destination is toolchains/<name> below the data root.
    const fs::path root = destination.parent_path().parent_path();
    // A ".previous" left by an interrupted swap goes first; the swap itself keeps none.
    if (Status discarded = discardManaged(withSuffix(destination, ".previous"), root); !discarded) return discarded;
    if (std::optional<ActivationFailure> failure = activate(stage, destination, fs::path(), root)) return failure->error;
    return {};
}

std::string findProgram(const ToolchainHost& host, const std::string& program) {
    std::string found = host.searchPath(program);
    if (!found.empty()) return found;
    const std::vector<std::string> candidates = host.wellKnownCandidates(program);
    return candidates.empty() ? std::string() : candidates.front();
}

Error programFailure(const std::string& prefix, const CommandResult& result) {
    const std::string cause = result.status ? std::string() : result.status.error().text;
    return Error{prefix + ": " + cause + "\n" + shownOutput(result.output)};
}

}  // namespace kcm
