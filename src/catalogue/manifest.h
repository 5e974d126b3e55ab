// The catalogue: the embedded manifest's records, its decoding and the package lookup.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kcm {

struct CommandSpec {
    std::string Program;
    std::vector<std::string> Args;
    std::vector<std::string> Requires;
    std::vector<std::string> Cleanup;
    bool ExistenceOnly = false;
    long long EstimatedSeconds = 0;

    bool operator==(const CommandSpec&) const = default;
};

struct Validation {
    std::string Windows;
    std::string Linux;
    std::string MacOS;
    long long ReferenceRows = 0;
    double MaximumArcsec = 0;

    bool operator==(const Validation&) const = default;
};

struct Toolchain {
    std::string Name;
    std::string OfficialURL;
    std::string ProbeMode;
    std::vector<CommandSpec> Probes;

    bool operator==(const Toolchain&) const = default;
};

struct DownloadArtifact {
    std::string URL;
    std::string SHA256;
    long long Bytes = 0;
    std::string Coverage;
    std::string Source;

    bool operator==(const DownloadArtifact&) const = default;
};

struct Package {
    std::string ID;
    std::string Language;
    std::string LanguageURL;
    std::string Version;
    std::vector<std::string> SupportedOS;
    kcm::Validation Validation;
    kcm::Toolchain Toolchain;
    std::vector<CommandSpec> SelfTests;
    std::map<std::string, DownloadArtifact> Packages;
    std::vector<std::string> Required;
    std::map<std::string, std::vector<std::string>> RequiredByLoc;

    bool operator==(const Package&) const = default;
};

struct DataArtifacts {
    DownloadArtifact Planets;
    // OS → architecture → locale → archive.
    std::map<std::string, std::map<std::string, std::map<std::string, DownloadArtifact>>> N16Generator;

    bool operator==(const DataArtifacts&) const = default;
};

struct Manifest {
    long long Schema = 0;
    std::string ManagerVersion;
    std::string ReleaseVersion;
    std::string GeneratedUTC;
    std::string PublicBaseURL;
    std::string UpdateURL;
    std::map<std::string, bool> Policy;
    std::map<std::string, std::string> ProjectValidation;
    std::vector<Package> Packages;
    DataArtifacts Data;

    bool operator==(const Manifest&) const = default;
};

// Decodes and checks a catalogue document.
Result<Manifest> decodeManifest(std::string_view document);
// The catalogue compiled into the program: its JSON text, and its records as decoded and checked
// at build time (equal to decodeManifest of that text).
std::string_view embeddedManifest();
Manifest embeddedCatalogue();

// The first package whose id or language equals the trimmed, lower-cased query.
Result<Package> findPackage(std::string_view query, const Manifest& manifest);

// Whether the package is offered on the given OS (exact match in supported_os).
bool offeredOn(const Package& package, std::string_view os);

// Sum of the self tests' estimates, each 0 or less counted as 60 seconds.
long long selfTestEstimateSeconds(const Package& package);

}  // namespace kcm
