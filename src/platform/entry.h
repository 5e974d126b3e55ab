// The process entry every program of the project shares: the platform's main takes the command
// line's arguments (without the program name) as UTF-8 and hands them to programMain. On Windows
// the console's output code page is UTF-8 first.
#pragma once

#include <string>
#include <vector>

// Defined by each program; its return value is the exit code.
int programMain(std::vector<std::string> arguments);
