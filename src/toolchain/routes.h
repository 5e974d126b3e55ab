// The fixed per-language recipes of the automatic toolchain installation, and their check.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalogue/manifest.h"

namespace kcm {

// One verified download of a route.
struct toolchainArtifact {
    // Cache and offline file name; only its last path element is used.
    std::string Name;
    // Official HTTPS location of that file.
    std::string URL;
    // Expected digest, 64 hexadecimal digits, compared without regard to case.
    std::string SHA256;
    std::int64_t Bytes = 0;
    // "zip", "7z", "inno", "msi" or "exe"; descriptive only.
    std::string Format;
    // False while size and digest have not been recorded from the real file: such an artifact
    // is never downloaded or used (SHA256 is then empty and Bytes 0).
    bool Pinned = true;
};

// One installation recipe: winget packages first, then the action over the artifacts.
struct automaticInstallRoute {
    std::vector<std::string> WingetIDs;
    std::vector<toolchainArtifact> Artifacts;
    std::string Action;
    std::string Label;
    std::string SharedID;
};

using RouteTable = std::map<std::string, automaticInstallRoute>;

// Language id → winget package id of the routes that only use the package manager.
const std::map<std::string, std::string>& defaultWingetPackages();

// The pins of the toolchain downloads as kept in the embedded data file, by artifact name.
using ArtifactPins = std::map<std::string, toolchainArtifact>;
// Parses the data file; every entry is pinned (sha256 and bytes both given) or not (both null).
Result<ArtifactPins> decodeArtifactPins(std::string_view document);
std::string_view embeddedArtifactPins();
// The decode error of the embedded pins, if there is one.
Status embeddedArtifactPinsStatus();

// Builds the complete table from the generated and the explicit routes, with the artifacts'
// locations and pins taken from the given data.
RouteTable buildAutomaticInstallRoutes(const ArtifactPins& pins);
// The program's table, built once from the embedded data on first use.
const RouteTable& automaticInstallRoutes();

std::optional<automaticInstallRoute> findRoute(const RouteTable& routes, const std::string& packageID);
// The names of the route's artifacts whose size and digest are not yet recorded, in route order;
// a route is offered only when this is empty.
std::vector<std::string> unpinnedArtifacts(const automaticInstallRoute& route);

// Checks the package's route; the error text names the package id.
Status validateAutomaticInstaller(const RouteTable& routes, const Package& package);
// The program's table; fails first when the embedded pins cannot be decoded.
Status validateAutomaticInstaller(const Package& package);

}  // namespace kcm
