// POSIX programs take their temporary folder from TMPDIR, and use /tmp when it is not set.
#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "platform/system.h"
#include "platform/text.h"

namespace kcm {

std::vector<TempFolderSetting> temporaryFolderSettings() {
    const std::string folder = trimSpace(getEnv("TMPDIR"));
    if (folder.empty()) return {{"Der temporäre Ordner", "/tmp"}};
    return {{"TMPDIR", folder}};
}

std::string temporaryFolderAdvice(const Error& cause) {
    // The file calls report the system's text for errno, possibly after a German sentence.
    for (int code : {ENOSPC, EDQUOT}) {
        if (cause.text.find(std::strerror(code)) != std::string::npos)
            return " Speicher freigeben und erneut versuchen.";
    }
    return "";
}

}  // namespace kcm
