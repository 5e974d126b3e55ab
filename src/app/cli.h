// The command line: dispatch, each command's options, printing outcomes, exit codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace kcm {

// Where the command line writes; the program passes the process's streams, tests a recorder.
class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
};

// The process's standard output and error.
Console& processConsole();

extern const char* const kHelpText;

// Runs one command line (the arguments after the program name) and returns the exit code.
int run(const std::vector<std::string>& arguments, Console& console);
int simpleCommand(const std::string& command, const std::vector<std::string>& arguments, Console& console);
int packageCommand(const std::string& command, const std::vector<std::string>& arguments, Console& console);
int resultExit(Console& console, bool ok, const std::string& message, const std::string& detail);

}  // namespace kcm
