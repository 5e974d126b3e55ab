#include "support/toolchain_fixture.h"

#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/digest.h"
#include "platform/system.h"

namespace kcm::test {

std::string standinPath() {
    return pathText(helperProgram("standin"));
}

bool StandinCall::hasVariable(const std::string& wanted) const {
    for (const std::string& entry : environment) {
        // Names are compared without regard to case, since Windows may spell PATH as "Path".
        if (equalFold(entry.substr(0, entry.find('=')), wanted)) return true;
    }
    return false;
}

// The first match wins. A missing variable and an empty one both give "", so hasVariable is needed
// to tell them apart.
std::string StandinCall::variable(const std::string& wanted) const {
    for (const std::string& entry : environment) {
        const size_t equals = entry.find('=');
        if (equalFold(entry.substr(0, equals), wanted)) return entry.substr(equals + 1);
    }
    return "";
}

ToolchainFixture::ToolchainFixture() {
    app.Root = pathText(temp.path() / "data");
    bin = temp.path() / "bin";
    offline = temp.path() / "offline";
    log = temp.path() / "standin.log";
    fs::create_directories(bin);
    fs::create_directories(offline);
    // Replaces PATH instead of extending it, so that a tool installed on the machine cannot be
    // found through it.
    env.set("PATH", pathText(bin));
    env.set("LOCALAPPDATA", pathText(temp.path() / "local"));
    env.set("KALESTRIN_TOOLCHAIN_SOURCE_ROOT", pathText(offline));
    env.set("KCM_STANDIN_LOG", pathText(log));
    env.unset("KALESTRIN_OCAML_INSTALL_ROOT");
    env.unset("KALESTRIN_GHCUP_INSTALL_ROOT");

    host = systemToolchainHost();
    // The fakes capture this, so the host must not be used after the fixture is gone. Each request
    // is counted before it fails.
    host.get = [this](const HttpsRequest&, const BodySink&, const ResponseCheck&) -> Result<HttpsResponse> {
        ++downloads;
        return Error{"kein Netz im Test"};
    };
    host.extract = [this](const fs::path& archive, const fs::path& destination) -> Status {
        extracted.push_back(pathText(archive.filename()) + " -> " + pathText(destination));
        // Nothing is unpacked: the archive's bytes land in one text file, for example tool.zip in
        // tool.zip.txt, so a test can see which archive reached which folder.
        writeText(destination / (pathText(archive.filename()) + ".txt"), readText(archive));
        return {};
    };
    // The machine's own programs in well-known folders must not leak into the tests.
    host.wellKnownCandidates = [](const std::string&) { return std::vector<std::string>{}; };
    host.readRegistryPath = [this](RegistryRoot root, const std::string&) {
        return registry[root == RegistryRoot::LocalMachine ? "HKLM" : "HKCU"];
    };
}

fs::path ToolchainFixture::installStandin(const std::string& name) {
    const fs::path target = bin / toPath(name + executableSuffix());
    fs::copy_file(toPath(standinPath()), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target;
}

toolchainArtifact ToolchainFixture::offlineArtifact(const std::string& name, const std::string& content) {
    // Digest and size are computed from the same content that is written, so the pin matches the
    // file. The address uses the reserved .invalid domain, which never resolves.
    writeText(offline / toPath(name), content);
    return {name, "https://downloads.invalid/" + name, sha256Hex(content).value(), static_cast<std::int64_t>(content.size()),
            "zip", true};
}

toolchainArtifact ToolchainFixture::offlineProgram(const std::string& name) {
    return offlineArtifact(name, readText(toPath(standinPath())));
}

std::vector<StandinCall> ToolchainFixture::calls() const {
    std::vector<StandinCall> result;
    if (!fs::exists(log)) return result;
    std::istringstream lines(readText(log));
    std::string line;
    while (std::getline(lines, line)) {
        // A log written in text mode on Windows ends its lines with CR LF, and getline removes
        // only the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // CALL opens a new record and the other lines fill the latest one, so a log has to start
        // each run with CALL. The prefix is cut by length: "ARG --version" gives "--version".
        if (startsWith(line, "CALL ")) result.push_back({line.substr(5), "", {}, {}});
        else if (startsWith(line, "CWD ")) result.back().folder = line.substr(4);
        else if (startsWith(line, "ARG ")) result.back().arguments.push_back(line.substr(4));
        else if (startsWith(line, "ENV ")) result.back().environment.push_back(line.substr(4));
    }
    return result;
}

std::vector<std::string> ToolchainFixture::callNames() const {
    std::vector<std::string> names;
    for (const StandinCall& call : calls()) names.push_back(call.name);
    return names;
}

Package ToolchainFixture::package(const std::string& id) const {
    Package result;
    result.ID = id;
    result.Language = "Sprache " + id;
    result.Toolchain.Name = "Werkzeug " + id;
    result.Toolchain.OfficialURL = "https://example.invalid/" + id;
    return result;
}

}  // namespace kcm::test
