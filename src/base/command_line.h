// Windows command-line quoting (the rules of CommandLineToArgvW and the C run time), kept
// portable so that it is tested on every build.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kcm {

// One argument, quoted only when it is empty or holds blanks, tabs or quotes.
std::string quoteWindowsArgument(const std::string& argument);
// The program followed by its quoted arguments, separated by blanks.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

// The command line that runs a batch file through cmd.exe ("/d /c" with the whole line quoted
// once more). cmd reads metacharacters even in arguments, so every argument is quoted; an
// argument with a quote, "%" or a line break cannot be passed safely and is refused.
Result<std::string> batchCommandLine(const std::string& cmd, const std::string& script,
                                     const std::vector<std::string>& arguments);

}  // namespace kcm
