// Prints its working folder and, for each argument, NAME=value or NAME unset.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    std::printf("cwd=%s\n", std::filesystem::current_path().string().c_str());
    for (int i = 1; i < argc; ++i) {
        const char* value = std::getenv(argv[i]);
        if (value) {
            std::printf("%s=%s\n", argv[i], value);
        } else {
            std::printf("%s unset\n", argv[i]);
        }
    }
    return 0;
}
