// Windows command-line quoting (the rules of CommandLineToArgvW and the C run time), kept
// portable so that it is tested on every build.
#pragma once

#include <string>
#include <vector>

namespace kcm {

// One argument, quoted only when it is empty or holds blanks, tabs or quotes.
std::string quoteWindowsArgument(const std::string& argument);
// The program followed by its quoted arguments, separated by blanks.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kcm
