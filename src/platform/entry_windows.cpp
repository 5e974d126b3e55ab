/*
 * Converts the UTF-16 arguments after the program name to UTF-8 and returns programMain's exit
 * code.
 */
#include "platform/entry.h"
#include "base/text.h"
#include "platform/windows_api.h"

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(kcm::narrow(argv[i]));
    return programMain(std::move(arguments));
}
