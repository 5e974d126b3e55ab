// Package and data archives: from the cache when the digest matches, else from the offline
// folder or over HTTPS; accepted only with the catalogue's SHA-256.
#pragma once

#include <string>

#include "app/app.h"
#include "catalogue/manifest.h"
#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

struct ArtifactSource {
    std::string source;  // a file path (offline) or an absolute https URL
    bool offline = false;
};

Result<ArtifactSource> artifactSource(const App& app, const DownloadArtifact& artifact);
// The verified file's path in the cache (cache/<cacheName>).
Result<fs::path> obtainArtifact(const App& app, const std::string& cacheName, const DownloadArtifact& artifact);
Status copyFile(const fs::path& source, const fs::path& destination);

}  // namespace kcm
