// Prints "started", sleeps the given milliseconds, then writes the marker file if one is named.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    std::printf("started\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(argc > 1 ? std::atol(argv[1]) : 60000));
    if (argc > 2) {
        if (FILE* marker = std::fopen(argv[2], "w")) std::fclose(marker);
    }
    return 0;
}
