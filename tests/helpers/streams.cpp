// Writes "out N" to standard output and "err N" to standard error in turn, flushing each line.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
    for (int i = 1; i <= pairs; ++i) {
        std::fprintf(stdout, "out %d\n", i);
        std::fflush(stdout);
        std::fprintf(stderr, "err %d\n", i);
        std::fflush(stderr);
    }
    return 0;
}
