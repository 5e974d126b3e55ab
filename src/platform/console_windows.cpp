#include "platform/console.h"
#include "platform/windows_api.h"

namespace kcm {

namespace {

// The system's error code of a failed write; 0 when all was written.
DWORD writeTo(HANDLE handle, std::string_view text) {
    if (text.empty()) return 0;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console window: hand it UTF-16 so every character shows whatever its code page.
        const std::wstring wide = widen(text);
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ? 0 : GetLastError();
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(written);
    }
    return 0;
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

// Windows gives a process without a standard handle none at all, so no later file takes its place.
void prepareStandardStreams() {}

std::optional<OutputFailure> writeOut(std::string_view text) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(handle)) return OutputFailure{false, windowsErrorText(ERROR_INVALID_HANDLE)};
    const DWORD code = writeTo(handle, text);
    if (code == 0) return std::nullopt;
    // A reader that went away: Windows says ERROR_NO_DATA, Wine ERROR_PIPE_NOT_CONNECTED.
    const bool closedPipe = code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
    return OutputFailure{closedPipe, windowsErrorText(code)};
}

void writeErr(std::string_view text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (usable(handle)) (void)writeTo(handle, text);
}

}  // namespace kcm
