// Toolchain downloads against the loopback HTTPS server that run.sh starts.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/digest.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "toolchain/downloads.h"

namespace kcm {
namespace {

using test::EnvGuard;
using test::readText;
using test::TempDir;
using test::writeText;

class ToolchainOnline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(baseUrl.empty()) << "start this program through tests/online/run.sh";
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                                 "KALESTRIN_TOOLCHAIN_SOURCE_ROOT"}) {
            env.unset(name);
        }
        app.Root = pathText(dir.path() / "data");
        content = *randomHex(64 * 1024);
        name = "toolchains/" + *randomHex(6) + ".zip";
        writeText(toPath(servedRoot) / toPath(name), content);
        artifact = {"tool.zip", baseUrl + "/" + name, sha256Hex(content).value(), static_cast<std::int64_t>(content.size()), "zip",
                    true};
    }
    size_t requests() const {
        size_t count = 0;
        for (const std::string& line : split(readText(toPath(serverLog)), "\n")) count += startsWith(line, "GET ");
        return count;
    }
    fs::path cached() const { return dir.path() / "data" / "cache" / "toolchains" / "tool.zip"; }
    Result<fs::path> obtain() { return obtainToolchainArtifact({app, systemToolchainHost()}, artifact); }

    const std::string baseUrl = getEnv("KCM_HTTPS_URL");
    const std::string servedRoot = getEnv("KCM_HTTPS_ROOT");
    const std::string serverLog = getEnv("KCM_HTTPS_LOG");
    TempDir dir;
    EnvGuard env;
    App app;
    std::string content;
    std::string name;
    toolchainArtifact artifact;
};

TEST_F(ToolchainOnline, DownloadIsVerifiedAndThenReusedWithoutRequest) {
    const size_t before = requests();
    Result<fs::path> first = obtain();
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(readText(*first), content);
    Result<fs::path> second = obtain();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(requests(), before + 1);
}

TEST_F(ToolchainOnline, OfflineFoldersComeFirstAndACorruptFirstCopyFails) {
    const fs::path first = dir.path() / "first";
    const fs::path second = dir.path() / "second";
    writeText(first / "other.zip", "x");
    writeText(second / "tool.zip", content);
    env.set("KALESTRIN_TOOLCHAIN_SOURCE_ROOT", pathText(first) + pathListSeparator() + pathText(second));
    const size_t before = requests();
    Result<fs::path> fromSecond = obtain();
    ASSERT_TRUE(fromSecond.ok()) << fromSecond.error().text;

    fs::remove(cached());
    std::string corrupt = content;
    corrupt[0] = corrupt[0] == 'a' ? 'b' : 'a';
    writeText(first / "tool.zip", corrupt);
    Result<fs::path> failed = obtain();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text.rfind("SHA-256 stimmt nicht: erwartet ", 0), 0u) << failed.error().text;
    EXPECT_EQ(requests(), before);
}

TEST_F(ToolchainOnline, RepliesThatAreNotTheFileFail) {
    artifact.Bytes -= 10;
    Result<fs::path> tooLong = obtain();
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().text, format("Downloadgröße stimmt nicht: erwartet %d, erhalten %d",
                                           {std::to_string(artifact.Bytes), std::to_string(artifact.Bytes + 1)}));
    EXPECT_FALSE(pathExists(cached().string() + ".download"));

    artifact.URL = baseUrl + "/status/206";
    Result<fs::path> partial = obtain();
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().text, "Download meldet HTTP 206 Partial Content");

    artifact.URL = baseUrl + "/status/302";
    Result<fs::path> redirect = obtain();
    ASSERT_FALSE(redirect.ok());
    EXPECT_EQ(redirect.error().text, "Download meldet HTTP 302 Found");
    EXPECT_FALSE(pathExists(cached()));
}

}  // namespace
}  // namespace kcm
