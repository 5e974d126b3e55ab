#include <sys/stat.h>

#include "app/data_migration.h"

namespace kcm {

bool isLinkEntry(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The developer data root and its backup drive exist only on Windows.
std::optional<fs::path> migrationBackupDrive() { return std::nullopt; }

}  // namespace kcm
