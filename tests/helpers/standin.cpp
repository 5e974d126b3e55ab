// Stands in for winget, 7-Zip, installers, opam, GHCup, the MSYS2 archive and shell, and g++.
// It acts by the name it was started under (file name without extension), appends its
// arguments and environment to the file named by KCM_STANDIN_LOG, and leaves the files the
// real program would leave. KCM_STANDIN_<NAME>[_<FIRST ARGUMENT>]_OUTPUT and _EXIT set what it
// prints and its exit code; KCM_STANDIN_BASH_FAIL_ON fails a shell command holding that text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
// Each run plays one program call: main takes its role from argv[0], logs the call, leaves the
// files that role calls for, then prints and exits as the environment dictates. The log comes
// first, so a call that is told to fail is still recorded. Because the role depends on the file
// name alone, a copy under another name behaves as another program.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

// Turns "g++" into "G__" and "7z" into "7Z". Distinct texts can meet in one name, as "a-b" and
// "a_b" do. The cast matters because isalnum is undefined for negative char values.
std::string variableName(const std::string& text) {
    std::string name;
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
    return name;
}

#ifdef _WIN32
// Environment values are read as UTF-16 and kept as UTF-8, as the manager passes them.
std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte reports an error for a zero length, so empty text never reaches it.
    if (text.empty()) return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}
#endif

std::string env(const std::string& name) {
#ifdef _WIN32
    // Widening char by char is right only for ASCII names.
    const std::wstring wide(name.begin(), name.end());
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return "";
    std::wstring value(size, L'\0');
    // The first call counts the terminator and the second does not: "ab" gives 3, then 2, so this
    // resize drops the trailing null.
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
    return utf8(value);
#else
    const char* value = std::getenv(name.c_str());
    // Unset and empty look the same to callers, on both platforms.
    return value ? value : "";
#endif
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one; the + 1 steps over
    // each terminator.
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) entries.push_back(utf8(entry));
    FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
#endif
    return entries;
}

void touch(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// The value after a prefix in one argument ("-oX", "/DIR=X"), or after a separate argument.
std::string valueOf(const std::vector<std::string>& arguments, const std::string& prefix, bool separate = false) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        // The first match wins; a prefix in last place has no value and falls through to "".
        if (separate && arguments[i] == prefix && i + 1 < arguments.size()) return arguments[i + 1];
        if (!separate && arguments[i].rfind(prefix, 0) == 0) return arguments[i].substr(prefix.size());
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::absolute(argv[0]);
    const std::string name = self.stem().string();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
#ifdef _WIN32
    const std::string suffix = ".exe";
#else
    const std::string suffix;
#endif

    if (const std::string log = env("KCM_STANDIN_LOG"); !log.empty()) {
        // Appending lets successive calls share one log.
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << "CALL " << name << "\n";
        out << "CWD " << fs::current_path().string() << "\n";
        for (const std::string& argument : arguments) out << "ARG " << argument << "\n";
        for (const std::string& entry : environment()) out << "ENV " << entry << "\n";
        out << "END\n";
    }

    const std::string first = arguments.empty() ? "" : arguments[0];
    if (name == "7z") {
        touch(fs::path(valueOf(arguments, "-o")) / "extracted-by-7z.txt", arguments.back());
    } else if (name.find("inno") != std::string::npos || name.find("setup") != std::string::npos) {
        touch(fs::path(valueOf(arguments, "/DIR=")) / "installed.txt", name);
    } else if (name.find("nsis") != std::string::npos) {
        // Reached only by names without "inno" or "setup"; "nsis-setup" would take the branch
        // above and look for /DIR=.
        touch(fs::path(valueOf(arguments, "/D=")) / "installed.txt", name);
    } else if (name == "msiexec") {
        touch(fs::path(valueOf(arguments, "APPLICATIONFOLDER=")) / "installed.txt", name);
    } else if (name == "opam" && first == "switch") {
        touch(fs::path(valueOf(arguments, "--root", true)) / "5.4.0" / "bin" / ("ocamlc" + suffix), "ocamlc");
    } else if (name.find("msys2") != std::string::npos) {
        const fs::path bin = fs::path(valueOf(arguments, "-o")) / "msys64" / "usr" / "bin";
        fs::create_directories(bin);
        // The copy runs later as "bash" and so reaches the next branch; overwriting lets the
        // unpacking be repeated.
        fs::copy_file(self, bin / ("bash" + suffix), fs::copy_options::overwrite_existing);
    } else if (name == "bash") {
        const std::string failOn = env("KCM_STANDIN_BASH_FAIL_ON");
        // An empty text would be found in every command, hence the first test. This failure
        // returns before the output and exit variables are read.
        if (!failOn.empty() && arguments.size() == 2 && arguments[1].find(failOn) != std::string::npos) {
            std::cout << "pacman failed: " << arguments[1] << "\n";
            return 1;
        }
    } else if (name == "g++") {
        touch(fs::path(valueOf(arguments, "-o", true)), "compiled");
    }

    const std::string key = "KCM_STANDIN_" + variableName(name);
    const std::string specific = key + "_" + variableName(first);
    // For "opam switch", KCM_STANDIN_OPAM_SWITCH_OUTPUT is tried before KCM_STANDIN_OPAM_OUTPUT.
    // An empty specific value falls back to the general one, so it cannot silence it.
    const std::string output = env(specific + "_OUTPUT").empty() ? env(key + "_OUTPUT") : env(specific + "_OUTPUT");
    std::cout << output;
    const std::string code = env(specific + "_EXIT").empty() ? env(key + "_EXIT") : env(specific + "_EXIT");
    // The files above are already written by now, even when the code is nonzero.
    return code.empty() ? 0 : std::atoi(code.c_str());
}
