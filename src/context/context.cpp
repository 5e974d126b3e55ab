#include "context/context.h"

#include "platform/text.h"

namespace kcm {

std::string programVersion() {
    const std::string version = trimSpace(KCM_VERSION);
    return version.empty() ? kProgramVersion : version;
}

void logLine(const fs::path& dataRoot, const std::string& text) {
    const fs::path folder = dataRoot / "logs";
    // Never written through a link at the program's folder; the line is then lost, as any failure here.
    if (!requireRealFolders(dataRoot, folder) || !createDirectories(folder)) return;
    auto file = File::openAppend(folder / "core-manager.log");
    if (!file) return;
    std::string line = localTimestamp(std::chrono::system_clock::now()) + " | ";
    line += replaceAll(replaceAll(replaceAll(text, "\r\n", " "), "\n", " "), "\r", " ");
    (void)file->write(line + "\n");
    (void)file->close();
}

}  // namespace kcm
