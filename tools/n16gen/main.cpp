// The entry of the demonstration N16 generator.
#include <string>
#include <vector>

#include "generator.h"
#include "platform/console.h"
#include "platform/entry.h"

// Both texts are collected during the run and written only after it, before runGenerator's exit
// code is passed on.
int programMain(std::vector<std::string> arguments) {
    std::string out, err;
    const int code = kcm::n16gen::runGenerator(arguments, kcm::n16gen::generatorLanguage(), out, err);
    kcm::writeOut(out);
    kcm::writeErr(err);
    return code;
}
