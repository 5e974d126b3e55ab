// The shared planet data: one verified archive whose planets folder becomes core-data/planets.
#include "app/operations.h"
#include "install/artifact.h"
#include "install/extract.h"
#include "install/install.h"

namespace kcm {

OperationResult InstallPlanets(App& app) {
    auto failure = [](const Error& error) { return OperationResult{false, error.text, ""}; };
    auto archive = obtainArtifact(app, "planet-data.zip", app.Manifest.Data.Planets);
    if (!archive) return failure(archive.error());

    const fs::path root = app.rootPath();
    auto stagingFolder = newStagingFolder(root, "planets");
    if (!stagingFolder) return failure(stagingFolder.error());
    const fs::path staging = *stagingFolder;
    if (auto extracted = safeExtract(archive->file, staging); !extracted) {
        (void)removeTree(staging);
        return failure(extracted.error());
    }
    const fs::path unpacked = staging / "planets";
    if (!isRegularFile(unpacked / "index.json")) {
        (void)removeTree(staging);
        return failure(Error{"Planetendaten enthalten keinen gültigen Index."});
    }

    const fs::path data = root / "core-data";
    const fs::path target = data / "planets";
    const fs::path previous = data / "planets.previous";
    if (auto created = createDirectories(data); !created) return failure(created.error());
    if (auto removed = removeManaged(previous, root); !removed) return failure(removed.error());
    if (pathExists(target)) {
        if (auto kept = renameFolderWithRetry(target, previous); !kept) return failure(kept.error());
    }
    if (auto activated = renameFolderWithRetry(unpacked, target); !activated) {
        (void)renameFolderWithRetry(previous, target);
        return failure(activated.error());
    }
    (void)removeTree(staging);
    return {true, "Die gemeinsamen Planetendaten wurden installiert.", pathText(target)};
}

}  // namespace kcm
