/*
 * Checks the report that CreateReport writes about an installation, together with its checksum
 * file and the result shown to the user. A fixture supplies a temporary root and an App with a
 * fixed clock, and can place installation records where the report looks for them. The tests then
 * compare the file as a whole or read it back as JSON, covering the default and a chosen output
 * path, the order of packages, the data folders and the absence of personal data.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include "context/context.h"
#include "install/rows.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/json_file.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// The root is declared before the App, which holds its path, and each test has a fixture of its
// own, so records and reports do not carry over from one to the next.
struct ReportFixture {
    TempDir root;
    App app;
    ReportFixture() {
        app.Manifest = *decodeManifest(embeddedManifest());
        app.Root = root.text();
        app.OS = "windows";
        app.Arch = "x64";
        app.InstallID = "0f8fad5b-d9cb-469f-a165-70867728950e";
        // The clock stands still, so the file name and generated_utc can be predicted. The odd
        // nanoseconds show that the report keeps the full fraction.
        app.Now = [] { return *parseDateUTC("2026-03-01") + std::chrono::nanoseconds(123456789); };
    }
    // The toolchain path and output are filled in on purpose: they must not turn up in the report.
    // A failed assertion in here ends only this function, and the calling test goes on.
    void install(const std::string& id, const std::string& version) {
        InstalledRecord record;
        record.PackageID = id;
        record.Locale = "de";
        record.Version = version;
        record.PackageSHA256 = std::string(64, 'A');
        record.InstalledUTC = "2026-02-01T10:00:00Z";
        record.ToolchainPath = pathText(root.path() / "toolchains" / "bin" / "tool");
        record.ToolchainOutput = "tool 1.0";
        record.TargetCheck = "ok";
        record.SelfTestStatus = "passed";
        record.SelfTestEstimateSecs = 30;
        record.SelfTestDurationSecs = 1.25;
        fs::create_directories(root.path() / "cores" / id / "current");
        ASSERT_TRUE(writeJSONAtomic(root.path() / "cores" / id / "current" / "installed.json", toJson(record)).ok());
    }
};

TEST(CreateReport, WithoutPackagesWritesNullAndNoData) {
    ReportFixture f;
    const OperationResult result = CreateReport(f.app, "");
    ASSERT_TRUE(result.OK) << result.Message;
    EXPECT_EQ(result.Message, "Zielsystembericht wurde ohne Installations-ID und Benutzerpfade erzeugt.");

    const fs::path reports = f.root.path() / "reports";
    // The file name uses local time while generated_utc is in UTC, so the stamp is worked out with
    // the same conversion to hold in any time zone.
    const auto local = toLocalTime(f.app.Now());
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.year, local.month, local.day, local.hour,
                  local.minute, local.second);
    const fs::path path = reports / ("core-manager-target-report-windows-x64-" + std::string(stamp) + ".json");
    const std::string text = readText(path);
    // Comparing the raw text fixes the order of members and the final line break too. Without
    // packages the value is null, not an empty list.
    EXPECT_EQ(text,
              "{\n"
              "  \"schema\": 1,\n"
              "  \"generated_utc\": \"2026-03-01T00:00:00.123456789Z\",\n"
              "  \"manager_version\": \"" KCM_PROJECT_VERSION "\",\n"
              "  \"release_version\": \"0.5.3\",\n"
              "  \"os\": \"windows\",\n"
              "  \"arch\": \"x64\",\n"
              "  \"project_status\": \"complete\",\n"
              "  \"packages\": null,\n"
              "  \"data\": {\n"
              "    \"planets\": false,\n"
              "    \"n16\": false\n"
              "  }\n"
              "}\n");
    const std::string digest = *sha256File(path);
    EXPECT_EQ(result.Detail, pathText(path) + "\nSHA-256: " + digest);
    // The checksum file names the report without its folder, so the pair can be moved together and
    // no path is given away.
    EXPECT_EQ(readText(toPath(pathText(path) + ".sha256")), digest + "  " + pathText(path.filename()) + "\n");
}

TEST(CreateReport, ListsInstalledPackagesByUnchangedLanguageNameWithoutPersonalData) {
    ReportFixture f;
    f.install("perl", "5.1");
    f.install("php", "8.1");
    f.install("freebasic", "1.0");
    writeText(f.root.path() / "core-data" / "planets" / "index.json", "{}");
    test::writeN16Data(f.root.path());
    f.app.OS = "linux";

    const fs::path output = f.root.path() / "out" / "report.json";
    const OperationResult result = CreateReport(f.app, pathText(output));
    ASSERT_TRUE(result.OK) << result.Message;
    const Json report = *readJSON(output);
    std::vector<std::string> languages;
    for (const Json& entry : report["packages"]) languages.push_back(entry["language"]);
    // The order follows the bytes of the language names: "PHP" comes before "Perl" because a
    // capital H sorts before a small e. Sorting by package id would put perl first.
    EXPECT_EQ(languages, (std::vector<std::string>{"FreeBASIC", "PHP", "Perl"}));
    EXPECT_EQ(report["project_status"], "pending_target_system");
    EXPECT_EQ(report["data"], Json::parse(R"({"planets": true, "n16": true})"));

    std::vector<std::string> keys;
    for (const auto& item : report["packages"][1].items()) keys.push_back(item.key());
    // The exact list makes a newly added member fail here, so that it is looked at for personal
    // data before it is reported.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "language", "locale", "version", "package_sha256", "target_check",
                                              "self_test_status", "self_test_estimate_seconds",
                                              "self_test_duration_seconds"}));
    EXPECT_EQ(report["packages"][1]["self_test_duration_seconds"], 1.25);

    const std::string text = readText(output);
    // Searching the raw text finds a leak in any member, also one that the checks above do not
    // read.
    EXPECT_EQ(text.find(f.app.InstallID), std::string::npos);
    EXPECT_EQ(text.find(f.root.text()), std::string::npos);
    EXPECT_EQ(text.find("tool 1.0"), std::string::npos);
}

TEST(CreateReport, RelativeOutputIsWrittenBelowTheCurrentFolder) {
    ReportFixture f;
    TempDir work;
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    const OperationResult result = CreateReport(f.app, "sub/mein-bericht.json");
    // The current folder belongs to the whole process. It is put back before the first assertion,
    // which could leave the test early, and before the temporary folder is removed.
    fs::current_path(before);
    ASSERT_TRUE(result.OK) << result.Message;
    const fs::path written = work.path() / "sub" / "mein-bericht.json";
    EXPECT_TRUE(fs::exists(written));
    EXPECT_TRUE(fs::exists(work.path() / "sub" / "mein-bericht.json.sha256"));
    // The first line of the detail is the path, the second the digest. The temporary folder may be
    // reached through a link, so the expected path is resolved first.
    EXPECT_EQ(result.Detail.substr(0, result.Detail.find('\n')), pathText(fs::canonical(written)));
}

TEST(CreateReport, AnUnwritablePathIsAFailedResult) {
    ReportFixture f;
    // A plain file stands where the folder would have to be, so the write fails without depending
    // on access rights.
    writeText(f.root.path() / "file", "x");
    const OperationResult result = CreateReport(f.app, pathText(f.root.path() / "file" / "report.json"));
    EXPECT_FALSE(result.OK);
    EXPECT_FALSE(result.Message.empty());
    EXPECT_EQ(result.Detail, "");
}

// N16 data count as present only when complete, as `n16` decides whether to generate.
TEST(CreateReport, CountsN16DataOnlyWhenComplete) {
    ReportFixture f;
    const fs::path data = f.root.path() / "core-data" / "n16";
    // Each call writes the report anew over the last one, so the answer reflects the folder as it
    // is at that moment.
    const auto reported = [&f] {
        const fs::path output = f.root.path() / "report.json";
        EXPECT_TRUE(CreateReport(f.app, pathText(output)).OK);
        return (*readJSON(output))["data"]["n16"].get<bool>();
    };
    // The folder alone must not count, or an interrupted start would look like finished data.
    fs::create_directories(data);
    EXPECT_FALSE(reported()) << "an empty folder";
    test::writeN16Data(f.root.path());
    EXPECT_TRUE(reported());
    // A run stopped part-way: two data files, no index.
    fs::remove(data / "index.json");
    EXPECT_FALSE(reported()) << "no index";
}

}  // namespace
}  // namespace kcm
