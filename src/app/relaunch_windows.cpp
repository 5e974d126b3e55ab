/*
 * Starts another program on Windows, either attached, where the caller waits for its exit code, or
 * detached with a hidden window and no console. Both ways go through start, which passes ownership
 * of the process and thread handles to its caller, so each caller has to close both.
 */
#include "app/relaunch.h"
#include "platform/command_line.h"
#include "platform/windows_api.h"

namespace kcm {

namespace {
Result<PROCESS_INFORMATION> start(const fs::path& program, const std::vector<std::string>& arguments, bool detached) {
    // CreateProcessW may write into the command line, so it needs this modifiable buffer and not a
    // constant string.
    std::wstring line = widen(windowsCommandLine(pathText(program), arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ScopedHandle nul;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    if (detached) {
        // The TRUE makes the NUL handle inheritable. Together with inherit below it lets the child
        // use the handle as its three standard streams; nul closes only this process's copy on
        // return.
        SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
        nul.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                              OPEN_EXISTING, 0, nullptr));
        startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
        flags = CREATE_NO_WINDOW;
        inherit = TRUE;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup,
                        &info))
        return Error{windowsErrorText(GetLastError())};
    return info;
}
}  // namespace

Result<int> runAttached(const fs::path& program, const std::vector<std::string>& arguments) {
    auto info = start(program, arguments, false);
    if (!info) return info.error();
    ScopedHandle process(info->hProcess);
    ScopedHandle thread(info->hThread);
    // The exit code is final only once the process has ended, so it is read after this wait.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.get(), &code)) return Error{windowsErrorText(GetLastError())};
    return static_cast<int>(code);
}

Status startDetached(const fs::path& program, const std::vector<std::string>& arguments) {
    auto info = start(program, arguments, true);
    if (!info) return info.error();
    // Closing the handles does not end the process; it only gives up this side's references to it.
    CloseHandle(info->hProcess);
    CloseHandle(info->hThread);
    return {};
}

}  // namespace kcm
