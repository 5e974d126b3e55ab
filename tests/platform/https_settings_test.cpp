#include <gtest/gtest.h>

#include <map>

#include "platform/https.h"

namespace kcm {
namespace {

TEST(HttpsStatusLine, GivesCodeAndStandardReason) {
    EXPECT_EQ(httpStatusLine(404), "404 Not Found");
    EXPECT_EQ(httpStatusLine(200), "200 OK");
    EXPECT_EQ(httpStatusLine(503), "503 Service Unavailable");
    EXPECT_EQ(httpStatusLine(599), "599");
}

struct ProxyCase {
    std::map<std::string, std::string> env;
    std::string host;
    std::string expected;
};

TEST(HttpsProxy, FollowsTheEnvironmentLikeCurl) {
    const ProxyCase cases[] = {
        {{}, "example.org", ""},
        {{{"HTTPS_PROXY", "http://proxy:3128"}}, "example.org", "proxy:3128"},
        {{{"https_proxy", "proxy-a:1"}, {"HTTPS_PROXY", "proxy-b:2"}}, "example.org", "proxy-a:1"},
        {{{"ALL_PROXY", "proxy"}}, "example.org", "proxy:1080"},
        {{{"HTTP_PROXY", "proxy:3128"}}, "example.org", ""},  // plain-http proxies only apply to http
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "*"}}, "example.org", ""},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "other.net, example.org"}}, "example.org", ""},
        {{{"HTTPS_PROXY", "proxy:1"}, {"no_proxy", ".example.org"}}, "dl.example.org", ""},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "example.org"}}, "DL.Example.org", ""},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "example.org"}}, "badexample.org", "proxy:1"},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "127.0.0.0/8"}}, "127.4.5.6", ""},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "127.0.0.1", "proxy:1"},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "127.0.0.1/32"}}, "127.0.0.1", ""},
        // A prefix that is no number from 0 to 32 makes the entry unusable, not a wider match.
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "127.0.0.0/33"}}, "127.0.0.1", "proxy:1"},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "127.0.0.0/+8"}}, "127.0.0.1", "proxy:1"},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "127.0.0.0/"}}, "127.0.0.1", "proxy:1"},
        {{{"HTTPS_PROXY", "proxy:1"}, {"NO_PROXY", "::1"}}, "[::1]", ""},
        {{{"HTTPS_PROXY", "[::1]:8080"}}, "example.org", "[::1]:8080"},
    };
    for (const auto& test : cases) {
        auto env = [&](const std::string& name) {
            auto found = test.env.find(name);
            return found == test.env.end() ? std::string() : found->second;
        };
        auto proxy = proxyFromEnvironment(test.host, env);
        ASSERT_TRUE(proxy.ok()) << proxy.error().text;
        EXPECT_EQ(*proxy, test.expected) << test.host;
    }
}

TEST(HttpsProxy, RefusesProxiesItCannotUse) {
    for (const char* value : {"socks5://proxy:1080", "http://user:secret@proxy:1", "http://proxy:port"}) {
        auto proxy = proxyFromEnvironment("example.org", [&](const std::string& name) {
            return name == "HTTPS_PROXY" ? std::string(value) : std::string();
        });
        EXPECT_FALSE(proxy.ok()) << value;
        if (!proxy) {
            EXPECT_EQ(proxy.error().text.find("secret"), std::string::npos) << proxy.error().text;
        }
    }
}

TEST(HttpsClient, RefusesPlainHttpBeforeConnecting) {
    bool called = false;
    HttpsRequest request;
    request.url = "http://127.0.0.1:9/x";
    auto response = httpsGet(request, [&](std::string_view) {
        called = true;
        return true;
    });
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().text, "Nur HTTPS-Adressen sind erlaubt: http://127.0.0.1:9/x");
    EXPECT_FALSE(called);
}

// Every setting the client makes guards the request: one the library refuses (an older libcurl
// without the https-only protocol option) ends the call before anything is sent.
TEST(HttpsClient, RefusedSettingFailsTheRequestBeforeItIsSent) {
    struct ResetFault {
        ~ResetFault() { setHttpsSettingFault({}); }
    } reset;
    std::vector<std::string> settings;
    setHttpsSettingFault([&](const std::string& setting) {
        settings.push_back(setting);
        return false;
    });
    HttpsRequest request;
    request.url = "https://127.0.0.1:9/x";
    request.timeout = std::chrono::seconds(5);
    const auto never = [](std::string_view) { return true; };
    auto unrefused = httpsGet(request, never);
    ASSERT_FALSE(unrefused.ok());  // nothing listens on the discard port
    ASSERT_FALSE(settings.empty());

    for (const std::string& refused : std::vector<std::string>(settings)) {
        bool checkCalled = false;
        setHttpsSettingFault([&](const std::string& setting) { return setting == refused; });
        auto response = httpsGet(request, never, [&](const HttpsResponse&) {
            checkCalled = true;
            return true;
        });
        ASSERT_FALSE(response.ok()) << refused;
        EXPECT_EQ(response.error().text, settingRefusedText(refused));
        EXPECT_FALSE(checkCalled) << refused;
    }
}

}  // namespace
}  // namespace kcm
