// Portable parts of the process runner: the duration text and the PATH search rules.
#include "platform/process.h"
#include "platform/process_wait.h"

#include <cstdint>

#include "platform/interrupt.h"
#include "platform/system.h"
#include "platform/text.h"

namespace kcm {

namespace {

// The fraction of value below 10^precision as ".ddd" without trailing zeros; empty when zero.
std::string fraction(uint64_t value, int precision, uint64_t& whole) {
    std::string digits;
    bool significant = false;
    for (int i = 0; i < precision; ++i) {
        const char digit = static_cast<char>('0' + value % 10);
        significant = significant || digit != '0';
        if (significant) digits.insert(digits.begin(), digit);
        value /= 10;
    }
    whole = value;
    return digits.empty() ? "" : "." + digits;
}

bool isSeparator(char c, bool windows) { return c == '/' || (windows && (c == '\\' || c == ':')); }

bool hasFolderPart(const std::string& program, bool windows) {
    for (char c : program)
        if (isSeparator(c, windows)) return true;
    return false;
}

// A "." in the last element of the name.
bool hasExtension(const std::string& name, bool windows) {
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '.') return true;
        if (isSeparator(name[i], windows)) return false;
    }
    return false;
}

bool isAbsolute(const std::string& path, bool windows) {
    if (!windows) return !path.empty() && path[0] == '/';
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

std::optional<std::string> completeWithExtensions(const std::string& file, const PathSearchRules& rules,
                                                  const std::function<bool(const std::string&)>& isExecutable) {
    if (!rules.windows || rules.extensions.empty()) {
        if (isExecutable(file)) return file;
        return std::nullopt;
    }
    if (hasExtension(file, true) && isExecutable(file)) return file;
    for (const std::string& extension : rules.extensions)
        if (isExecutable(file + extension)) return file + extension;
    return std::nullopt;
}

// PATH entries; on Windows an entry may be quoted and the quotes are removed.
std::vector<std::string> pathEntries(const std::string& value, bool windows) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (windows && c == '"') {
            quoted = !quoted;
        } else if (c == (windows ? ';' : ':') && !quoted) {
            entries.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    entries.push_back(current);
    return entries;
}

}  // namespace

std::string compactDuration(std::chrono::nanoseconds duration) {
    const int64_t signedValue = duration.count();
    uint64_t value = signedValue < 0 ? uint64_t(0) - uint64_t(signedValue) : uint64_t(signedValue);
    std::string text;
    if (value == 0) return "0s";
    if (value < 1'000'000'000) {
        // Below one second: the largest of ns, µs and ms that is at least one, with a fraction.
        const char* unit = value < 1'000 ? "ns" : value < 1'000'000 ? "µs" : "ms";
        const int precision = value < 1'000 ? 0 : value < 1'000'000 ? 3 : 6;
        uint64_t whole = 0;
        const std::string rest = fraction(value, precision, whole);
        text = std::to_string(whole) + rest + unit;
    } else {
        uint64_t whole = 0;
        const std::string rest = fraction(value, 9, whole);
        text = std::to_string(whole % 60) + rest + "s";
        whole /= 60;
        if (whole > 0) {
            text = std::to_string(whole % 60) + "m" + text;
            whole /= 60;
            if (whole > 0) text = std::to_string(whole) + "h" + text;
        }
    }
    return signedValue < 0 ? "-" + text : text;
}

std::vector<std::string> pathExtensions(const std::string& pathext) {
    std::vector<std::string> extensions;
    for (const std::string& part : split(toLower(pathext), ";")) {
        const std::string extension = trimSpace(part);
        if (extension.empty()) continue;
        extensions.push_back(extension[0] == '.' ? extension : "." + extension);
    }
    if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
    return extensions;
}

std::optional<std::string> searchProgram(const std::string& program, const std::string& pathValue,
                                         const PathSearchRules& rules,
                                         const std::function<bool(const std::string&)>& isExecutable) {
    if (program.empty()) return std::nullopt;
    if (hasFolderPart(program, rules.windows)) return completeWithExtensions(program, rules, isExecutable);
    // Only absolute entries count: a match reached through the current folder (an empty or
    // relative entry) could be any file that happens to lie there.
    for (const std::string& folder : pathEntries(pathValue, rules.windows)) {
        if (!isAbsolute(folder, rules.windows)) continue;
        const char last = folder.back();
        const bool ends = last == '/' || (rules.windows && last == '\\');
        const std::string candidate = folder + (ends ? "" : rules.windows ? "\\" : "/") + program;
        if (auto found = completeWithExtensions(candidate, rules, isExecutable)) return found;
    }
    return std::nullopt;
}

CommandResult commandWithTimeout(std::chrono::nanoseconds timeout, const std::string& folder,
                                 const std::string& program, const std::vector<std::string>& arguments) {
    return runCommand(timeout, folder, nullptr, program, arguments);
}

CommandResult commandWithTimeoutEnvironment(std::chrono::nanoseconds timeout, const std::string& folder,
                                            const std::vector<std::string>& environment, const std::string& program,
                                            const std::vector<std::string>& arguments) {
    return runCommand(timeout, folder, &environment, program, arguments);
}

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
    const auto farthest = std::chrono::hours(24 * 365 * 100);
    return std::chrono::steady_clock::now() +
           std::min<std::chrono::nanoseconds>(std::max<std::chrono::nanoseconds>(timeout, {}), farthest);
}

// How often the wait looks at the interrupt flag; a signal handler can set a flag but not wake
// a condition variable.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

bool waitForHandover(std::unique_lock<std::mutex>& lock, Handover& handover,
                     std::chrono::steady_clock::time_point deadline, bool& interrupted) {
    while (!handover.delivered) {
        if (interruptRequested()) {
            interrupted = true;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        handover.changed.wait_until(lock, std::min(deadline, now + kInterruptPoll));
    }
    return true;
}

}  // namespace kcm
