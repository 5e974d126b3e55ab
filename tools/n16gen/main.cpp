// The entry of the demonstration N16 generator.
#include <string>
#include <vector>

#include "generator.h"
#include "platform/console.h"

#ifdef _WIN32
#include "platform/windows_api.h"

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(kcm::narrow(argv[i]));
#else
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
    std::string out, err;
    const int code = kcm::n16gen::runGenerator(arguments, kcm::n16gen::generatorLanguage(), out, err);
    kcm::writeOut(out);
    kcm::writeErr(err);
    return code;
}
