// Windows half of starting programs: CreateProcessW with an explicit list of inherited handles,
// a suspended start into a job object for a tree that may be stopped, one overlapped pipe for both
// captured streams.
#include <atomic>
#include <mutex>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/program_search.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/process_os.h"
#include "platform/system.h"
#include "platform/windows_api.h"

namespace kcm {

namespace {

// taskkill gets this long; it normally ends within a second.
constexpr DWORD kTaskkillMilliseconds = 30000;

// Handles become inheritable only under this lock and only until CreateProcessW returns, so a
// child started by another thread at the same moment never inherits another call's pipe.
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

StartFailure lastFailure(const std::string& step) { return {step, windowsErrorText(GetLastError())}; }

std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : L"C:\\Windows\\System32";
}

bool isBatchFile(const std::string& path) {
    const std::string lower = toLower(path);
    return endsWith(lower, ".bat") || endsWith(lower, ".cmd");
}

ScopedKernelHandle openNullDevice(bool write) {
    return ScopedKernelHandle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose read end is overlapped (so the read can be cancelled) and whose write end is an
// ordinary handle for the child.
std::optional<StartFailure> makePipe(ScopedKernelHandle& readEnd, ScopedKernelHandle& writeEnd) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kcm-runner-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    readEnd.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0,
                                   nullptr));
    if (!readEnd.valid()) return lastFailure("CreateNamedPipe");
    writeEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!writeEnd.valid()) return lastFailure("CreateFile (pipe)");
    return std::nullopt;
}

}  // namespace

struct ChildProcess::State {
    ScopedKernelHandle process;
    ScopedKernelHandle job;
    DWORD id = 0;
    // With captured streams: the pipe's read end and the event that cancels the read.
    ScopedKernelHandle output;
    ScopedKernelHandle cancel;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

void ChildProcess::readOutput(std::string& output) {
    if (!state_->output.valid()) return;
    const HANDLE pipe = state_->output.get();
    ScopedKernelHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char buffer[65536];
    while (readDone.valid()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone.get();
        DWORD count = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) break;
        const HANDLE events[2] = {readDone.get(), state_->cancel.get()};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &count, TRUE);
            break;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE)) break;
        output.append(buffer, count);
    }
}

void ChildProcess::cancelRead() { SetEvent(state_->cancel.get()); }

RunOutcome ChildProcess::waitForEnd() {
    WaitForSingleObject(state_->process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &code))
        return {RunOutcome::Kind::Unknown, 0, "GetExitCodeProcess: " + windowsErrorText(GetLastError()), {}};
    return {RunOutcome::Kind::Exited, static_cast<long long>(code), {}, {}};
}

// The job, taskkill /T /F (hidden, output discarded, failure ignored), then the child itself.
void ChildProcess::stopTree() {
    if (!state_->process.valid()) return;
    if (state_->job.valid()) TerminateJobObject(state_->job.get(), 1);
    LaunchSettings taskkill;
    taskkill.program = narrow(systemFolder() + L"\\taskkill.exe");
    taskkill.arguments = {"/PID", std::to_string(state_->id), "/T", "/F"};
    taskkill.streams = LaunchSettings::Streams::Discarded;
    taskkill.hidden = true;
    auto killer = startChild(taskkill);
    if (auto* started = std::get_if<ChildProcess>(&killer)) {
        const HANDLE process = started->state_->process.get();
        if (WaitForSingleObject(process, kTaskkillMilliseconds) == WAIT_TIMEOUT) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
    }
    TerminateProcess(state_->process.get(), 1);
}

// Handles are closed; the program runs on by itself.
void ChildProcess::leaveRunning() {}

namespace {

// What CreateProcessW is given for the settings: the program, the command line and the
// environment block (empty for this process's environment).
struct Command {
    std::wstring application;
    std::wstring line;
    std::wstring environment;
};

std::variant<Command, StartFailure> commandFor(const LaunchSettings& settings) {
    Command command;
    // A batch file runs through cmd, whose own rules decide what its arguments mean.
    const bool batch = !settings.systemSearch && isBatchFile(settings.program);
    command.application = batch ? systemFolder() + L"\\cmd.exe" : widen(settings.program);
    if (batch) {
        auto line = batchCommandLine(narrow(command.application), settings.program, settings.arguments);
        if (!line) return StartFailure{"", line.error().text};
        command.line = widen(*line);
    } else {
        command.line = widen(windowsCommandLine(settings.program, settings.arguments));
    }
    if (settings.environment) {
        auto entries = environmentBlockEntries(*settings.environment);
        if (!entries) return StartFailure{"", entries.error().text};
        for (const std::string& entry : *entries) {
            command.environment += widen(entry);
            command.environment += L'\0';
        }
        if (command.environment.empty()) command.environment += L'\0';
        command.environment += L'\0';
    }
    return command;
}

// The child's standard input and its output end as the settings want them; both stay invalid
// for inherited streams. A captured output's read end and its cancel event go into the state.
std::optional<StartFailure> openStreams(const LaunchSettings& settings, ChildProcess::State& state,
                                        ScopedKernelHandle& input, ScopedKernelHandle& writeEnd) {
    if (settings.streams == LaunchSettings::Streams::Captured) {
        if (auto failed = makePipe(state.output, writeEnd)) return *failed;
        state.cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!state.cancel.valid()) return lastFailure("CreateEvent");
        input = openNullDevice(false);
    } else if (settings.streams == LaunchSettings::Streams::Discarded) {
        input = openNullDevice(false);
        writeEnd = openNullDevice(true);
        if (!writeEnd.valid()) return lastFailure("NUL");
    }
    if (settings.streams != LaunchSettings::Streams::Inherited && !input.valid()) return lastFailure("NUL");
    return std::nullopt;
}

// The list that lets the child inherit only the given handles, whatever else is inheritable at the
// moment; null when the system refuses it. The memory holds the list until it is deleted.
LPPROC_THREAD_ATTRIBUTE_LIST inheritOnly(HANDLE (&handles)[2], std::vector<unsigned char>& memory) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    memory.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, 2 * sizeof(HANDLE), nullptr,
                                  nullptr))
        return list;
    DeleteProcThreadAttributeList(list);
    return nullptr;
}

// CreateProcessW, tried again while the system loses the new process as it sets it up; the
// system's error code of the last attempt, 0 on success.
DWORD createProcess(const LaunchSettings& settings, Command& command, DWORD flags, bool redirected,
                    HANDLE (&inherited)[2], STARTUPINFOEXW& startup, PROCESS_INFORMATION& info) {
    const std::wstring folder = widen(settings.folder);
    for (int attempt = 1;; ++attempt) {
        BOOL created = FALSE;
        DWORD error = 0;
        {
            std::lock_guard lock(inheritLock());
            if (redirected)
                for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            if (takeStartFault()) {
                error = ERROR_INTERNAL_ERROR;
            } else {
                created = CreateProcessW(settings.systemSearch ? nullptr : command.application.c_str(),
                                         command.line.data(), nullptr, nullptr, redirected, flags,
                                         settings.environment ? command.environment.data() : nullptr,
                                         folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
                error = GetLastError();
            }
            if (redirected)
                for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        }
        if (created) return 0;
        if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return error ? error : ERROR_INTERNAL_ERROR;
        Sleep(kStartRetryPauseMilliseconds);
    }
}

// Puts the suspended child into a job of its own and lets it run. The job holds every process the
// child starts: taskkill /T does not stop trees under Wine. Only this process holds its handle, and
// closing the last handle kills what is in it, so the tree ends with this process however it ends.
void runInOwnJob(ChildProcess::State& state, HANDLE thread) {
    state.job.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (state.job.valid() &&
        (!SetInformationJobObject(state.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
         !AssignProcessToJobObject(state.job.get(), state.process.get())))
        state.job.reset();
    ResumeThread(thread);
}

}  // namespace

std::variant<ChildProcess, StartFailure> startChild(const LaunchSettings& settings) {
    auto command = commandFor(settings);
    if (auto* failure = std::get_if<StartFailure>(&command)) return *failure;
    Command& started = std::get<Command>(command);
    auto state = std::make_unique<ChildProcess::State>();
    ScopedKernelHandle input, writeEnd;
    if (auto failed = openStreams(settings, *state, input, writeEnd)) return *failed;
    const bool redirected = settings.streams != LaunchSettings::Streams::Inherited;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    if (settings.hidden) {
        startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    HANDLE inherited[2] = {input.get(), writeEnd.get()};
    std::vector<unsigned char> attributeMemory;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    if (redirected) {
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.get();
        startup.StartupInfo.hStdOutput = writeEnd.get();
        startup.StartupInfo.hStdError = writeEnd.get();
        attributes = inheritOnly(inherited, attributeMemory);
        if (attributes) startup.lpAttributeList = attributes;
    }

    DWORD flags = 0;
    if (settings.hidden) flags |= CREATE_NO_WINDOW;
    if (settings.ownTree) flags |= CREATE_SUSPENDED;
    if (settings.environment) flags |= CREATE_UNICODE_ENVIRONMENT;
    if (attributes) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    const DWORD error = createProcess(settings, started, flags, redirected, inherited, startup, info);
    if (attributes) DeleteProcThreadAttributeList(attributes);
    if (error) return StartFailure{"exec: " + narrow(started.application), windowsErrorText(error)};

    state->process.reset(info.hProcess);
    state->id = info.dwProcessId;
    ScopedKernelHandle thread(info.hThread);
    if (settings.ownTree) runInOwnJob(*state, thread.get());
    return ChildProcess(std::move(state));
}

// The job object already ends every process of a tree with this process.
void keepInWatchers(int, bool) {}

std::optional<std::string> programToStart(const std::string& program) { return findOnPath(program); }

std::string workingFolderProblem(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return windowsErrorText(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return windowsErrorText(ERROR_DIRECTORY);
    return {};
}

std::optional<std::string> findOnPath(const std::string& program) {
    const PathSearchRules rules{true, pathExtensions(getEnv("PATHEXT"))};
    return searchProgram(program, getEnv("PATH"), rules, [](const std::string& candidate) {
        const DWORD attributes = GetFileAttributesW(widen(candidate).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    });
}

void failNextStartsForTests(int count) { pendingStartFaults = count; }

}  // namespace kcm
