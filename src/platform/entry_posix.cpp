/*
 * Skips argv[0] and passes the other arguments on without converting them.
 */
#include "platform/entry.h"

int main(int argc, char** argv) { return programMain(std::vector<std::string>(argv + 1, argv + argc)); }
