// The publisher kit against the embedded catalogue, and the ZIP writer against a standard reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "base/text.h"
#include "catalogue/manifest.h"
#include "publisher_kit.h"
#include "support/fixtures.h"
#include "zip_writer.h"

namespace kcm {
namespace {

struct Built {
    std::string sha256;
    long long bytes = 0;
};

class PublisherKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        catalogue_ = new Json(Json::parse(embeddedManifest()));
        auto manifest = decodeManifest(embeddedManifest());
        ASSERT_TRUE(manifest.ok()) << manifest.error().text;
        manifest_ = new Manifest(manifest.value());
        auto plans = kit::planArchives(toPath(KCM_SOURCE_DIR), *catalogue_);
        ASSERT_TRUE(plans.ok()) << plans.error().text;
        plans_ = new std::vector<kit::ArchivePlan>(std::move(plans.value()));
        auto archives = kit::buildArchives(toPath(KCM_SOURCE_DIR), *catalogue_);
        ASSERT_TRUE(archives.ok()) << archives.error().text;
        archives_ = new std::vector<kit::BuiltArchive>(std::move(archives.value()));
    }
    static void TearDownTestSuite() {
        delete catalogue_;
        delete manifest_;
        delete plans_;
        delete archives_;
    }

    static std::set<std::string> entryNames(const std::string& url) {
        std::set<std::string> names;
        for (const auto& plan : *plans_)
            if (plan.url == url)
                for (const auto& entry : plan.entries) names.insert(entry.name);
        return names;
    }

    static Json* catalogue_;
    static Manifest* manifest_;
    static std::vector<kit::ArchivePlan>* plans_;
    static std::vector<kit::BuiltArchive>* archives_;
};

Json* PublisherKit::catalogue_ = nullptr;
Manifest* PublisherKit::manifest_ = nullptr;
std::vector<kit::ArchivePlan>* PublisherKit::plans_ = nullptr;
std::vector<kit::BuiltArchive>* PublisherKit::archives_ = nullptr;

// Every download of the catalogue, by path.
std::map<std::string, DownloadArtifact> catalogueDownloads(const Manifest& manifest) {
    std::map<std::string, DownloadArtifact> downloads;
    for (const Package& package : manifest.Packages)
        for (const auto& [locale, artifact] : package.Packages) downloads[artifact.URL] = artifact;
    downloads[manifest.Data.Planets.URL] = manifest.Data.Planets;
    for (const auto& [os, arches] : manifest.Data.N16Generator)
        for (const auto& [arch, locales] : arches)
            for (const auto& [locale, artifact] : locales) downloads[artifact.URL] = artifact;
    return downloads;
}

TEST_F(PublisherKit, RebuiltArchivesMatchTheEmbeddedCatalogue) {
    const auto downloads = catalogueDownloads(*manifest_);
    EXPECT_EQ(downloads.size(), 98u + 1u + 12u);
    std::map<std::string, Built> built;
    for (const auto& archive : *archives_)
        built[archive.url] = Built{archive.sha256, static_cast<long long>(archive.bytes.size())};
    EXPECT_EQ(built.size(), archives_->size()) << "a download path is built twice";
    for (const auto& [url, artifact] : downloads) {
        SCOPED_TRACE(url);
        auto found = built.find(url);
        ASSERT_NE(found, built.end());
        EXPECT_EQ(artifact.SHA256, found->second.sha256);
        EXPECT_EQ(artifact.Bytes, found->second.bytes);
    }
    EXPECT_EQ(built.size(), downloads.size());
}

TEST_F(PublisherKit, BuildingTwiceGivesTheSameBytes) {
    auto again = kit::buildArchives(toPath(KCM_SOURCE_DIR), *catalogue_);
    ASSERT_TRUE(again.ok()) << again.error().text;
    ASSERT_EQ(again->size(), archives_->size());
    for (size_t i = 0; i < again->size(); ++i) EXPECT_TRUE((*again)[i].bytes == (*archives_)[i].bytes) << (*again)[i].url;
}

TEST_F(PublisherKit, PackagesHoldTheirRequiredEntriesAndSelfTestFiles) {
    size_t withSelfTests = 0;
    for (const Package& package : manifest_->Packages) {
        if (!package.SelfTests.empty()) ++withSelfTests;
        for (const auto& [locale, artifact] : package.Packages) {
            SCOPED_TRACE(artifact.URL);
            const auto names = entryNames(artifact.URL);
            std::vector<std::string> required = package.Required;
            for (const auto& entry : package.RequiredByLoc.at(locale)) required.push_back(entry);
            for (const CommandSpec& test : package.SelfTests)
                for (const auto& entry : test.Requires) required.push_back(entry);
            for (const auto& entry : required) EXPECT_TRUE(names.count(entry)) << entry;
        }
    }
    EXPECT_EQ(withSelfTests, 21u);
}

// Windows (x64 and arm64) and Linux x64 get the real program in the platform's executable format;
// the platforms nothing is built for get the stand-in script that fails.
TEST_F(PublisherKit, DataArchivesHoldIndexAndGenerator) {
    EXPECT_TRUE(entryNames(manifest_->Data.Planets.URL).count("planets/index.json"));
    for (const auto& [os, arches] : manifest_->Data.N16Generator)
        for (const auto& [arch, locales] : arches)
            for (const auto& [locale, artifact] : locales) {
                SCOPED_TRACE(artifact.URL);
                const std::string program = os == "windows" ? "Kalestrin-N16-Generator.exe" : "Kalestrin-N16-Generator";
                const std::string magic = os == "windows" ? "MZ" : os == "linux" && arch == "x64" ? "\x7f" "ELF" : "#!/bin/sh";
                bool found = false;
                for (const auto& plan : *plans_)
                    if (plan.url == artifact.URL)
                        for (const auto& entry : plan.entries)
                            if (entry.name == program) {
                                found = true;
                                EXPECT_EQ(entry.mode, 0755u);
                                EXPECT_EQ(entry.data.substr(0, magic.size()), magic);
                            }
                EXPECT_TRUE(found);
            }
}

TEST_F(PublisherKit, CatalogueUpdateChangesOnlyDigestsAndSizes) {
    Json stale = *catalogue_;
    stale["packages"][0]["packages"]["de"]["sha256"] = "";
    stale["packages"][0]["packages"]["de"]["bytes"] = 0;
    stale["data"]["n16_generator"]["linux"]["arm64"]["en"]["bytes"] = 1;
    const auto changed = kit::applyDigests(stale, *archives_);
    EXPECT_EQ(changed, (std::vector<std::string>{stale["packages"][0]["packages"]["de"]["url"].get<std::string>(),
                                                 "downloads/kalestrin-n16-generator-linux-arm64-en.zip"}));
    EXPECT_EQ(encodeJSON(stale), encodeJSON(*catalogue_));
    EXPECT_TRUE(kit::applyDigests(stale, *archives_).empty());
}

TEST_F(PublisherKit, RefusesUnsafeDownloadPathsAndMissingRequiredFiles) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../outside.zip", "Ungültiger Downloadpfad"},
        {"downloads/../../outside.zip", "Ungültiger Downloadpfad"},
        {"/abs/outside.zip", "Ungültiger Downloadpfad"},
        {"C:/outside.zip", "Ungültiger Downloadpfad"},
        {"downloads\\outside.zip", "Ungültiger Downloadpfad"},
        {"downloads//x.zip", "Ungültiger Downloadpfad"},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        Json changed = *catalogue_;
        changed["packages"][1]["packages"]["en"]["url"] = url;
        auto plans = kit::planArchives(toPath(KCM_SOURCE_DIR), changed);
        ASSERT_FALSE(plans.ok());
        EXPECT_NE(plans.error().text.find(expected), std::string::npos) << plans.error().text;
    }
    Json missing = *catalogue_;
    missing["packages"][1]["self_tests"][0]["requires"].push_back("src/missing.rs");
    auto plans = kit::planArchives(toPath(KCM_SOURCE_DIR), missing);
    ASSERT_FALSE(plans.ok());
    EXPECT_NE(plans.error().text.find("Paketdatei fehlt: src/missing.rs"), std::string::npos) << plans.error().text;
}

TEST_F(PublisherKit, WritesTheSourceTreeAtTheDownloadPaths) {
    test::TempDir out;
    ASSERT_TRUE(kit::writeSourceTree(out.path(), *archives_).ok());
    for (const auto& archive : *archives_) {
        SCOPED_TRACE(archive.url);
        EXPECT_TRUE(test::readText(joinSlashPath(out.path(), archive.url)) == archive.bytes);
    }
}

// Python's zipfile module stands in for the manager's own reader: an independent reader that
// checks CRCs and reports what a Unix unzip would see.
TEST(ZipWriter, StandardReaderSeesNamesModesTimesAndData) {
    if (std::system("python3 -c \"import zipfile\" >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not available on this host";
    const std::vector<zip::Entry> entries = {
        {"README.txt", "hello\n", 0644, zip::Method::Stored},
        {"bin/", "", 0755, zip::Method::Stored},
        {"bin/run", "#!/bin/sh\nexit 0\n", 0755, zip::Method::Stored},
        {"data/big.txt", std::string(100000, 'x') + "end", 0444, zip::Method::Deflated},
        {"data/empty.bin", "", 0644, zip::Method::Deflated},
        {"größe.txt", "ü", 0600, zip::Method::Stored},
        {"link", "README.txt", zip::typeSymlink | 0777, zip::Method::Stored},
    };
    auto bytes = zip::writeArchive(entries);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text;
    test::TempDir dir;
    const fs::path archive = dir.path() / "a.zip";
    const fs::path report = dir.path() / "report.txt";
    const fs::path script = dir.path() / "check.py";
    test::writeText(archive, bytes.value());
    test::writeText(script,
                    "import sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1])\n"
                    "assert z.testzip() is None\n"
                    "for i in z.infolist():\n"
                    "    print(i.filename, oct(i.external_attr >> 16), i.create_system, i.date_time,\n"
                    "          i.compress_type, len(z.read(i)))\n");
    const std::string command =
        "python3 '" + pathText(script) + "' '" + pathText(archive) + "' > '" + pathText(report) + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << test::readText(report);
    EXPECT_EQ(test::readText(report),
              "README.txt 0o100644 3 (1980, 1, 1, 0, 0, 0) 0 6\n"
              "bin/ 0o40755 3 (1980, 1, 1, 0, 0, 0) 0 0\n"
              "bin/run 0o100755 3 (1980, 1, 1, 0, 0, 0) 0 17\n"
              "data/big.txt 0o100444 3 (1980, 1, 1, 0, 0, 0) 8 100003\n"
              "data/empty.bin 0o100644 3 (1980, 1, 1, 0, 0, 0) 8 0\n"
              "größe.txt 0o100600 3 (1980, 1, 1, 0, 0, 0) 0 2\n"
              "link 0o120777 3 (1980, 1, 1, 0, 0, 0) 0 10\n");
}

}  // namespace
}  // namespace kcm
