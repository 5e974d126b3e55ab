// Starts kcm-helper-sleep beside itself (SLEEP_MS MARKER) and then sleeps as long itself. With
// "escape" as third argument the child leaves the process group first (POSIX only), still holding
// the output pipe.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string self = argv[0];
    const size_t slash = self.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
#ifdef _WIN32
    std::string command = "\"" + folder + "\\kcm-helper-sleep.exe\" " + argv[1] + " \"" + argv[2] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 3;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
#else
    const bool escape = argc > 3 && std::strcmp(argv[3], "escape") == 0;
    const pid_t child = fork();
    if (child < 0) return 3;
    if (child == 0) {
        if (escape) setsid();
        const std::string program = folder + "/kcm-helper-sleep";
        execl(program.c_str(), program.c_str(), argv[1], argv[2], static_cast<char*>(nullptr));
        _exit(127);
    }
#endif
    std::printf("parent started\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[1])));
    return 0;
}
