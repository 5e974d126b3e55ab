/*
 * Makes sure a winget package is present, trying the cheapest proof first. installWingetPackage
 * looks for a known command, then asks winget's list, and only then starts a silent installation;
 * a step that finds the package ends the call. Both winget runs share one environment from
 * wingetEnvironment, which points TEMP and TMP at a folder below temporaryBaseFolder.
 */
#include "toolchain/winget.h"

#include "base/text.h"
#include "platform/system.h"
#include "toolchain/host.h"

namespace kcm {

namespace {

// Maps a package id, matched exactly and with its case, to the commands that prove it present. One
// command found is enough, and the first in the list is tried first. An id without an entry is no
// error: it skips this check and goes on to winget's list.
const std::map<std::string, std::vector<std::string>>& installedCommands() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"7zip.7zip", {"7z"}},
        {"Apache.Groovy.5", {"groovy"}},
        {"BrechtSanders.WinLibs.POSIX.UCRT", {"gcc", "g++"}},
        {"DEVCOM.Lua", {"lua"}},
        {"Diskuv.OCaml", {"ocaml"}},
        {"Dlang.DMD", {"dmd"}},
        {"Erlang.ErlangOTP", {"erl"}},
        {"FreeBASIC.FreeBASIC", {"fbc"}},
        {"FreePascal.FreePascalCompiler", {"fpc"}},
        {"Git.Git", {"git"}},
        {"GoLang.Go", {"go"}},
        {"Google.DartSDK", {"dart"}},
        {"GNU.Octave", {"octave"}},
        {"HaxeFoundation.Haxe", {"haxe"}},
        {"Julialang.Julia", {"julia"}},
        {"Kitware.CMake", {"cmake"}},
        {"Microsoft.DotNet.SDK.8", {"dotnet"}},
        {"Microsoft.OpenJDK.21", {"java"}},
        {"Microsoft.PowerShell", {"pwsh"}},
        {"MSYS2.MSYS2", {"bash"}},
        {"nim.nim", {"nim"}},
        {"OpenJS.NodeJS.LTS", {"node"}},
        {"PHP.PHP.8.3", {"php"}},
        {"Python.Python.3.11", {"python"}},
        {"Racket.Racket", {"racket"}},
        {"RProject.R", {"R"}},
        {"RubyInstallerTeam.RubyWithDevKit.3.4", {"ruby"}},
        {"Rustlang.Rustup", {"rustc", "cargo"}},
        {"SBCL.SBCL", {"sbcl"}},
        {"StrawberryPerl.StrawberryPerl", {"perl"}},
        {"SWI-Prolog.SWI-Prolog", {"swipl"}},
        {"VirtusLab.ScalaCLI", {"scala-cli"}},
        {"zig.zig", {"zig"}},
    };
    return table;
}

// Outputs of a failed installation that mean the package is there already.
constexpr const char* kAlreadyInstalledPhrases[] = {
    "bereits ein vorhandenes paket gefunden", "already an existing package",
    "kein verfügbares upgrade gefunden",      "no available upgrade found",
    "keine neueren paketversionen verfügbar", "no newer package versions are available",
};

// The list query is only a check and gets 45 seconds; an installation may have to download a lot
// and gets 7200 seconds, which is two hours.
constexpr std::chrono::seconds kListLimit{45};
constexpr std::chrono::seconds kInstallLimit{7200};

}  // namespace

fs::path temporaryBaseFolder() {
    const std::string local = trimSpace(getEnv("LOCALAPPDATA"));
    if (!local.empty()) return toPath(local);
    std::error_code code;
    return fs::temp_directory_path(code);
}

std::string installedWingetCommand(const ToolchainHost& host, const std::string& id) {
    const auto entry = installedCommands().find(id);
    if (entry == installedCommands().end()) return "";
    for (const std::string& command : entry->second) {
        std::string path = findProgram(host, command);
        if (!path.empty()) return path;
    }
    return "";
}

Result<std::vector<std::string>> wingetEnvironment() {
    const fs::path folder = temporaryBaseFolder() / "Temp" / "HolmvikSoftware" / "KalestrinCoreManager" / "WinGet";
    // The folder has to exist before winget starts, because its TEMP and TMP will name it.
    if (Status created = createDirectories(folder); !created) return created.error();
    return environmentWithOverrides(environmentEntries(), {{"TEMP", pathText(folder)}, {"TMP", pathText(folder)}});
}

std::vector<std::string> environmentWithOverrides(const std::vector<std::string>& environment,
                                                  const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> upper;
    // Names are folded to upper case since Windows ignores their case: with TEMP overridden, an
    // inherited "Temp=..." is dropped below. Overrides that differ only in case collapse into one,
    // the last in map order winning.
    for (const auto& [name, value] : overrides) upper[toUpper(name)] = value;
    std::vector<std::string> result;
    for (const std::string& entry : environment) {
        const size_t equals = entry.find('=');
        // Only the first equals sign ends the name, so "A=b=c" is looked up as A. An entry without
        // one is kept unchanged.
        if (equals != std::string::npos && upper.count(toUpper(entry.substr(0, equals)))) continue;
        result.push_back(entry);
    }
    for (const char* name : {"TEMP", "TMP"}) {
        if (const auto found = upper.find(name); found != upper.end()) result.push_back(found->first + "=" + found->second);
    }
    for (const auto& [name, value] : upper) {
        if (name != "TEMP" && name != "TMP") result.push_back(name + "=" + value);
    }
    return result;
}

WingetOutcome installWingetPackage(const ToolchainSession& session, const std::string& id) {
    const ToolchainHost& host = session.host;
    // This check does not need winget, so a package whose command is found counts as present even
    // where winget is missing.
    if (std::string path = installedWingetCommand(host, id); !path.empty())
        return {id + " ist bereits installiert (" + path + ").", {}, false, path};
    const std::string winget = host.searchPath("winget");
    if (winget.empty()) return {"", Error{"die Windows-Paketverwaltung (winget) ist nicht verfügbar"}, false, ""};
    Result<std::vector<std::string>> environment = wingetEnvironment();
    if (!environment) return {"", wrap("WinGet-Tempordner konnte nicht vorbereitet werden: %w", environment.error()), false, ""};

    const CommandResult listed = host.runWithEnvironment(
        kListLimit, "", *environment, winget,
        {"list", "--id", id, "--exact", "--source", "winget", "--accept-source-agreements", "--disable-interactivity"});
    // A successful listing is not proof by itself; the id must also appear in its output, in any
    // case. A failed listing is not reported but leads on to the installation.
    if (listed.status && contains(toLower(listed.output), toLower(id))) return {id + " ist bereits installiert.", {}, false, ""};

    const CommandResult installed = host.runWithEnvironment(
        kInstallLimit, "", *environment, winget,
        {"install", "--id", id, "--exact", "--source", "winget", "--accept-package-agreements",
         "--accept-source-agreements", "--disable-interactivity", "--silent"});
    const std::string shaped = shownOutput(installed.output);
    if (installed.status) return {shaped, {}, true, ""};
    const std::string lowered = toLower(shaped);
    // winget can report failure although the package is there, so its output decides. The text is
    // lowered first, which means the phrases must be kept in lower case. A match counts as success
    // with installed false, because this call installed nothing.
    for (const char* phrase : kAlreadyInstalledPhrases) {
        if (contains(lowered, phrase)) return {id + " ist bereits installiert.", {}, false, ""};
    }
    return {shaped, Error{id + ": " + installed.status.error().text}, false, ""};
}

}  // namespace kcm
