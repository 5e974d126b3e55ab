// Build-time generator: decodes and checks the catalogue with the program's own rules and writes
// it as C++ that builds the same records, so the program parses nothing at start.
//   kcm-catalogue-gen MANIFEST.json OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "catalogue/manifest.h"

namespace {

using kcm::CommandSpec;
using kcm::DownloadArtifact;

// A C++ string literal of the bytes; octal escapes, which never run into the next character.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F || c == '?') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string texts(const std::vector<std::string>& values) {
    std::string out = "texts({";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + literal(values[i]);
    return out + "})";
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string command(const CommandSpec& c) {
    return "command(" + literal(c.Program) + ", " + texts(c.Args) + ", " + texts(c.Requires) + ", " + texts(c.Cleanup) +
           ", " + (c.ExistenceOnly ? "true" : "false") + ", " + std::to_string(c.EstimatedSeconds) + "LL)";
}

std::string artifact(const DownloadArtifact& a) {
    return "artifact(" + literal(a.URL) + ", " + literal(a.SHA256) + ", " + std::to_string(a.Bytes) + "LL, " +
           literal(a.Coverage) + ", " + literal(a.Source) + ")";
}

std::string generate(const kcm::Manifest& m, const std::string& source) {
    std::ostringstream out;
    out << "// Generated from " << source << " by kcm-catalogue-gen; do not edit.\n"
        << "#include \"catalogue/manifest.h\"\n\nnamespace kcm {\nnamespace {\n\n"
        << "std::vector<std::string> texts(std::initializer_list<const char*> values) {\n"
        << "    std::vector<std::string> out;\n    out.reserve(values.size());\n"
        << "    for (const char* value : values) out.emplace_back(value);\n    return out;\n}\n\n"
        << "CommandSpec command(const char* program, std::vector<std::string> args, std::vector<std::string> needs,\n"
        << "                    std::vector<std::string> cleanup, bool existenceOnly, long long seconds) {\n"
        << "    return {program, std::move(args), std::move(needs), std::move(cleanup), existenceOnly, seconds};\n}\n\n"
        << "DownloadArtifact artifact(const char* url, const char* sha256, long long bytes, const char* coverage,\n"
        << "                          const char* source) {\n"
        << "    return {url, sha256, bytes, coverage, source};\n}\n\n"
        << "}  // namespace\n\nManifest embeddedCatalogue() {\n    Manifest m;\n"
        << "    m.Schema = " << m.Schema << "LL;\n"
        << "    m.ManagerVersion = " << literal(m.ManagerVersion) << ";\n"
        << "    m.ReleaseVersion = " << literal(m.ReleaseVersion) << ";\n"
        << "    m.GeneratedUTC = " << literal(m.GeneratedUTC) << ";\n"
        << "    m.PublicBaseURL = " << literal(m.PublicBaseURL) << ";\n"
        << "    m.UpdateURL = " << literal(m.UpdateURL) << ";\n";
    for (const auto& [name, value] : m.Policy)
        out << "    m.Policy.emplace(" << literal(name) << ", " << (value ? "true" : "false") << ");\n";
    for (const auto& [os, value] : m.ProjectValidation)
        out << "    m.ProjectValidation.emplace(" << literal(os) << ", " << literal(value) << ");\n";
    out << "    m.Packages.resize(" << m.Packages.size() << ");\n";
    for (size_t i = 0; i < m.Packages.size(); ++i) {
        const kcm::Package& p = m.Packages[i];
        out << "    {\n        Package& p = m.Packages[" << i << "];\n"
            << "        p.ID = " << literal(p.ID) << ";\n"
            << "        p.Language = " << literal(p.Language) << ";\n"
            << "        p.LanguageURL = " << literal(p.LanguageURL) << ";\n"
            << "        p.Version = " << literal(p.Version) << ";\n"
            << "        p.SupportedOS = " << texts(p.SupportedOS) << ";\n"
            << "        p.Validation = {" << literal(p.Validation.Windows) << ", " << literal(p.Validation.Linux) << ", "
            << literal(p.Validation.MacOS) << ", " << p.Validation.ReferenceRows << "LL, "
            << number(p.Validation.MaximumArcsec) << "};\n"
            << "        p.Toolchain.Name = " << literal(p.Toolchain.Name) << ";\n"
            << "        p.Toolchain.OfficialURL = " << literal(p.Toolchain.OfficialURL) << ";\n"
            << "        p.Toolchain.ProbeMode = " << literal(p.Toolchain.ProbeMode) << ";\n";
        out << "        p.Toolchain.Probes.reserve(" << p.Toolchain.Probes.size() << ");\n";
        for (const CommandSpec& c : p.Toolchain.Probes) out << "        p.Toolchain.Probes.push_back(" << command(c) << ");\n";
        out << "        p.SelfTests.reserve(" << p.SelfTests.size() << ");\n";
        for (const CommandSpec& c : p.SelfTests) out << "        p.SelfTests.push_back(" << command(c) << ");\n";
        for (const auto& [locale, a] : p.Packages)
            out << "        p.Packages.emplace(" << literal(locale) << ", " << artifact(a) << ");\n";
        out << "        p.Required = " << texts(p.Required) << ";\n";
        for (const auto& [locale, entries] : p.RequiredByLoc)
            out << "        p.RequiredByLoc.emplace(" << literal(locale) << ", " << texts(entries) << ");\n";
        out << "    }\n";
    }
    out << "    m.Data.Planets = " << artifact(m.Data.Planets) << ";\n";
    for (const auto& [os, arches] : m.Data.N16Generator)
        for (const auto& [arch, locales] : arches)
            for (const auto& [locale, a] : locales)
                out << "    m.Data.N16Generator[" << literal(os) << "][" << literal(arch) << "].emplace(" << literal(locale)
                    << ", " << artifact(a) << ");\n";
    out << "    return m;\n}\n\n}  // namespace kcm\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kcm-catalogue-gen MANIFEST.json OUTPUT.cpp\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    const std::string document((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (!input.good() && !input.eof()) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    auto manifest = kcm::decodeManifest(document);
    if (!manifest) {
        std::cerr << argv[1] << ": " << manifest.error().text << "\n";
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output << generate(*manifest, "assets/manager-manifest.json");
    output.close();
    if (!output) {
        std::cerr << argv[2] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
