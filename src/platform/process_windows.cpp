// Windows process runner: a hidden, suspended child inside a job object, one overlapped pipe
// for both streams drained by a waiter thread, and the whole tree stopped at the deadline.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/windows_api.h"

namespace kcm {

namespace {

// After the tree is stopped, the drain waits this long for the pipe to close; a process outside
// the tree that still holds it cannot hang the call.
constexpr auto kDrainAfterKill = std::chrono::seconds(2);
// taskkill gets this long; it normally ends within a second.
constexpr DWORD kTaskkillMilliseconds = 30000;

// Handles become inheritable only under this lock and only until CreateProcessW returns, so a
// child started by another thread at the same moment never inherits this call's pipe.
std::mutex& inheritLock() {
    static std::mutex lock;
    return lock;
}

// A start that fails with an internal error never ran the program: the new process died while the
// system was still setting it up (Wine reports a child lost under load so). It is tried again.
constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryPauseMilliseconds = 200;
std::atomic<int> pendingStartFaults{0};

bool takeStartFault() {
    int pending = pendingStartFaults.load();
    while (pending > 0 && !pendingStartFaults.compare_exchange_weak(pending, pending - 1)) {
    }
    return pending > 0;
}

Error lastError(const std::string& prefix) { return Error{prefix + ": " + windowsErrorText(GetLastError())}; }

std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : L"C:\\Windows\\System32";
}

bool isBatchFile(const std::string& path) {
    const std::string lower = toLower(path);
    return endsWith(lower, ".bat") || endsWith(lower, ".cmd");
}

// The environment block: entries sorted by name ignoring case (as Windows expects), a later
// entry of the same name replacing an earlier one, UTF-16, ending in two NULs.
Result<std::wstring> environmentBlock(const std::vector<std::string>& environment) {
    std::vector<std::wstring> entries;
    auto nameOf = [](const std::wstring& entry) {
        const size_t equals = entry.find(L'=', 1);
        std::wstring name = entry.substr(0, equals);
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    for (const std::string& text : environment) {
        if (text.find('\0') != std::string::npos) return Error{"Die Umgebung enthält ein NUL-Zeichen."};
        std::wstring entry = widen(text);
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const std::wstring& e) { return nameOf(e) == nameOf(entry); });
        if (same != entries.end()) entries.erase(same);
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::wstring& a, const std::wstring& b) { return nameOf(a) < nameOf(b); });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// Drains the pipe until it breaks (or the cancel event), then waits for the child to end.
void waitForChild(HANDLE process, HANDLE pipe, HANDLE cancel, std::string& output, Handover& handover) {
    ScopedHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char buffer[65536];
    while (readDone.valid()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone.get();
        DWORD count = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) break;
        const HANDLE events[2] = {readDone.get(), cancel};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &count, TRUE);
            break;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE)) break;
        output.append(buffer, count);
    }
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    Status status;
    if (!GetExitCodeProcess(process, &code)) {
        status = lastError("GetExitCodeProcess");
    } else if (code != 0) {
        status = Error{"exit status " + std::to_string(code)};
    }
    std::lock_guard lock(handover.mutex);
    handover.status = std::move(status);
    handover.delivered = true;
    handover.changed.notify_all();
}

struct Child {
    ScopedHandle process;
    ScopedHandle job;
    DWORD id = 0;
};

// Starts the program hidden and suspended with the given standard handles, puts it into a job
// of its own when possible, then lets it run.
Result<Child> startChild(const std::wstring& application, std::wstring commandLine, const std::wstring& folder,
                         const std::wstring* environment, HANDLE input, HANDLE output) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;

    HANDLE inherited[2] = {input, output};
    const DWORD inheritedCount = input == output ? 1 : 2;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributeMemory(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
    const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr);
    if (listed) startup.lpAttributeList = attributes;

    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    BOOL created = FALSE;
    DWORD error = 0;
    for (int attempt = 1;; ++attempt) {
        {
            std::lock_guard lock(inheritLock());
            for (DWORD i = 0; i < inheritedCount; ++i)
                SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            if (takeStartFault()) {
                created = FALSE;
                error = ERROR_INTERNAL_ERROR;
            } else {
                created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                         environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr,
                                         folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
                error = GetLastError();
            }
            for (DWORD i = 0; i < inheritedCount; ++i) SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, 0);
        }
        if (created || error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
        Sleep(kStartRetryPauseMilliseconds);
    }
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (!created) return Error{"exec: " + narrow(application) + ": " + windowsErrorText(error)};

    Child child;
    child.process.reset(info.hProcess);
    child.id = info.dwProcessId;
    ScopedHandle thread(info.hThread);
    // The job holds every process the child starts: taskkill /T does not stop trees under Wine.
    child.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (child.job.valid() && !AssignProcessToJobObject(child.job.get(), child.process.get())) child.job.reset();
    ResumeThread(thread.get());
    return child;
}

ScopedHandle openNullDevice(bool write) {
    return ScopedHandle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
}

// Stops the child and every process it started: the job, taskkill /T /F (hidden, output
// discarded, failure ignored), then the child itself.
void terminateCommandTree(const Child& child) {
    if (!child.process.valid()) return;
    if (child.job.valid()) TerminateJobObject(child.job.get(), 1);
    const std::wstring taskkill = systemFolder() + L"\\taskkill.exe";
    const std::wstring line = widen(windowsCommandLine(
        narrow(taskkill), {"/PID", std::to_string(child.id), "/T", "/F"}));
    ScopedHandle input = openNullDevice(false);
    ScopedHandle output = openNullDevice(true);
    if (input.valid() && output.valid()) {
        if (auto killer = startChild(taskkill, line, L"", nullptr, input.get(), output.get())) {
            if (WaitForSingleObject(killer->process.get(), kTaskkillMilliseconds) == WAIT_TIMEOUT) {
                TerminateProcess(killer->process.get(), 1);
                WaitForSingleObject(killer->process.get(), INFINITE);
            }
        }
    }
    TerminateProcess(child.process.get(), 1);
}

// A pipe whose read end is overlapped (so the drain can be cancelled) and whose write end is an
// ordinary handle for the child.
Status makePipe(ScopedHandle& readEnd, ScopedHandle& writeEnd) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kcm-runner-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    readEnd.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0,
                                   nullptr));
    if (!readEnd.valid()) return lastError("CreateNamedPipe");
    writeEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!writeEnd.valid()) return lastError("CreateFile (pipe)");
    return {};
}

CommandResult run(std::chrono::nanoseconds timeout, const std::string& folder,
                  const std::vector<std::string>* environment, const std::string& program,
                  const std::vector<std::string>& arguments) {
    const auto deadline = deadlineAfter(timeout);
    CommandResult result;
    // From here to the end a Ctrl-C is left to the wait below, which stops the program's tree.
    const InterruptibleWait interruptible;
    if (interruptRequested()) {
        result.status = Error{kInterruptedText};
        return result;
    }

    const std::optional<std::string> path = findOnPath(program);
    if (!path) {
        result.status = Error{"exec: \"" + program + "\": Programm nicht gefunden"};
        return result;
    }
    if (!folder.empty()) {
        const DWORD attributes = GetFileAttributesW(widen(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            result.status = lastError("chdir " + folder);
            return result;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            result.status = Error{"chdir " + folder + ": " + windowsErrorText(ERROR_DIRECTORY)};
            return result;
        }
    }
    std::wstring application = widen(*path);
    std::string commandLine;
    if (isBatchFile(*path)) {
        // A batch file runs through cmd, whose own rules decide what its arguments mean.
        application = systemFolder() + L"\\cmd.exe";
        auto line = batchCommandLine(narrow(application), *path, arguments);
        if (!line) {
            result.status = line.error();
            return result;
        }
        commandLine = *line;
    } else {
        commandLine = windowsCommandLine(*path, arguments);
    }
    std::wstring block;
    if (environment) {
        auto made = environmentBlock(*environment);
        if (!made) {
            result.status = made.error();
            return result;
        }
        block = std::move(*made);
    }

    ScopedHandle readEnd, writeEnd;
    if (auto piped = makePipe(readEnd, writeEnd); !piped) {
        result.status = piped.error();
        return result;
    }
    ScopedHandle input = openNullDevice(false);
    if (!input.valid()) {
        result.status = lastError("NUL");
        return result;
    }
    auto started = startChild(application, widen(commandLine), widen(folder), environment ? &block : nullptr,
                              input.get(), writeEnd.get());
    writeEnd.reset();
    input.reset();
    if (!started) {
        result.status = started.error();
        return result;
    }
    Child child = std::move(*started);

    ScopedHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!cancel.valid()) {
        terminateCommandTree(child);
        WaitForSingleObject(child.process.get(), INFINITE);
        result.status = lastError("CreateEvent");
        return result;
    }
    Handover handover;
    std::thread waiter;
    try {
        waiter = std::thread(waitForChild, child.process.get(), readEnd.get(), cancel.get(), std::ref(result.output),
                             std::ref(handover));
    } catch (const std::system_error& error) {
        terminateCommandTree(child);
        WaitForSingleObject(child.process.get(), INFINITE);
        result.status = Error{std::string("Wartethread: ") + error.what()};
        return result;
    }

    bool timedOut = false;
    bool interrupted = false;
    {
        std::unique_lock lock(handover.mutex);
        if (!waitForHandover(lock, handover, deadline, interrupted)) {
            timedOut = !interrupted;
            lock.unlock();
            terminateCommandTree(child);
            lock.lock();
            const auto drainEnd = std::chrono::steady_clock::now() + kDrainAfterKill;
            if (!handover.changed.wait_until(lock, drainEnd, [&] { return handover.delivered; })) {
                SetEvent(cancel.get());
                handover.changed.wait(lock, [&] { return handover.delivered; });
            }
        }
    }
    waiter.join();
    if (interrupted) {
        result.status = Error{kInterruptedText};
    } else {
        result.status = timedOut ? Status(Error{"Zeitüberschreitung nach " + compactDuration(timeout)}) : handover.status;
    }
    return result;
}

}  // namespace

std::optional<std::string> findOnPath(const std::string& program) {
    const PathSearchRules rules{true, pathExtensions(getEnv("PATHEXT"))};
    return searchProgram(program, getEnv("PATH"), rules, [](const std::string& candidate) {
        const DWORD attributes = GetFileAttributesW(widen(candidate).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    });
}

void failNextStartsForTests(int count) { pendingStartFaults = count; }

CommandResult runCommand(std::chrono::nanoseconds timeout, const std::string& folder,
                         const std::vector<std::string>* environment, const std::string& program,
                         const std::vector<std::string>& arguments) {
    return run(timeout, folder, environment, program, arguments);
}

}  // namespace kcm
