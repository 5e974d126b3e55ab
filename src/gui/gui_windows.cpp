// The wizard's Win32 window: single instance, warnings, window class, fonts, controls, window
// procedure, message loop, and the view through which the portable wizard reaches its controls.
#include "platform/windows_api.h"

#include <commctrl.h>
#include <deque>
#include <memory>
#include <objbase.h>
#include <shlobj.h>

#include "gui/gui_common.h"
#include "toolchain/routes.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace kcm {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"KalestrinCoreInstallerWindow";
constexpr wchar_t kMutexName[] = L"Local\\HolmvikSoftware-Kalestrin-Core-Installer";

struct ControlForm {
    const wchar_t* className;
    DWORD style;
    int x, y, width, height;
};

constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kCheckBox = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kLineEdit = WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

// Indexed by Control, in creation order; WS_CHILD is added to every style.
const ControlForm kForms[kControlCount] = {
    {L"STATIC", WS_VISIBLE, 30, 20, 840, 24},                                                  // stepLabel
    {L"STATIC", WS_VISIBLE, 30, 48, 840, 40},                                                  // title
    {L"STATIC", WS_VISIBLE, 30, 88, 840, 42},                                                  // subtitle
    {L"STATIC", 0, 40, 145, 760, 28},                                                          // language caption
    {L"COMBOBOX", WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 40, 178, 510, 260},  // languageCombo
    {L"STATIC", 0, 40, 230, 760, 24},                                                          // documentation caption
    {L"COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 40, 260, 270, 120},              // localeCombo
    {L"STATIC", 0, 40, 320, 760, 24},                                                          // folder caption
    {L"EDIT", kLineEdit, 40, 350, 650, 28},                                                    // rootEdit
    {L"BUTTON", kButton, 705, 349, 135, 30},                                                   // rootPickButton
    {L"STATIC", 0, 40, 405, 800, 70},                                                          // page-0 note
    {L"STATIC", 0, 40, 145, 800, 30},                                                          // requirementName
    {L"STATIC", 0, 40, 190, 800, 95},                                                          // requirementStatus
    {L"BUTTON", kButton, 40, 305, 210, 34},                                                    // autoButton
    {L"BUTTON", kButton, 265, 305, 220, 34},                                                   // officialButton
    {L"BUTTON", kButton, 500, 305, 220, 34},                                                   // toolPickButton
    {L"BUTTON", kButton, 735, 305, 105, 34},                                                   // recheckButton
    {L"STATIC", 0, 40, 370, 800, 105},                                                         // page-1 note
    {L"BUTTON", kCheckBox, 40, 150, 790, 30},                                                  // planetsCheck
    {L"STATIC", 0, 70, 185, 760, 55},                                                          // planet note
    {L"BUTTON", kCheckBox, 40, 250, 790, 30},                                                  // n16Check
    {L"STATIC", 0, 70, 285, 760, 55},                                                          // N16 note
    {L"STATIC", 0, 70, 345, 110, 24},                                                          // start caption
    {L"EDIT", kLineEdit, 185, 342, 150, 28},                                                   // startEdit
    {L"STATIC", 0, 365, 345, 110, 24},                                                         // end caption
    {L"EDIT", kLineEdit, 480, 342, 150, 28},                                                   // stopEdit
    {L"BUTTON", kCheckBox, 40, 405, 790, 30},                                                  // selfCheck
    {L"STATIC", 0, 70, 440, 760, 55},                                                          // self-test note
    {L"STATIC", 0, 40, 145, 800, 335},                                                         // summaryLabel
    {L"STATIC", 0, 40, 145, 800, 50},                                                          // progressText
    {L"msctls_progress32", WS_VISIBLE | PBS_MARQUEE, 40, 205, 800, 22},                        // progress
    {L"EDIT", WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 40, 250, 800,
     180},                                                                                     // detailsEdit
    {L"BUTTON", kButton, 40, 450, 220, 34},                                                    // openButton
    {L"BUTTON", kButton, 275, 450, 240, 34},                                                   // anotherButton
    {L"BUTTON", kButton, 520, 555, 105, 34},                                                   // backButton
    {L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 640, 555, 105, 34},                // nextButton
    {L"BUTTON", kButton, 760, 555, 105, 34},                                                   // cancelButton
};

HFONT createUIFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

// The three fonts; deleted title first, normal last.
struct Fonts {
    HFONT normal = createUIFont(-17, 400);
    HFONT bold = createUIFont(-18, 600);
    HFONT big = createUIFont(-29, 600);
    Fonts() = default;
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    ~Fonts() {
        for (HFONT font : {big, bold, normal}) {
            if (font) DeleteObject(font);
        }
    }
};

// Starts a program hidden, without a console window and without waiting for it.
Status startHidden(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = widen(windowsCommandLine(program, arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        return Error{windowsErrorText(GetLastError())};
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

std::string browseFolder(HWND owner, const std::string& title) {
    std::wstring wideTitle = widen(title);
    wchar_t displayName[260] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = wideTitle.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list) return "";
    wchar_t path[260] = {};
    const BOOL found = SHGetPathFromIDListW(list, path);
    CoTaskMemFree(list);
    return found ? narrow(path) : "";
}

class Win32View : public WizardView {
public:
    explicit Win32View(const Fonts& fonts) : fonts_(fonts) {}

    // Creates every control in order as a child of the main window (during WM_CREATE).
    void createControls(HWND main) {
        main_ = main;
        for (int index = 0; index < kControlCount; ++index) {
            const ControlForm& form = kForms[index];
            const Control control = static_cast<Control>(index);
            HWND child = CreateWindowExW(0, form.className, L"", WS_CHILD | form.style, form.x, form.y, form.width,
                                         form.height, main, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlID(control))),
                                         nullptr, nullptr);
            controls_[index] = child;
            HFONT font = control == Control::title ? fonts_.big
                         : control == Control::requirementName ? fonts_.bold
                                                               : fonts_.normal;
            if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        }
    }

    void setText(Control c, const std::string& text) override { SetWindowTextW(at(c), widen(text).c_str()); }
    std::string text(Control c) const override {
        const int length = GetWindowTextLengthW(at(c));
        std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
        const int copied = GetWindowTextW(at(c), buffer.data(), length + 1);
        buffer.resize(static_cast<size_t>(copied > 0 ? copied : 0));
        return narrow(buffer);
    }
    void setChecked(Control c, bool on) override {
        SendMessageW(at(c), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    bool isChecked(Control c) const override { return SendMessageW(at(c), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void show(Control c, bool visible) override { ShowWindow(at(c), visible ? SW_SHOW : SW_HIDE); }
    void enable(Control c, bool enabled) override { EnableWindow(at(c), enabled ? TRUE : FALSE); }
    void addItem(Control c, const std::string& item) override {
        std::wstring wide = widen(item);
        SendMessageW(at(c), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    int selectedIndex(Control c) const override { return static_cast<int>(SendMessageW(at(c), CB_GETCURSEL, 0, 0)); }
    void select(Control c, int index) override { SendMessageW(at(c), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
    void setMarquee(bool on) override { SendMessageW(at(Control::progress), PBM_SETMARQUEE, on ? TRUE : FALSE, 35); }

    void setTooltips(const std::vector<std::pair<Control, std::string>>& tips) override {
        if (tooltip_) {
            DestroyWindow(tooltip_);
            tooltip_ = nullptr;
            buffers_.clear();
        }
        tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON,
                                   0, 0, 0, 0, main_, nullptr, nullptr, nullptr);
        if (!tooltip_) return;
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 520);
        SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_INITIAL, 250);
        SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 12000);
        SendMessageW(tooltip_, TTM_ACTIVATE, TRUE, 0);
        for (const auto& [control, text] : tips) {
            HWND target = at(control);
            if (!target || trimSpace(text).empty()) continue;
            buffers_.push_back(widen(text));
            TOOLINFOW info{};
            info.cbSize = sizeof(info);
            info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
            info.hwnd = main_;
            info.uId = reinterpret_cast<UINT_PTR>(target);
            info.lpszText = buffers_.back().data();
            SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        }
    }

    void showMessage(const std::string& text) override {
        MessageBoxW(main_, widen(text).c_str(), widen(kWizardCaption).c_str(), MB_OK | MB_ICONWARNING);
    }
    bool confirm(const std::string& text) override {
        return MessageBoxW(main_, widen(text).c_str(), widen(kWizardCaption).c_str(), MB_YESNO | MB_ICONWARNING) ==
               IDYES;
    }
    std::string browseFolder(const std::string& title) override { return kcm::browseFolder(main_, title); }
    Status openBrowser(const std::string& url) override {
        return startHidden("rundll32", {"url.dll,FileProtocolHandler", url});
    }
    void openFolder(const std::string& folder) override { (void)startHidden("explorer.exe", {folder}); }
    void requestClose() override { PostMessageW(main_, WM_CLOSE, 0, 0); }
    // A failed post loses no event: it stays queued for the next wake-up.
    void wake() override { PostMessageW(main_, kWakeMessage, 0, 0); }

private:
    HWND at(Control c) const { return controls_[static_cast<size_t>(c)]; }

    const Fonts& fonts_;
    HWND main_ = nullptr;
    std::array<HWND, kControlCount> controls_{};
    HWND tooltip_ = nullptr;
    // A deque keeps each text in place while more are added; the tips point into them.
    std::deque<std::wstring> buffers_;
};

// The process's current wizard, set by runGUI for the lifetime of its window.
struct CurrentWizard {
    NativeWizard* wizard = nullptr;
    Win32View* view = nullptr;
};
CurrentWizard current;

LRESULT CALLBACK wizardWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (current.wizard) {
                current.view->createControls(window);
                current.wizard->initialise();
            }
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        case WM_CLOSE:
            if (current.wizard && current.wizard->refuseCloseWhileRunning()) return 0;
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_COMMAND:
            if (current.wizard) current.wizard->handleCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case kWakeMessage:
            if (current.wizard) current.wizard->handleEvents();
            return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

Status wizardAvailable() { return {}; }

Status runGUI(App& app) {
    HANDLE mutexHandle = CreateMutexW(nullptr, TRUE, kMutexName);
    if (!mutexHandle) return Error{"die Einzelinstanz-Sperre konnte nicht angelegt werden"};
    ScopedHandle mutex(mutexHandle);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND other = FindWindowW(kClassName, nullptr)) {
            ShowWindow(other, SW_SHOWNORMAL);
            SetForegroundWindow(other);
        }
        return Error{kManagerAlreadyRunning};
    }
    const std::wstring caption = widen(kWizardCaption);
    if (!app.TempWarnings.empty()) {
        const std::string text = "TEMP/TMP-Speicherproblem:\r\n\r\n" + join(app.TempWarnings, "\r\n");
        MessageBoxW(nullptr, widen(text).c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    }
    if (const UpdateSnapshot update = app.updateSnapshot(); update.UpdateBlocked) {
        MessageBoxW(nullptr, widen(update.UpdateMessage).c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
        return {};
    }
    std::vector<Package> packages = offeredPackages(app);
    for (const Package& package : packages) {
        if (auto valid = validateAutomaticInstaller(package); !valid) return valid;
    }

    InitCommonControls();
    // The folder picker's new dialog style needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = wizardWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassExW(&windowClass)) {
        const DWORD code = GetLastError();
        if (SUCCEEDED(com)) CoUninitialize();
        return Error{"Windows-Fensterklasse konnte nicht registriert werden: " + windowsErrorText(code)};
    }

    Status outcome;
    {
        Fonts fonts;
        Win32View view(fonts);
        NativeWizard wizard(app, std::move(packages), view);
        current = {&wizard, &view};
        std::unique_ptr<UpdateCheckTask> updateCheck;

        const int width = 910;
        const int height = 650;
        const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        HWND window = CreateWindowExW(0, kClassName, caption.c_str(),
                                      WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y, width, height,
                                      nullptr, nullptr, instance, nullptr);
        if (!window) {
            outcome = Error{"Windows-Assistent konnte nicht geöffnet werden: " + windowsErrorText(GetLastError())};
        } else {
            ShowWindow(window, SW_SHOW);
            UpdateWindow(window);
            updateCheck = std::make_unique<UpdateCheckTask>(app);
            MSG msg;
            for (;;) {
                const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
                if (got == 0) break;
                if (got == -1) {
                    outcome = Error{"Windows-Nachrichtenschleife fehlgeschlagen: " + windowsErrorText(GetLastError())};
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // Not waited for: the check may outlive the window; it never touches the context again.
        if (updateCheck) updateCheck->detach();
        current = {};
    }  // the wizard, then the fonts
    if (SUCCEEDED(com)) CoUninitialize();
    return outcome;  // the mutex closes last
}

}  // namespace kcm
