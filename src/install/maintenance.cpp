// Uninstall, rollback and verify of an installed package.
#include "context/context.h"
#include "install/install.h"
#include "install/rows.h"
#include "staging/activation.h"
#include "staging/extract.h"

namespace kcm {

namespace {
OperationResult failure(std::string message) { return {false, std::move(message), ""}; }

std::vector<std::string> requiredEntries(const Package& package, const std::string& locale) {
    std::vector<std::string> required = package.Required;
    if (auto byLocale = package.RequiredByLoc.find(locale); byLocale != package.RequiredByLoc.end()) {
        required.insert(required.end(), byLocale->second.begin(), byLocale->second.end());
    }
    return required;
}

// An installation folder that could be activated: a readable record and every required entry
// for the record's language.
Status checkComplete(const Package& package, const fs::path& folder) {
    auto record = readInstalledRecord(folder / "installed.json");
    if (!record) return Error{"installed.json fehlt oder ist unlesbar"};
    return verifyEntries(folder, requiredEntries(package, record->Locale));
}

// The package's folder and its slots, which uninstall and rollback change.
Status guardPackageFolders(const fs::path& root, const Package& package) {
    const std::string folder = "cores/" + package.ID;
    return guardManagedFolders(root, {".staging", folder + "/current", folder + "/previous", folder + "/rollback-new"});
}
}  // namespace

OperationResult Uninstall(const App& app, const std::string& language) {
    auto package = findPackage(language, app.Manifest);
    if (!package) return failure(package.error().text);
    const fs::path root = app.rootPath();
    if (auto real = guardPackageFolders(root, *package); !real) return failure(real.error().text);
    if (auto removed = discardManaged(root / "cores" / toPath(package->ID), root); !removed) {
        return failure(removed.error().text);
    }
    return {true, package->Language + " wurde aus dem verwalteten Ordner entfernt.", ""};
}

OperationResult Rollback(const App& app, const std::string& language) {
    auto package = findPackage(language, app.Manifest);
    if (!package) return failure(package.error().text);
    const fs::path root = app.rootPath();
    const fs::path folder = root / "cores" / toPath(package->ID);
    const fs::path current = folder / "current";
    const fs::path previous = folder / "previous";
    const fs::path parked = folder / "rollback-new";
    if (auto real = guardPackageFolders(root, *package); !real) return failure(real.error().text);

    // A rollback interrupted between its moves left rollback-new behind. It is finished first, so
    // no installation is lost: without current it is the active one and goes back; without
    // previous the swap had happened and it becomes previous; beside both it is stale.
    if (pathExists(parked)) {
        Status settled = !pathExists(current)    ? renameFolderWithRetry(parked, current)
                         : !pathExists(previous) ? renameFolderWithRetry(parked, previous)
                                                 : discardManaged(parked, root);
        if (!settled) return failure(settled.error().text);
    }
    if (!pathExists(previous)) return failure("Keine vorige Installation ist vorhanden.");
    if (auto whole = checkComplete(*package, previous); !whole) {
        return failure("Die vorige Installation ist unvollständig und wird nicht aktiviert: " + whole.error().text);
    }
    if (pathExists(current)) {
        if (auto moved = renameFolderWithRetry(current, parked); !moved) return failure(moved.error().text);
    }
    if (auto moved = renameFolderWithRetry(previous, current); !moved) {
        (void)renameFolderWithRetry(parked, current);
        return failure(moved.error().text);
    }
    (void)renameFolderWithRetry(parked, previous);
    return {true, "Die vorige Installation wurde wieder aktiviert.", ""};
}

OperationResult verifyInstalled(const App& app, const std::string& language) {
    auto package = findPackage(language, app.Manifest);
    if (!package) return failure(package.error().text);
    const fs::path current = app.rootPath() / "cores" / toPath(package->ID) / "current";
    // Only reported: verify changes nothing.
    if (auto real = guardManagedFolders(app.rootPath(), {"cores/" + package->ID + "/current"}); !real)
        return failure(real.error().text);
    auto [record, ok] = installed(app, package->ID);
    if (!ok) {
        const std::string problem = recordProblem(current);
        if (problem.empty()) return failure("Dieses Paket ist nicht installiert.");
        return {false, problem,
                "Bitte das Paket neu installieren oder mit rollback die vorige Installation aktivieren."};
    }
    if (auto present = verifyEntries(current, requiredEntries(*package, record.Locale)); !present)
        return failure(present.error().text);
    return {true, "Installierte Paketstruktur ist vollständig.",
            "Freigabe-Hash: " + record.PackageSHA256 + "\n" + record.TargetCheck};
}

}  // namespace kcm
