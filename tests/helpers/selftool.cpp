// Stand-in toolchain for the self-test and install tests. The arguments are pairs of a verb and
// an operand, done in order: say TEXT (print), hex DIGITS (print those bytes, which need not be
// UTF-8), write FILE (create), need FILE (fail if missing), exit CODE. "--version" alone prints a
// version line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("selftool 1.0");
        return 0;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string verb = argv[i];
        const char* operand = argv[i + 1];
        if (verb == "say") {
            std::printf("%s\n", operand);
        } else if (verb == "hex") {
            for (const char* digit = operand; digit[0] && digit[1]; digit += 2) {
                const char pair[3] = {digit[0], digit[1], 0};
                std::putchar(static_cast<int>(std::strtol(pair, nullptr, 16)));
            }
        } else if (verb == "write") {
            FILE* file = std::fopen(operand, "wb");
            if (!file) return 10;
            std::fputs("output", file);
            std::fclose(file);
        } else if (verb == "need") {
            FILE* file = std::fopen(operand, "rb");
            if (!file) {
                std::printf("missing %s\n", operand);
                return 1;
            }
            std::fclose(file);
        } else if (verb == "exit") {
            std::fflush(stdout);
            return std::atoi(operand);
        }
    }
    return 0;
}
