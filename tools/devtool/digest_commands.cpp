/*
 * Registers the sha256 subcommand, which prints a file's digest and a newline to standard output;
 * a wrong argument count returns 2, a failed digest 1.
 */
#include "devtool.h"
#include "platform/console.h"
#include "platform/digest.h"

namespace kcm::devtool {
namespace {

const Register sha256("sha256", [](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) {
        writeErr("usage: kcm-devtool sha256 FILE\n");
        return 2;
    }
    auto digest = sha256File(toPath(arguments[0]));
    if (!digest) {
        writeErr(digest.error().text + "\n");
        return 1;
    }
    writeOut(*digest + "\n");
    return 0;
});

}  // namespace
}  // namespace kcm::devtool
