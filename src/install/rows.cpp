#include "install/rows.h"

#include <algorithm>

#include "platform/text.h"

namespace kcm {

Json toJson(const InstalledRecord& r) {
    return Json{{"package_id", r.PackageID},
                {"language", r.Language},
                {"locale", r.Locale},
                {"version", r.Version},
                {"package_sha256", r.PackageSHA256},
                {"installed_utc", r.InstalledUTC},
                {"toolchain_path", r.ToolchainPath},
                {"toolchain_output", r.ToolchainOutput},
                {"target_check", r.TargetCheck},
                {"self_test_status", r.SelfTestStatus},
                {"self_test_estimate_seconds", r.SelfTestEstimateSecs},
                {"self_test_duration_seconds", r.SelfTestDurationSecs}};
}

Status fromJson(const Json& object, InstalledRecord& r) {
    if (!object.is_object()) return Error{"json: cannot unmarshal " + std::string(object.type_name()) + " into InstalledRecord"};
    for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string*>>{
             {"package_id", &r.PackageID},
             {"language", &r.Language},
             {"locale", &r.Locale},
             {"version", &r.Version},
             {"package_sha256", &r.PackageSHA256},
             {"installed_utc", &r.InstalledUTC},
             {"toolchain_path", &r.ToolchainPath},
             {"toolchain_output", &r.ToolchainOutput},
             {"target_check", &r.TargetCheck},
             {"self_test_status", &r.SelfTestStatus}}) {
        if (auto read = readField(object, key, *field); !read) return read;
    }
    if (auto read = readField(object, "self_test_estimate_seconds", r.SelfTestEstimateSecs); !read) return read;
    return readField(object, "self_test_duration_seconds", r.SelfTestDurationSecs);
}

std::pair<InstalledRecord, bool> installed(const App& app, const std::string& packageID) {
    InstalledRecord record;
    auto json = readJSON(app.rootPath() / "cores" / toPath(packageID) / "current" / "installed.json");
    if (!json) return {record, false};
    const bool ok = static_cast<bool>(fromJson(*json, record));
    return {record, ok};
}

namespace {
const std::string& targetStatus(const Validation& validation, const std::string& os) {
    if (os == "windows") return validation.Windows;
    if (os == "linux") return validation.Linux;
    return validation.MacOS;
}
}  // namespace

std::vector<PackageRow> packageRows(const App& app) {
    std::vector<PackageRow> rows;
    for (const Package& package : app.Manifest.Packages) {
        if (!offeredOn(package, app.OS)) continue;
        auto [record, isInstalled] = installed(app, package.ID);
        rows.push_back(PackageRow{package.ID, package.Language, package.LanguageURL, package.Version,
                                  package.Toolchain.Name, package.Toolchain.OfficialURL,
                                  package.Validation.MaximumArcsec, package.Validation.ReferenceRows,
                                  targetStatus(package.Validation, app.OS), !package.SelfTests.empty(),
                                  selfTestEstimateSeconds(package), isInstalled, std::move(record)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const PackageRow& a, const PackageRow& b) {
        return toLower(a.language) < toLower(b.language);
    });
    return rows;
}

}  // namespace kcm
