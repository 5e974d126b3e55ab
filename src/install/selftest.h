// Package self tests: the catalogue's compile or syntax checks, run inside the staging copy of a
// package with the probed toolchain before the package is activated.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "catalogue/manifest.h"
#include "context/context.h"
#include "platform/files.h"

namespace kcm {

inline constexpr const char* kSelfTestNotApplicable = "not-applicable";
inline constexpr const char* kSelfTestSkipped = "skipped";
inline constexpr const char* kSelfTestPassed = "passed";
inline constexpr const char* kSelfTestFailed = "failed";

struct SelfTestOutcome {
    std::string status;
    // Set unless the status is "failed"; German unless the package language is "en".
    std::string message;
    Status error;
    double durationSeconds = 0;
};

// Runs the package's self tests one after another in the staging folder, each under 10 minutes;
// "$tool" stands for the probe's Path. The first failure ends the run.
SelfTestOutcome runSelfTests(const fs::path& staging, const ProbeResult& probe, const Package& package,
                             bool skip, const std::string& packageLanguage);

// Removes the files a test declared as its outputs; paths leaving the staging folder and
// folders are refused, missing files are no error.
Status cleanupSelfTestOutputs(const fs::path& staging, const std::vector<std::string>& cleanup);

}  // namespace kcm
