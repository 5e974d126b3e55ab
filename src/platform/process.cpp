// Portable parts of the process runner: the deadline, the hand-over from the thread that reads
// and waits, the stop of the tree, the texts, and the PATH search rules.
#include "platform/process.h"
#include "platform/process_os.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

namespace {

// After the tree is stopped, the drain waits this long for the pipe to close. A process that left
// the tree may still hold it; its later output is then given up instead of hanging the call.
constexpr auto kDrainAfterKill = std::chrono::seconds(2);

// How often the wait looks at the interrupt flag; a signal handler can set a flag but not wake
// a condition variable.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

// What the reading thread hands over: set once, under the lock.
struct Handover {
    std::mutex mutex;
    std::condition_variable changed;
    bool delivered = false;
    RunOutcome outcome;
};

// Now plus the timeout, kept within a hundred years so the addition cannot overflow.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
    const auto farthest = std::chrono::hours(24 * 365 * 100);
    return std::chrono::steady_clock::now() +
           std::min<std::chrono::nanoseconds>(std::max<std::chrono::nanoseconds>(timeout, {}), farthest);
}

// Waits for the handover until the deadline or an interrupt request; false when the program is
// still running then, with interrupted telling which.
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

RunOutcome notStarted(std::string text) { return {RunOutcome::Kind::NotStarted, 0, std::move(text), {}}; }

std::string failureText(const StartFailure& failure) {
    return failure.step.empty() ? failure.reason : failure.step + ": " + failure.reason;
}

RunOutcome runCaptured(std::chrono::nanoseconds timeout, const std::string& folder,
                       const std::vector<std::string>* environment, const std::string& program,
                       const std::vector<std::string>& arguments, std::string& output) {
    const auto deadline = deadlineAfter(timeout);
    // From here to the end a Ctrl-C is left to the wait below, which stops the program's tree.
    const InterruptibleWait interruptible;
    if (interruptRequested()) return {RunOutcome::Kind::Interrupted, 0, {}, {}};

    const std::optional<std::string> path = programToStart(program);
    if (!path) return notStarted("exec: \"" + program + "\": Programm nicht gefunden");
    if (!folder.empty()) {
        if (const std::string problem = workingFolderProblem(folder); !problem.empty())
            return notStarted("chdir " + folder + ": " + problem);
    }
    LaunchSettings settings;
    settings.program = *path;
    settings.arguments = arguments;
    settings.folder = folder;
    settings.environment = environment;
    settings.streams = LaunchSettings::Streams::Captured;
    settings.hidden = true;
    settings.ownTree = true;
    auto started = startChild(settings);
    if (auto* failure = std::get_if<StartFailure>(&started)) return notStarted(failureText(*failure));
    ChildProcess& child = std::get<ChildProcess>(started);

    Handover handover;
    std::thread waiter;
    try {
        waiter = std::thread([&child, &output, &handover] {
            child.readOutput(output);
            RunOutcome end = child.waitForEnd();
            std::lock_guard lock(handover.mutex);
            handover.outcome = std::move(end);
            handover.delivered = true;
            handover.changed.notify_all();
        });
    } catch (const std::system_error& error) {
        child.stopTree();
        (void)child.waitForEnd();
        return notStarted(std::string("Wartethread: ") + error.what());
    }

    bool timedOut = false;
    bool interrupted = false;
    {
        std::unique_lock lock(handover.mutex);
        if (!waitForHandover(lock, handover, deadline, interrupted)) {
            timedOut = !interrupted;
            lock.unlock();
            child.stopTree();
            lock.lock();
            const auto drainEnd = std::chrono::steady_clock::now() + kDrainAfterKill;
            if (!handover.changed.wait_until(lock, drainEnd, [&] { return handover.delivered; })) {
                child.cancelRead();
                handover.changed.wait(lock, [&] { return handover.delivered; });
            }
        }
    }
    waiter.join();
    if (interrupted) return {RunOutcome::Kind::Interrupted, 0, {}, {}};
    if (timedOut) return {RunOutcome::Kind::TimedOut, 0, {}, timeout};
    return handover.outcome;
}

CommandResult runCommand(std::chrono::nanoseconds timeout, const std::string& folder,
                         const std::vector<std::string>* environment, const std::string& program,
                         const std::vector<std::string>& arguments) {
    CommandResult result;
    result.outcome = runCaptured(timeout, folder, environment, program, arguments, result.output);
    result.status = outcomeStatus(result.outcome);
    return result;
}

}  // namespace

Status outcomeStatus(const RunOutcome& outcome) {
    switch (outcome.kind) {
        case RunOutcome::Kind::Exited:
            if (outcome.code == 0) return {};
            return Error{"exit status " + std::to_string(outcome.code)};
        case RunOutcome::Kind::Signalled: return Error{"signal: " + outcome.detail};
        case RunOutcome::Kind::TimedOut: return Error{"Zeitüberschreitung nach " + compactDuration(outcome.limit)};
        case RunOutcome::Kind::Interrupted: return Error{kInterruptedText};
        case RunOutcome::Kind::NotStarted:
        case RunOutcome::Kind::Unknown: return Error{outcome.detail};
    }
    return Error{outcome.detail};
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

Result<std::vector<std::string>> environmentBlockEntries(const std::vector<std::string>& environment) {
    // The name ends at the first "=" after the first character: names such as "=C:" exist.
    auto nameOf = [](const std::string& entry) { return toUpper(entry.substr(0, entry.find('=', 1))); };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& text : environment) {
        if (text.find('\0') != std::string::npos) return Error{"Die Umgebung enthält ein NUL-Zeichen."};
        std::string name = nameOf(text);
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
        if (same != entries.end()) entries.erase(same);
        entries.emplace_back(std::move(name), text);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ordered;
    ordered.reserve(entries.size());
    for (auto& entry : entries) ordered.push_back(std::move(entry.second));
    return ordered;
}

Status startProgram(const LaunchSettings& settings) {
    auto started = startChild(settings);
    if (auto* failure = std::get_if<StartFailure>(&started)) return Error{failure->reason};
    std::get<ChildProcess>(started).leaveRunning();
    return {};
}

Result<long long> runProgram(const LaunchSettings& settings) {
    auto started = startChild(settings);
    if (auto* failure = std::get_if<StartFailure>(&started)) return Error{failure->reason};
    const RunOutcome end = std::get<ChildProcess>(started).waitForEnd();
    if (end.kind == RunOutcome::Kind::Signalled) return Error{"Programm wurde durch ein Signal beendet"};
    if (end.kind != RunOutcome::Kind::Exited) return Error{end.detail};
    return end.code;
}

}  // namespace kcm
