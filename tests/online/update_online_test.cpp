// The update check against the loopback HTTPS server that run.sh starts: the endpoint's reply is
// a file it serves, and its log counts the requests.
#include <gtest/gtest.h>

#include "base/text.h"
#include "context/context.h"
#include "platform/digest.h"
#include "platform/json_file.h"
#include "platform/system.h"
#include "report/update.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

class OnlineUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(baseUrl.empty()) << "start this program through tests/online/run.sh";
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
            env.unset(name);
        path = "update/" + *randomHex(6) + "/version.json";
        app.Root = dir.text();
        app.InstallID = "0f8fad5b-d9cb-469f-a165-70867728950e";
        app.Manifest.PublicBaseURL = baseUrl + "/";
        app.Manifest.UpdateURL = baseUrl + "/" + path;
    }
    void serve(const std::string& body) { writeText(toPath(servedRoot) / toPath(path), body); }
    size_t requests() const {
        size_t count = 0;
        for (const std::string& line : split(readText(toPath(serverLog)), "\n"))
            if (startsWith(line, "GET /" + path)) ++count;
        return count;
    }

    const std::string baseUrl = getEnv("KCM_HTTPS_URL");
    const std::string servedRoot = getEnv("KCM_HTTPS_ROOT");
    const std::string serverLog = getEnv("KCM_HTTPS_LOG");
    test::EnvGuard env;
    TempDir dir;
    App app;
    std::string path;
};

TEST_F(OnlineUpdate, ForcedChecksAskEveryTimeAndTheDailyCheckOnlyOnce) {
    serve(R"({"version": "0.3.1", "download_url": "https://example.invalid/"})");
    ASSERT_TRUE(checkForUpdate(app, true).ok());
    ASSERT_TRUE(checkForUpdate(app, true).ok());
    EXPECT_EQ(requests(), 2u);
    ASSERT_TRUE(checkForUpdate(app, false).ok());
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(app.updateSnapshot().UpdateMessage,
              "Version 0.3.1 ist verfügbar. Noch 90 Tage bis zur notwendigen Aktualisierung.");
    const Json stored = *readJSON(dir.path() / "update-state.json");
    EXPECT_EQ(stored["latest_version"], "0.3.1");
    EXPECT_EQ(stored["first_seen_date"], stored["last_check_date"]);
    EXPECT_NE(readText(toPath(serverLog)).find("installation_id=0f8fad5b-d9cb-469f-a165-70867728950e"),
              std::string::npos);
}

TEST_F(OnlineUpdate, ANonJsonReplyOrAMissingEndpointFailsAndKeepsTheState) {
    serve("<html>Wartung</html>");
    const Status notJson = checkForUpdate(app, true);
    ASSERT_FALSE(notJson.ok());
    EXPECT_TRUE(startsWith(notJson.error().text, "Antwort der Updateprüfung ist kein gültiges JSON")) << notJson.error().text;
    EXPECT_FALSE(pathExists(dir.path() / "update-state.json"));

    app.Manifest.UpdateURL = baseUrl + "/update/missing.json";
    const Status missing = checkForUpdate(app, true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "Updateprüfung meldet HTTP 404 Not Found");
    EXPECT_EQ(app.updateSnapshot().Update.LastCheckDate, "");
}

}  // namespace
}  // namespace kcm
