/*
 * Builds the table that says how each language is installed on Windows: by winget packages, by
 * downloaded artifacts, or by both. Artifact names are fixed in the code, while their addresses,
 * sizes and hashes come from an embedded JSON document and are joined to them by exact name. The
 * document is decoded once, and its result feeds both the status check and the route table. A
 * decode failure leaves the table usable for lookups but its artifacts without address or pin, so
 * validation reports that failure before it looks at a route.
 */
#include "toolchain/routes.h"

#include "base/json.h"
#include "base/text.h"

// The bytes of the JSON document, defined in another translation unit. The length is a separate
// symbol because nothing here relies on a terminating zero.
extern const unsigned char kcmEmbeddedToolchainArtifacts[];
extern const std::size_t kcmEmbeddedToolchainArtifactsSize;

namespace kcm {

namespace {

// Used by the C, C++ and Fortran route and by the Squirrel route, so both refer to the same pin.
// Like every artifact name below, it must equal the "name" in the JSON document byte for byte, or
// the artifact ends up without address and pin.
const char* const kWinLibs = "winlibs-x86_64-posix-seh-gcc-16.1.0-mingw-w64ucrt-14.0.0-r3.zip";

// One row of the route table before the pins are joined in; it names its artifacts but knows
// nothing of their address or hash.
struct ExplicitRoute {
    // Every package ID listed here receives its own copy of the finished route.
    std::vector<std::string> ids;
    // Empty in the rows that have no artifacts; each row with artifacts names an action.
    std::string action;
    std::vector<std::string> winget;
    // Order is kept in the finished route, as with the VM and the image of the Smalltalk row.
    std::vector<std::string> artifacts;
    // Must not be blank, or validateAutomaticInstaller rejects the route.
    std::string label;
    // Set only on the row that serves several package IDs; the other rows leave it empty.
    std::string sharedID;
};

const std::vector<ExplicitRoute>& explicitRoutes() {
    // Built on first use and kept, so the reference stays valid. Fields are filled by position:
    // ids, action, winget, artifacts, label, sharedID. The first three strings of a row are easy
    // to shift, because an empty list and an empty text both compile in several places.
    static const std::vector<ExplicitRoute> routes = {
        {{"freebasic"}, "7z", {"7zip.7zip"}, {"FreeBASIC-1.10.1-winlibs-gcc-9.3.0.7z"},
         "7-Zip und FreeBASIC 1.10.1 (offizielles Standalone-Paket)", ""},
        {{"c", "cpp", "fortran"}, "zip", {}, {kWinLibs},
         "WinLibs GCC/G++/GFortran 16.1.0 (offizielles Standalone-Paket)", "winlibs-posix-ucrt"},
        {{"typescript-wasm"}, "", {"OpenJS.NodeJS.LTS", "Rustlang.Rustup"}, {}, "Node.js LTS und Rustup", ""},
        {{"ada"}, "zip", {}, {"alr-2.1.1-bin-x86_64-windows.zip"}, "Alire 2.1.1 (offizielles portables Ada-Paket)", ""},
        {{"php"}, "zip", {"Microsoft.VCRedist.2015+.x64"}, {"php-8.3.32-Win32-vs16-x64.zip"},
         "Microsoft Visual C++ Runtime und PHP 8.3.32 (offizielles portables Paket)", ""},
        {{"d"}, "zip", {}, {"dmd.2.112.0.windows.zip"}, "DMD 2.112.0 (offizielles portables D-Paket)", ""},
        {{"dart"}, "zip", {}, {"dartsdk-windows-x64-3.12.2.zip"}, "Dart SDK 3.12.2 (offizielles portables Paket)", ""},
        {{"object-pascal"}, "inno", {}, {"fpc-3.2.2.win32.and.win64.exe"},
         "Free Pascal 3.2.2 für Win32 und Win64 (offizielle Distribution)", ""},
        {{"octave"}, "7z", {"7zip.7zip"}, {"octave-11.3.0-w64.7z"},
         "7-Zip und GNU Octave 11.3.0 (offizielles portables Paket)", ""},
        {{"groovy"}, "zip", {"Microsoft.OpenJDK.21"}, {"apache-groovy-binary-5.0.7.zip"},
         "OpenJDK 21 und Apache Groovy 5.0.7 (offizielles Binärpaket)", ""},
        {{"b4x"}, "b4j", {"Microsoft.OpenJDK.21"}, {"B4J-10.5.exe"}, "OpenJDK 21 und B4J 10.50", ""},
        {{"ballerina"}, "zip", {"Microsoft.OpenJDK.21"}, {"ballerina-2201.13.4-swan-lake.zip"},
         "OpenJDK 21 und Ballerina 2201.13.4", ""},
        {{"blitzmax"}, "7z", {"7zip.7zip"}, {"BlitzMax_win32_x64_mingw_0.154.3.58.7z"}, "7-Zip und BlitzMax NG 0.154.3.58",
         ""},
        {{"clojure"}, "msi", {"Microsoft.OpenJDK.21"}, {"clojure-1.12.5.1654.msi"},
         "OpenJDK 21 und Clojure CLI 1.12.5.1654", ""},
        {{"elixir"}, "zip", {"Erlang.ErlangOTP"}, {"elixir-1.20.2-otp-29.zip"}, "Erlang/OTP und Elixir 1.20.2", ""},
        {{"factor"}, "zip", {}, {"factor-windows-x86-64-0.101.zip"}, "Factor 0.101", ""},
        {{"fantom"}, "zip", {"Microsoft.OpenJDK.21"}, {"fantom-1.0.83.zip"}, "OpenJDK 21 und Fantom 1.0.83", ""},
        {{"haskell"}, "ghcup", {"MSYS2.MSYS2"}, {"x86_64-mingw64-ghcup-0.2.6.2.exe"}, "MSYS2, GHCup 0.2.6.2 und GHC 9.10.3",
         ""},
        {{"kotlin"}, "zip", {"Microsoft.OpenJDK.21"}, {"kotlin-compiler-2.4.10.zip"}, "OpenJDK 21 und Kotlin 2.4.10", ""},
        {{"lua"}, "", {"DEVCOM.Lua"}, {}, "DEVCOM.Lua", ""},
        {{"nim"}, "zip", {}, {"nim-2.2.10-windows_x64.zip"}, "Nim 2.2.10 (offizielles portables Windows-Paket)", ""},
        {{"ocaml"}, "opam", {"Git.Git"}, {"opam-2.5.2-x86_64-windows.exe"},
         "Git, opam 2.5.2 und OCaml 5.4.0 (offizielle Distributionen)", ""},
        {{"prolog"}, "7z", {"7zip.7zip"}, {"swipl-10.0.2-1.x64.exe"},
         "7-Zip und SWI-Prolog 10.0.2 (offizielle Windows-Distribution)", ""},
        {{"r"}, "inno", {}, {"R-4.6.1-win.exe"}, "R 4.6.1 (offizielle Windows-Distribution)", ""},
        {{"racket"}, "7z", {"7zip.7zip"}, {"racket-9.2-x86_64-win32-cs.exe"},
         "7-Zip und Racket 9.2 (offizielle Windows-Distribution)", ""},
        {{"ruby"}, "inno-current-user", {}, {"rubyinstaller-devkit-3.4.10-1-x64.exe"},
         "RubyInstaller 3.4.10-1 mit DevKit (offizielle Windows-Distribution)", ""},
        {{"scala"}, "zip", {}, {"scala-cli-1.15.0-x86_64-pc-win32.zip"},
         "Scala CLI 1.15.0 (offizielles portables Windows-Paket)", ""},
        {{"smalltalk"}, "zip", {}, {"pharo-vm-Windows-x86_64-stable.zip", "pharo-120-latest-64.zip"},
         "Pharo 12 (VM und Image)", ""},
        {{"squirrel"}, "squirrel", {}, {"squirrel-v3.2-source.zip", kWinLibs},
         "WinLibs und Squirrel 3.2 (64-Bit-Gleitkommazahlen)", ""},
        {{"tcl"}, "", {"Git.Git"}, {}, "Git for Windows (enthält Tcl 8.6)", ""},
        {{"v"}, "zip", {}, {"v_windows.zip"}, "V für Windows", ""},
        {{"vala"}, "vala", {}, {"msys2-base-x86_64-20260611.sfx.exe"}, "MSYS2 2026-06-11 und Vala 0.56", ""},
        {{"zig"}, "zip", {}, {"zig-x86_64-windows-0.16.0.zip"}, "Zig 0.16.0 (offizielles portables Windows-Paket)", ""},
    };
    return routes;
}

// Accepts both letter cases. Empty text passes too, so the caller checks the length first.
bool isHex(std::string_view text) {
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !letter) return false;
    }
    return true;
}

}  // namespace

// Languages that need one winget package and no download. Several IDs may share a package, as
// csharp, fsharp and visual-basic do.
const std::map<std::string, std::string>& defaultWingetPackages() {
    static const std::map<std::string, std::string> packages = {
        {"rust", "Rustlang.Rustup"},
        {"julia", "Julialang.Julia"},
        {"csharp", "Microsoft.DotNet.SDK.8"},
        {"python", "Python.Python.3.11"},
        {"java", "Microsoft.OpenJDK.21"},
        {"javascript", "OpenJS.NodeJS.LTS"},
        {"visual-basic", "Microsoft.DotNet.SDK.8"},
        {"go", "GoLang.Go"},
        {"common-lisp", "SBCL.SBCL"},
        {"erlang", "Erlang.ErlangOTP"},
        {"fsharp", "Microsoft.DotNet.SDK.8"},
        {"haxe", "HaxeFoundation.Haxe"},
        {"perl", "StrawberryPerl.StrawberryPerl"},
        {"powershell", "Microsoft.PowerShell"},
    };
    return packages;
}

// Reads the pins all or nothing: the first bad entry ends the decoding with an error, so a caller
// never gets a partial map. The length and the characters of a hash aren't checked here;
// validateAutomaticInstaller does that for each route.
Result<ArtifactPins> decodeArtifactPins(std::string_view document) {
    // The last argument turns exceptions off; a syntax error gives a discarded value instead,
    // which the next test catches.
    const Json root = Json::parse(document, nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("artifacts") || !root["artifacts"].is_array())
        return Error{"Toolchain-Prüfdaten sind kein gültiges JSON-Dokument"};
    ArtifactPins pins;
    for (const Json& entry : root["artifacts"]) {
        // Optionals keep an absent field apart from an empty or zero one, which the pairing rule
        // for sha256 and bytes needs.
        std::optional<std::string> name, url, format, sha256;
        std::optional<long long> bytes;
        if (!entry.is_object() || !readField(entry, "name", name) || !readField(entry, "url", url) ||
            !readField(entry, "format", format) || !name || !url || !format)
            return Error{"Toolchain-Prüfdaten: Eintrag ohne name, url oder format"};
        // Starts out unpinned, with an empty hash and size 0; only a complete pair below changes
        // that.
        toolchainArtifact artifact{*name, *url, "", 0, *format, false};
        const bool readable = readField(entry, "sha256", sha256) && readField(entry, "bytes", bytes);
        // Both fields present gives a pinned artifact, both absent an unpinned but valid one. Just
        // one of them, or one that can't be read, is an error, so a half-written pin isn't
        // mistaken for one still to be added.
        if (readable && sha256 && bytes) {
            artifact.SHA256 = *sha256;
            artifact.Bytes = *bytes;
            artifact.Pinned = true;
        } else if (!readable || sha256 || bytes) {
            return Error{"Toolchain-Prüfdaten für " + artifact.Name + ": sha256 und bytes nur gemeinsam angeben"};
        }
        // emplace doesn't overwrite, so a second entry of the same name is reported instead of one
        // of the two pins silently winning.
        if (!pins.emplace(artifact.Name, artifact).second)
            return Error{"Toolchain-Prüfdaten: " + artifact.Name + " ist doppelt eingetragen"};
    }
    return pins;
}

// A view of the embedded bytes without a copy; it stays valid for the whole run because the array
// has static storage.
std::string_view embeddedArtifactPins() {
    return {reinterpret_cast<const char*>(kcmEmbeddedToolchainArtifacts), kcmEmbeddedToolchainArtifactsSize};
}

// Takes the pins as a parameter and touches no shared state, so it gives a table for whatever pins
// it is handed, an empty map included.
RouteTable buildAutomaticInstallRoutes(const ArtifactPins& pins) {
    RouteTable routes;
    for (const auto& [id, winget] : defaultWingetPackages()) {
        automaticInstallRoute route;
        route.WingetIDs = {winget};
        // The winget ID doubles as the label, which keeps the label from being blank. Action,
        // SharedID and the artifacts keep their defaults.
        route.Label = winget;
        routes[id] = route;
    }
    // Runs after the winget defaults, so an ID present in both lists would end up with its
    // explicit route.
    for (const ExplicitRoute& spec : explicitRoutes()) {
        automaticInstallRoute route;
        route.WingetIDs = spec.winget;
        route.Action = spec.action;
        route.Label = spec.label;
        route.SharedID = spec.sharedID;
        for (const std::string& name : spec.artifacts) {
            const auto pin = pins.find(name);
            // A name missing from the data stays unusable: no location, not pinned, so the
            // check at wizard start reports the route instead of a download failing later.
            route.Artifacts.push_back(pin != pins.end() ? pin->second : toolchainArtifact{name, "", "", 0, "", false});
        }
        // The row for C, C++ and Fortran gives three equal entries with the same SharedID, under
        // "c", "cpp" and "fortran".
        for (const std::string& id : spec.ids) routes[id] = route;
    }
    return routes;
}

namespace {
// Keeps the decoded pins or the decode error from the first call on. embeddedArtifactPinsStatus
// and automaticInstallRoutes both read it, so the status always describes the pins the table was
// built from.
const Result<ArtifactPins>& decodedEmbeddedPins() {
    static const Result<ArtifactPins> pins = decodeArtifactPins(embeddedArtifactPins());
    return pins;
}
}  // namespace

Status embeddedArtifactPinsStatus() {
    const Result<ArtifactPins>& pins = decodedEmbeddedPins();
    if (!pins) return wrap("Die eingebetteten Toolchain-Prüfdaten sind beschädigt: %w", pins.error());
    return {};
}

const RouteTable& automaticInstallRoutes() {
    // Without readable pins every artifact stays unpinned, so nothing is downloaded; the decode
    // error itself is reported through embeddedArtifactPinsStatus.
    static const RouteTable routes = [] {
        const Result<ArtifactPins>& pins = decodedEmbeddedPins();
        // An empty map stands in for unreadable pins, so routes with only winget packages are
        // still complete.
        return buildAutomaticInstallRoutes(pins ? *pins : ArtifactPins{});
    }();
    return routes;
}

// Returns a copy, so the caller may change or keep the route without affecting the table. An
// unknown ID gives an empty optional.
std::optional<automaticInstallRoute> findRoute(const RouteTable& routes, const std::string& packageID) {
    const auto found = routes.find(packageID);
    if (found == routes.end()) return std::nullopt;
    return found->second;
}

// An empty result means that nothing waits for a pin; this is also the case for a route without
// artifacts.
std::vector<std::string> unpinnedArtifacts(const automaticInstallRoute& route) {
    std::vector<std::string> names;
    for (const toolchainArtifact& artifact : route.Artifacts) {
        if (!artifact.Pinned) names.push_back(artifact.Name);
    }
    return names;
}

// Checks a route's data without running or downloading anything and returns the first problem
// found, in the order route, label, winget IDs, artifacts. A route with neither winget IDs nor
// artifacts passes if its label isn't blank.
Status validateAutomaticInstaller(const RouteTable& routes, const Package& package) {
    const auto found = routes.find(package.ID);
    if (found == routes.end()) return Error{"keine automatische Windows-Installation für " + package.ID};
    const automaticInstallRoute& route = found->second;
    if (trimSpace(route.Label).empty()) return Error{"leere Bezeichnung der Windows-Installation für " + package.ID};
    for (const std::string& id : route.WingetIDs) {
        // Whitespace is refused anywhere in the ID, not just at its ends: "Git.Git" passes, "Git
        // Git" and "Git.Git " don't.
        if (trimSpace(id).empty() || id.find_first_of("\r\n\t ") != std::string::npos)
            return Error{"ungültige Windows-Paketkennung für " + package.ID};
    }
    for (const toolchainArtifact& artifact : route.Artifacts) {
        // Comes before the pin test, so it holds for unpinned artifacts too. An artifact whose
        // name was missing from the pins has an empty address and is stopped here.
        if (artifact.URL.size() < 8 || !startsWith(artifact.URL, "https://"))
            return Error{"Toolchain-Download muss HTTPS verwenden: " + package.ID};
        // An artifact not yet pinned carries no check data to test; the download refuses it.
        if (!artifact.Pinned) continue;
        // A SHA-256 has 32 bytes, written as two hex digits each: 64 characters. A size below 1
        // can't belong to a usable file.
        if (artifact.SHA256.size() != 64 || artifact.Bytes < 1)
            return Error{"ungültige Toolchain-Prüfdaten für " + package.ID};
        if (!isHex(artifact.SHA256)) return Error{"ungültiger SHA-256 für " + package.ID};
    }
    return {};
}

Status validateAutomaticInstaller(const Package& package) {
    // Must come first. With damaged pins every artifact has an empty address, so "zig" would be
    // reported as lacking HTTPS, while "rust", which has no artifacts, would pass; this way both
    // report the damaged pins.
    if (Status pins = embeddedArtifactPinsStatus(); !pins) return pins;
    return validateAutomaticInstaller(automaticInstallRoutes(), package);
}

}  // namespace kcm
