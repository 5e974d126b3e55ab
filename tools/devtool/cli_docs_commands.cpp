/*
 * Registers the cli-docs subcommand, which takes the package ids from the embedded manifest and
 * writes both generated texts to the given files. Usage errors return 2, other failures 1.
 */
#include "catalogue/manifest.h"
#include "cli_docs.h"
#include "devtool.h"
#include "platform/console.h"
#include "platform/files.h"

namespace kcm::devtool {
namespace {

// Writes the bash completion script and the manual page; the build installs both.
const Register cliDocs("cli-docs", [](const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        writeErr("usage: kcm-devtool cli-docs COMPLETION-FILE MANUAL-FILE\n");
        return 2;
    }
    auto manifest = decodeManifest(embeddedManifest());
    if (!manifest) {
        writeErr(manifest.error().text + "\n");
        return 1;
    }
    std::vector<std::string> ids;
    for (const Package& package : manifest->Packages) ids.push_back(package.ID);
    // Both texts are complete before the first file is written. A failure stops the loop, so an
    // error on the manual page leaves the completion file already written.
    for (const auto& [file, text] : {std::pair{arguments[0], bashCompletion(ids)}, std::pair{arguments[1], manualPage()}}) {
        const fs::path path = toPath(file);
        Status written = createDirectories(path.parent_path());
        if (written) written = writeFile(path, text);
        if (!written) {
            writeErr(written.error().text + "\n");
            return 1;
        }
    }
    return 0;
});

}  // namespace
}  // namespace kcm::devtool
