// The target-system report: what is installed here, with digests and self-test outcomes, and
// whether the shared data are present. It carries no installation identity and no user path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "context/context.h"

namespace kcm {

struct TargetReportPackage {
    std::string ID;
    std::string Language;
    std::string Locale;
    std::string Version;
    std::string PackageSHA256;
    std::string TargetCheck;
    std::string SelfTestStatus;
    long long SelfTestEstimateSecs = 0;
    double SelfTestDurationSecs = 0;
};

struct TargetReportData {
    bool Planets = false;
    bool N16 = false;
};

struct TargetReport {
    long long Schema = 1;
    std::string GeneratedUTC;
    std::string ManagerVersion;
    std::string ReleaseVersion;
    std::string OS;
    std::string Arch;
    std::string ProjectStatus;
    std::vector<TargetReportPackage> Packages;  // written as null when empty
    TargetReportData Data;
};

// Gathers the report of this system at the given moment; packages sorted by language name.
TargetReport buildTargetReport(const App& app, SystemTime now);
Json toJson(const TargetReport& report);

// The default report path: <root>/reports/core-manager-target-report-<os>-<arch>-<local stamp>.json.
fs::path defaultReportPath(const App& app, SystemTime now);

// Writes the target report to output (the default path when it is empty).
OperationResult CreateReport(const App& app, const std::string& output);

}  // namespace kcm
