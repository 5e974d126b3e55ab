#include <string>
#include <vector>

#include "devtool.h"
#include "platform/console.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace kcm::devtool {
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}
}  // namespace kcm::devtool

namespace {
int dispatch(const std::vector<std::string>& arguments) {
    const auto& table = kcm::devtool::commands();
    if (arguments.empty() || !table.count(arguments[0])) {
        std::string usage = "usage: kcm-devtool COMMAND ...\ncommands:";
        for (const auto& entry : table) usage += " " + entry.first;
        kcm::writeErr(usage + "\n");
        return 2;
    }
    return table.at(arguments[0])(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}
}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(kcm::narrow(argv[i]));
    return dispatch(arguments);
}
#else
int main(int argc, char** argv) { return dispatch(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
