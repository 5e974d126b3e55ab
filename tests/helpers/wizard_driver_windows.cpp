// Drives the wizard's window from outside with window messages. One command per run; every wait
// is bounded. Output is UTF-8.
//   wait-window SECONDS | dump | geometry | select ID INDEX | click ID | check ID 0|1 | set-text ID TEXT
//   wait-text ID TEXT SECONDS | wait-enabled ID SECONDS | wait-focus ID SECONDS | wait-box SECONDS
//   dismiss-box SECONDS | close | key KEY...
// key sends each KEY as key messages to the control that has the keyboard focus, in the message
// box when one is open: tab, space, enter, escape, down, backspace, alt+LETTER, or text:CHARACTERS.
// Started under any other name it stands in for a toolchain and prints a version.
#include "platform/windows_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <shellapi.h>

namespace {

using kcm::narrow;
using kcm::widen;

constexpr wchar_t kClassName[] = L"KalestrinCoreInstallerWindow";

HWND mainWindow() { return FindWindowW(kClassName, nullptr); }

// WM_GETTEXT is marshalled across processes; GetWindowTextW is not for controls.
std::string controlText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return "";
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                        5000, &copied);
    buffer.resize(copied);
    return narrow(buffer);
}

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

template <class Check>
bool waitFor(double seconds, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

BOOL CALLBACK dumpChild(HWND child, LPARAM) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    std::string line = std::to_string(GetDlgCtrlID(child)) + "\t" + narrow(className) + "\t" +
                       (IsWindowVisible(child) ? "visible" : "hidden") + "\t" +
                       (IsWindowEnabled(child) ? "enabled" : "disabled") + "\t";
    const std::wstring cls = className;
    if (cls == L"ComboBox") {
        const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
        const LRESULT selected = SendMessageW(child, CB_GETCURSEL, 0, 0);
        line += "selected=" + std::to_string(selected) + " items=";
        for (LRESULT index = 0; index < count; ++index) {
            wchar_t item[256] = {};
            if (SendMessageW(child, CB_GETLBTEXTLEN, index, 0) < 255) SendMessageW(child, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item));
            line += (index ? "|" : "") + narrow(item);
        }
    } else {
        if (cls == L"Button" && (GetWindowLongW(child, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX) {
            line += SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "[x] " : "[ ] ";
        }
        line += escape(controlText(child));
    }
    std::printf("%s\n", line.c_str());
    return TRUE;
}

HWND control(HWND main, const char* id) { return GetDlgItem(main, std::atoi(id)); }

// The wizard's message box: a dialog window of this thread-less search by caption.
HWND messageBox() { return FindWindowW(L"#32770", widen("Kalestrin – Rechenkern installieren").c_str()); }

// The wizard thread's focus window: in its message box when one is open, else in the wizard.
HWND focusWindow() {
    HWND top = messageBox();
    if (!top) top = mainWindow();
    if (!top) return nullptr;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info) && info.hwndFocus) return info.hwndFocus;
    return top;
}

// Posts one key press to the focus window and gives the wizard time to handle it, so that the
// next key finds the focus where this one left it.
bool pressKey(const std::string& key) {
    HWND target = focusWindow();
    if (!target) return false;
    auto press = [&](UINT vk) {
        const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        PostMessageW(target, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
        PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
    };
    if (key == "tab") press(VK_TAB);
    else if (key == "space") press(VK_SPACE);
    else if (key == "enter") press(VK_RETURN);
    else if (key == "escape") press(VK_ESCAPE);
    else if (key == "down") press(VK_DOWN);
    else if (key == "backspace") press(VK_BACK);
    else if (key.rfind("alt+", 0) == 0 && key.size() == 5) {
        // With Alt held the system turns the key into WM_SYSCHAR; the context bit marks Alt.
        PostMessageW(target, WM_SYSCHAR, static_cast<WPARAM>(key[4]), static_cast<LPARAM>(1 | (1u << 29)));
    } else if (key.rfind("text:", 0) == 0) {
        for (wchar_t c : widen(key.substr(5))) PostMessageW(target, WM_CHAR, c, 1);
    } else {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int main() {
    // The arguments as UTF-16 from the system: the narrow argv would pass through the ANSI code page.
    int argc = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> texts;
    for (int index = 0; index < argc; ++index) texts.push_back(narrow(wide[index]));
    LocalFree(wide);
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    const char* const* argv = pointers.data();
    // Started under another name (a copy named zig.exe), it stands in for a toolchain.
    const std::string self = argc > 0 ? argv[0] : "";
    if (self.find("wizard_driver") == std::string::npos) {
        std::printf("0.13.0 (stand-in)\n");
        return 0;
    }
    if (argc < 2) return fail("usage: wizard_driver COMMAND ...");
    const std::string command = argv[1];
    if (command == "wait-window") {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
        return waitFor(seconds, [] { return mainWindow() != nullptr && IsWindowVisible(mainWindow()); })
                   ? 0
                   : fail("no wizard window");
    }
    if (command == "wait-box") {
        return waitFor(argc > 2 ? std::atof(argv[2]) : 10, [] { return messageBox() != nullptr; }) ? 0
                                                                                                   : fail("no message box");
    }
    if (command == "dismiss-box") {
        HWND box = nullptr;
        if (!waitFor(argc > 2 ? std::atof(argv[2]) : 10, [&] { return (box = messageBox()) != nullptr; })) {
            return fail("no message box");
        }
        std::printf("%s\n", escape(controlText(GetDlgItem(box, 0xFFFF))).c_str());
        std::fflush(stdout);
        // Enter presses the box's default button: OK, or Yes in a yes/no box.
        if (!waitFor(5, [] { return focusWindow() != nullptr && GetParent(focusWindow()) == messageBox(); })) {
            return fail("the message box has no focused button");
        }
        pressKey("enter");
        return waitFor(10, [&] { return !IsWindow(box); }) ? 0 : fail("message box stayed open");
    }
    HWND main = mainWindow();
    if (!main) return fail("no wizard window");
    if (command == "dump") {
        std::printf("window\t%s\n", controlText(main).c_str());
        std::printf("focus\t%d\n", GetDlgCtrlID(focusWindow()));
        EnumChildWindows(main, dumpChild, 0);
        return 0;
    }
    if (command == "geometry") {
        RECT window{};
        RECT client{};
        GetWindowRect(main, &window);
        GetClientRect(main, &client);
        std::printf("%ldx%ld+%ld+%ld client %ldx%ld\n", window.right - window.left, window.bottom - window.top,
                    window.left, window.top, client.right, client.bottom);
        return 0;
    }
    if (command == "key") {
        for (int index = 2; index < argc; ++index) {
            if (!pressKey(argv[index])) return fail(std::string("cannot press ") + argv[index]);
        }
        return 0;
    }
    if (command == "close") {
        PostMessageW(main, WM_CLOSE, 0, 0);
        return 0;
    }
    if (argc < 3) return fail("missing control id");
    HWND target = control(main, argv[2]);
    if (!target) return fail(std::string("no control ") + argv[2]);
    const WORD id = static_cast<WORD>(std::atoi(argv[2]));
    if (command == "click") {
        // Posted, so that a message box the click opens does not block the driver.
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(target));
        return 0;
    }
    if (command == "select" && argc > 3) {
        SendMessageW(target, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(argv[3])), 0);
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(target));
        return 0;
    }
    if (command == "check" && argc > 3) {
        SendMessageW(target, BM_SETCHECK, std::atoi(argv[3]) ? BST_CHECKED : BST_UNCHECKED, 0);
        return 0;
    }
    if (command == "set-text" && argc > 3) {
        const std::wstring text = widen(argv[3]);
        SendMessageW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        return 0;
    }
    if (command == "wait-text" && argc > 4) {
        const std::string wanted = argv[3];
        if (waitFor(std::atof(argv[4]), [&] { return controlText(target).find(wanted) != std::string::npos; })) {
            return 0;
        }
        return fail("control " + std::string(argv[2]) + " shows: " + escape(controlText(target)));
    }
    if (command == "wait-focus" && argc > 3) {
        const int wanted = std::atoi(argv[2]);
        if (waitFor(std::atof(argv[3]), [&] { return GetDlgCtrlID(focusWindow()) == wanted; })) return 0;
        return fail("the focus is on control " + std::to_string(GetDlgCtrlID(focusWindow())));
    }
    if (command == "wait-enabled" && argc > 3) {
        return waitFor(std::atof(argv[3]), [&] { return IsWindowEnabled(target) != FALSE; }) ? 0 : fail("still disabled");
    }
    return fail("unknown command " + command);
}
