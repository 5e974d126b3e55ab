// Stands in for an N16 generator that fails: prints its arguments and exits with 1.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("  generator failed;");
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n\n");
    return 1;
}
