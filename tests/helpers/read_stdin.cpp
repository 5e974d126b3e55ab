// Reads standard input to its end and prints how many bytes came.
#include <cstdio>

int main() {
    long count = 0;
    while (std::getchar() != EOF) ++count;
    std::printf("read %ld bytes\n", count);
    return 0;
}
