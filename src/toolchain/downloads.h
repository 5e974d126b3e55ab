// Verified toolchain downloads with their cache, and the staged destinations of installations.
#pragma once

#include <optional>
#include <string>

#include "staging/activation.h"
#include "toolchain/host.h"
#include "toolchain/routes.h"

namespace kcm {

// The verified file cache/toolchains/<last element of Name> below the data root: a verified
// cached copy, else the first offline copy of KALESTRIN_TOOLCHAIN_SOURCE_ROOT, else one download.
// A not yet pinned artifact is refused first.
Result<fs::path> obtainToolchainArtifact(const ToolchainSession& session, const toolchainArtifact& artifact);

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
// PATH first, then the program's well-known folders; empty text when neither has it.
std::string findProgram(const ToolchainHost& host, const std::string& program);

// The user-visible text of a failed external program: "prefix: cause\nshaped output".
Error programFailure(const std::string& prefix, const CommandResult& result);

}  // namespace kcm
