/*
 * Joins a program and its arguments into one string that the receiving side can split into the
 * same arguments again.
 */
#include "platform/command_line.h"

namespace kcm {

std::string quoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    // Backslashes are held back until the next character is known, as they are special only before
    // a quote. One backslash before a quote becomes three, then the quote; before a letter it
    // stays one.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');  // before the closing quote
    out += '"';
    return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quoteWindowsArgument(program);
    for (const std::string& argument : arguments) line += " " + quoteWindowsArgument(argument);
    return line;
}

}  // namespace kcm
