#include "devtool.h"
#include "install/extract.h"
#include "platform/console.h"

namespace kcm::devtool {
namespace {

const Register extract("extract", [](const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        writeErr("usage: kcm-devtool extract ARCHIVE DEST\n");
        return 2;
    }
    if (auto status = safeExtract(toPath(arguments[0]), toPath(arguments[1])); !status) {
        writeErr(status.error().text + "\n");
        return 1;
    }
    return 0;
});

}  // namespace
}  // namespace kcm::devtool
