// POSIX part of the executable search: readdir with the entry type, no well-known drive folders.
#include <dirent.h>
#include <sys/stat.h>

#include "toolchain/executable_search.h"

namespace kcm {

std::optional<fs::path> wellKnownFolderRoot() { return std::nullopt; }

char nativeSeparator() { return '/'; }

bool readFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        bool descend = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems leave the type out; lstat, so a link to a folder is not followed.
            struct stat info {};
            const std::string path = folder + "/" + name;
            descend = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back({name, descend});
    }
    ::closedir(dir);
    return true;
}

}  // namespace kcm
