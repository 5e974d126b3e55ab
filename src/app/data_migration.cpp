#include "app/data_migration.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/digest.h"
#include "platform/system.h"
#include "platform/text.h"

namespace kcm {

namespace {

constexpr const char* kIdentityFile = "installation-id.txt";

Error fsError(const std::error_code& code) { return Error{errorText(code)}; }

fs::path withSuffix(const fs::path& path, const std::string& suffix) { return toPath(pathText(path) + suffix); }

// The entries of a folder sorted by their names' bytes, as a lexical walk visits them.
Result<std::vector<fs::path>> sortedEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) return fsError(code);
    for (const fs::directory_iterator end; it != end; it.increment(code)) {
        entries.push_back(it->path());
    }
    if (code) return fsError(code);
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return pathText(a.filename()) < pathText(b.filename());
    });
    return entries;
}

// Creates a folder that the copy mirrors; a new folder takes the source's permission bits, kept
// writable for its owner so that its content can still be copied in.
Status createMirroredFolder(const fs::path& target, fs::perms permissions) {
    if (isDirectory(target)) return {};
    if (auto made = createDirectories(target); !made) return made;
    std::error_code code;
    fs::permissions(target, permissions | fs::perms::owner_all, fs::perm_options::replace, code);
    if (code) return fsError(code);
    return {};
}

Status copyFileEntry(const fs::path& source, const fs::path& target, const std::string& stamp) {
    std::error_code code;
    const fs::file_status existing = fs::symlink_status(target, code);
    if (code && code != std::errc::no_such_file_or_directory) return fsError(code);
    if (!code && fs::is_regular_file(existing) && !isLinkEntry(target)) {
        auto same = sameFileContent(source, target);
        if (!same) return same.error();
        if (*same) return {};
        const fs::file_time_type targetTime = fs::last_write_time(target, code);
        if (code) return wrap("vorhandene Zieldatei konnte nicht erhalten werden: %w", fsError(code));
        if (auto kept = copyFileVerified(target, withSuffix(target, ".pre-migration-" + stamp), existing.permissions(),
                                         targetTime);
            !kept) {
            return wrap("vorhandene Zieldatei konnte nicht erhalten werden: %w", kept.error());
        }
    }
    const fs::file_status info = fs::symlink_status(source, code);
    if (code) return fsError(code);
    const fs::file_time_type sourceTime = fs::last_write_time(source, code);
    if (code) return fsError(code);
    return copyFileVerified(source, target, info.permissions(), sourceTime);
}

// Copies the folder's entries; skipIdentityFile and excluded apply to this level only.
Status copyTreeEntries(const fs::path& folder, const fs::path& targetFolder, bool skipIdentityFile,
                       const std::string& excluded, const std::string& stamp) {
    auto entries = sortedEntries(folder);
    if (!entries) return entries.error();
    for (const fs::path& entry : *entries) {
        const std::string name = pathText(entry.filename());
        if (skipIdentityFile && equalFold(name, kIdentityFile)) continue;
        if (!excluded.empty() && equalFold(name, excluded)) continue;
        const fs::path target = targetFolder / entry.filename();
        std::error_code code;
        const fs::file_status info = fs::symlink_status(entry, code);
        if (code) return fsError(code);
        if (fs::is_symlink(info) || isLinkEntry(entry))
            return Error{format("Verknüpfung wird nicht migriert: %s", {pathText(entry)})};
        if (fs::is_directory(info)) {
            if (auto made = createMirroredFolder(target, info.permissions()); !made) return made;
            if (auto copied = copyTreeEntries(entry, target, false, "", stamp); !copied) return copied;
        } else if (fs::is_regular_file(info)) {
            if (auto copied = copyFileEntry(entry, target, stamp); !copied) return copied;
        } else {
            return Error{format("Nicht unterstützter Dateityp: %s", {pathText(entry)})};
        }
    }
    return {};
}

// Copies the open source into the temporary file; the copy's error wins over the close's.
Status fillCopy(File& source, const fs::path& temporary) {
    auto out = File::create(temporary, false);
    if (!out) return out.error();
    std::vector<char> buffer(1 << 16);
    Status copied;
    for (;;) {
        auto count = source.read(buffer.data(), buffer.size());
        if (!count) {
            copied = count.error();
            break;
        }
        if (*count == 0) break;
        if (copied = out->write(std::string_view(buffer.data(), *count)); !copied) break;
    }
    Status closed = out->close();
    if (!copied) return copied;
    return closed;
}

// When the data root lies inside the legacy folder, the name of the legacy entry that holds it:
// that entry is the data root's own, and moving it would copy the root into itself.
std::string entryHoldingRoot(const fs::path& legacy, const fs::path& root) {
    const std::string folder = toLower(pathText(cleanPath(legacy)));
    const std::string inner = pathText(cleanPath(root));
    const std::string separator = pathText(fs::path("a") / "b").substr(1, 1);
    const std::string prefix = endsWith(folder, separator) ? folder : folder + separator;
    if (inner.size() <= prefix.size() || toLower(inner.substr(0, prefix.size())) != prefix) return "";
    const std::string rest = inner.substr(prefix.size());
    return rest.substr(0, rest.find(separator));
}

}  // namespace

std::string migrationStamp(SystemTime time) {
    const LocalTime local = toLocalTime(time);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    long long fraction = nanos % 1000000000;
    if (fraction < 0) fraction += 1000000000;
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d.%09lld", local.year, local.month, local.day,
                  local.hour, local.minute, local.second, fraction);
    return text;
}

Result<fs::path> migrationBackupRoot(const fs::path& root, const std::string& stamp,
                                     const std::optional<fs::path>& developer, const std::optional<fs::path>& drive) {
    if (!developer) return fs::path();
    const fs::path developerRoot = *developer / "work" / "KalestrinCoreManager";
    if (!equalFold(pathText(cleanPath(root)), pathText(cleanPath(developerRoot)))) return fs::path();
    if (!drive || !isDirectory(*drive)) return Error{"N: fehlt; die vorhandenen Core-Manager-Daten wurden nicht verändert"};
    return *drive / "installer-backups" / "Kalestrin Core Manager" / toPath("legacy-data-" + stamp);
}

Result<fs::path> platformMigrationBackupRoot(const fs::path& root, const std::string& stamp) {
    return migrationBackupRoot(root, stamp, developerFolder(), migrationBackupDrive());
}

Status copyTreeVerified(const fs::path& source, const fs::path& target, bool skipIdentityFile,
                        const std::string& stamp) {
    if (auto made = createDirectories(target); !made) return made;
    return copyTreeEntries(source, target, skipIdentityFile, "", stamp);
}

Status copyFileVerified(const fs::path& source, const fs::path& target, fs::perms permissions,
                        fs::file_time_type time) {
    if (auto made = createDirectories(target.parent_path()); !made) return made;
    auto in = File::openRead(source);
    if (!in) return in.error();
    const fs::path temporary = withSuffix(target, ".migration-copy");
    std::error_code ignored;
    auto discard = [&](Status error) {
        fs::remove(temporary, ignored);
        return error;
    };
    if (auto filled = fillCopy(*in, temporary); !filled) return discard(filled);

    std::error_code code;
    fs::last_write_time(temporary, time, code);
    if (code) return discard(fsError(code));
    fs::permissions(temporary, permissions, fs::perm_options::replace, code);
    if (code) return discard(fsError(code));

    (void)fs::symlink_status(target, code);
    if (!code) {
        // Only the file itself (or an empty folder) goes; a folder with content makes this fail.
        fs::remove(target, code);
        if (code) return discard(fsError(code));
    } else if (code != std::errc::no_such_file_or_directory) {
        return discard(fsError(code));
    }
    if (auto renamed = renamePath(temporary, target); !renamed) return discard(renamed);

    auto same = sameFileContent(source, target);
    if (!same || !*same) return Error{format("Kopie konnte nicht verifiziert werden: %s", {pathText(source)})};
    return {};
}

Result<bool> sameFileContent(const fs::path& a, const fs::path& b) {
    std::error_code code;
    const auto sizeA = fs::file_size(a, code);
    if (code) return fsError(code);
    const auto sizeB = fs::file_size(b, code);
    if (code) return fsError(code);
    if (sizeA != sizeB) return false;
    auto digestA = sha256File(a);
    if (!digestA) return digestA.error();
    auto digestB = sha256File(b);
    if (!digestB) return false;
    return *digestA == *digestB;
}

Status migrateLegacyData(const fs::path& legacy, const fs::path& root) {
    if (equalFold(pathText(cleanPath(legacy)), pathText(cleanPath(root)))) return {};

    std::error_code code;
    fs::directory_iterator it(legacy, code);
    if (code == std::errc::no_such_file_or_directory) return {};
    if (code) return fsError(code);
    const std::string excluded = entryHoldingRoot(legacy, root);
    std::vector<fs::path> moved;
    for (const fs::directory_iterator end; it != end; it.increment(code)) {
        const std::string name = pathText(it->path().filename());
        if (equalFold(name, kIdentityFile) || (!excluded.empty() && equalFold(name, excluded))) continue;
        moved.push_back(it->path());
    }
    if (code) return fsError(code);
    if (moved.empty()) return {};

    const std::string stamp = migrationStamp(std::chrono::system_clock::now());
    auto backup = platformMigrationBackupRoot(root, stamp);
    if (!backup) return backup.error();
    if (!backup->empty()) {
        if (auto made = createDirectories(*backup); !made)
            return wrap("Sicherung vor Datenmigration fehlgeschlagen: %w", made.error());
        if (auto saved = copyTreeEntries(legacy, *backup, false, excluded, stamp); !saved)
            return wrap("Sicherung vor Datenmigration fehlgeschlagen: %w", saved.error());
    }
    if (auto made = createDirectories(root); !made) return wrap("Datenmigration fehlgeschlagen: %w", made.error());
    if (auto copied = copyTreeEntries(legacy, root, true, excluded, stamp); !copied)
        return wrap("Datenmigration fehlgeschlagen: %w", copied.error());

    std::stable_sort(moved.begin(), moved.end(), [](const fs::path& a, const fs::path& b) {
        return pathText(a).size() > pathText(b).size();
    });
    for (const fs::path& entry : moved) {
        if (auto removed = removeTree(entry); !removed)
            return wrap("migrierte Quelldaten konnten nicht entfernt werden: %w", removed.error());
    }
    return {};
}

}  // namespace kcm
