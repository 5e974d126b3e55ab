#include <sys/stat.h>

#include "app/data_migration.h"

namespace kcm {

bool isLinkEntry(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<PhysicalIdentity> physicalIdentity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return PhysicalIdentity{static_cast<uint64_t>(info.st_dev), 0, static_cast<uint64_t>(info.st_ino)};
}

// The developer data root and its backup drive exist only on Windows.
std::optional<fs::path> migrationBackupDrive() { return std::nullopt; }

}  // namespace kcm
