// Where a toolchain installed by the program lives below the data root, and how a new one is
// staged beside it and put in its place.
#pragma once

#include <string>

#include "catalogue/manifest.h"
#include "context/context.h"
#include "staging/activation.h"

namespace kcm {

// toolchains/<shared id or package id> below the data root; refuses names that leave it.
Result<fs::path> toolchainDestination(const App& app, const Package& package, const std::string& sharedID = "");
// A toolchain being built: its destination and the empty stage "<destination>.stage" beside it,
// which is removed with its tree unless activateToolchain put it in place.
struct ToolchainStage {
    fs::path destination;
    StagingFolder stage;
};
Result<ToolchainStage> stageToolchain(const App& app, const Package& package, const std::string& sharedID = "");
// Puts the finished stage in place of the destination; the old installation is discarded, and it
// stays whole until the new one is in place.
Status activateToolchain(const App& app, const ToolchainStage& staged);

}  // namespace kcm
