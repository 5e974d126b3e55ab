// Takes the file lock the manager uses on FILE (waiting for it up to 30 s), prints "held", then
// keeps it for MILLISECONDS and ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/lock.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto lock = kcm::acquireFileLock(kcm::toPath(argv[1]), std::chrono::seconds(30), nullptr, kcm::Error{"busy"});
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().text.c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    return 0;
}
