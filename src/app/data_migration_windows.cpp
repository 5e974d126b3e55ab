#include "app/data_migration.h"
#include "platform/windows_api.h"

namespace kcm {

// Junctions and other reparse points are links too, though std::filesystem may call them folders.
bool isLinkEntry(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<PhysicalIdentity> physicalIdentity(const fs::path& path) {
    // No access rights are asked for, so even a file that another process holds open can be
    // identified; backup semantics lets the call open folders.
    ScopedHandle handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
    return PhysicalIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<fs::path> migrationBackupDrive() { return fs::path(L"N:\\"); }

}  // namespace kcm
