/*
 * Builds command lines as single strings from separate arguments. Ordinary programs get
 * backslash-aware quoting through quoteWindowsArgument, while batch files get plain quotes,
 * because cmd parses the line by different rules.
 */
#include "base/command_line.h"

namespace kcm {

std::string quoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    // Counts a run of backslashes whose output depends on what follows it: before an ordinary
    // character they stay as they are, before a quote two become five including the quote's own
    // escape.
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

Result<std::string> batchCommandLine(const std::string& cmd, const std::string& script,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string inner;
    for (const std::string& argument : all) {
        // The explicit length 5 keeps the NUL in the set; without it the string would end before
        // that character.
        if (argument.find_first_of(std::string("\"%\r\n\0", 5)) != std::string::npos)
            return Error{"Das Argument kann nicht sicher an eine Stapeldatei übergeben werden: " + argument};
        // cmd reads backslashes literally, so none are doubled.
        if (!inner.empty()) inner += ' ';
        inner += '"' + argument + '"';
    }
    // cmd strips the outermost quotes after /c, which leaves the inner quoted words intact. /v:OFF
    // keeps "!" literal by turning delayed expansion off.
    return quoteWindowsArgument(cmd) + " /e:ON /v:OFF /d /c \"" + inner + "\"";
}

}  // namespace kcm
