#include "devtool.h"
#include "platform/console.h"
#include "toolchain/executable_search.h"

namespace kcm::devtool {
namespace {

const Register findExe("find-exe", [](const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        writeErr("usage: kcm-devtool find-exe ROOT PROGRAM\n");
        return 2;
    }
    std::string text;
    for (const std::string& path : findExecutableCandidatesUnder(arguments[0], arguments[1])) text += path + "\n";
    writeOut(text);
    return 0;
});

}  // namespace
}  // namespace kcm::devtool
