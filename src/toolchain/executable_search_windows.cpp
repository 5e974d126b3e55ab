// Windows part of the executable search: FindFirstFileExW, reparse points not followed, the
// well-known folders on the system drive.
#include "platform/system.h"
#include "platform/text.h"
#include "platform/windows_api.h"
#include "toolchain/executable_search.h"

namespace kcm {

std::optional<fs::path> wellKnownFolderRoot() {
    std::string drive = trimSpace(getEnv("SystemDrive"));
    if (drive.empty()) drive = "C:";
    return toPath(drive + "\\");
}

char nativeSeparator() { return '\\'; }

bool readFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries) {
    std::wstring pattern = widen(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        // Symbolic links and junctions to folders are reparse points: never descended into.
        const bool folderEntry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back({narrow(name), folderEntry && !link});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

}  // namespace kcm
