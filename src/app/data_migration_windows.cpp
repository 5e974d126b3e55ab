#include "app/data_migration.h"
#include "platform/windows_api.h"

namespace kcm {

// Junctions and other reparse points are links too, though std::filesystem may call them folders.
bool isLinkEntry(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<fs::path> migrationBackupDrive() { return fs::path(L"N:\\"); }

}  // namespace kcm
