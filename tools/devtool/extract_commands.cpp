#include "devtool.h"
#include "platform/console.h"
#include "staging/extract.h"

namespace kcm::devtool {
namespace {

const Register extract("extract", [](const std::vector<std::string>& arguments) {
    // --flush also forces the unpacked tree to disk, as an installation does before activating it.
    const bool flush = !arguments.empty() && arguments[0] == "--flush";
    if (arguments.size() != (flush ? 3u : 2u)) {
        writeErr("usage: kcm-devtool extract [--flush] ARCHIVE DEST\n");
        return 2;
    }
    const fs::path archive = toPath(arguments[flush ? 1 : 0]);
    const fs::path destination = toPath(arguments[flush ? 2 : 1]);
    Status status = safeExtract(archive, destination);
    if (status && flush) status = syncTree(destination);
    if (!status) {
        writeErr(status.error().text + "\n");
        return 1;
    }
    return 0;
});

}  // namespace
}  // namespace kcm::devtool
