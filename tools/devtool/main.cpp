#include <string>
#include <vector>

#include "devtool.h"
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/progress.h"


namespace kcm::devtool {
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}
}  // namespace kcm::devtool

int programMain(std::vector<std::string> arguments) {
    const auto& table = kcm::devtool::commands();
    if (arguments.empty() || !table.count(arguments[0])) {
        std::string usage = "usage: kcm-devtool COMMAND ...\ncommands:";
        for (const auto& entry : table) usage += " " + entry.first;
        kcm::writeErr(usage + "\n");
        return 2;
    }
    // As the program does, so that the benchmarks measure the progress line on a terminal.
    kcm::enableTerminalProgress();
    return table.at(arguments[0])(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}
