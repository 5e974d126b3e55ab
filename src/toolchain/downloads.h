// Verified toolchain downloads with their cache, and the staged destinations of installations.
#pragma once

#include <optional>
#include <string>

#include "toolchain/host.h"
#include "toolchain/routes.h"

namespace kcm {

// The verified file cache/toolchains/<last element of Name> below the data root: a verified
// cached copy, else the first offline copy of KALESTRIN_TOOLCHAIN_SOURCE_ROOT, else one download.
// A not yet pinned artifact is refused first.
Result<fs::path> obtainToolchainArtifact(const ToolchainSession& session, const toolchainArtifact& artifact);

// toolchains/<shared id or package id> below the data root; refuses names that leave it.
Result<fs::path> toolchainDestination(const App& app, const Package& package, const std::string& sharedID = "");
// destination + ".stage", emptied.
Result<fs::path> prepareToolchainStage(const fs::path& destination);
// Swaps the finished stage in place of the destination; the old one stays until the swap is done.
Status activateToolchainStage(const fs::path& stage, const fs::path& destination);
// PATH first, then the program's well-known folders; empty text when neither has it.
std::string findProgram(const ToolchainHost& host, const std::string& program);

// The user-visible text of a failed external program: "prefix: cause\nshaped output".
Error programFailure(const std::string& prefix, const CommandResult& result);

}  // namespace kcm
