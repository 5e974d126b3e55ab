/*
 * Checks where the bytes of a catalogue artifact come from and how they reach the cache.
 * artifactSource and mirrorSource pick the source address, while obtainArtifact brings the bytes
 * into data/cache, compares their SHA-256 and hands back a path together with an open handle. The
 * fixture starts in offline mode, with the source and the cache inside a temporary folder, and a
 * test that wants an online source clears app.SourceRoot first. The stop request lives outside the
 * fixture, so the test that sets it has to clear it again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/digest.h"
#include "platform/interrupt.h"
#include "staging/artifact.h"
#include "support/fixtures.h"

namespace kcm {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string lowerHex(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class ArtifactTest : public ::testing::Test {
protected:
    // The body may already hash content, although that member is declared last, because all
    // members are initialised before the constructor body runs. No folder is created here, so a
    // test finds neither an offline file nor a cache until it writes one.
    ArtifactTest() {
        app.Root = pathText(root.path() / "data");
        app.SourceRoot = pathText(root.path() / "offline");
        app.Manifest.PublicBaseURL = "https://downloads.invalid/kcm/";
        artifact.URL = "downloads/languages/x.zip";
        artifact.SHA256 = sha256Hex(content).value();
        artifact.Bytes = static_cast<long long>(content.size());
    }
    // This has to stay in step with SourceRoot and artifact.URL above: the URL's path is repeated
    // below the offline folder.
    fs::path offlineFile() const { return root.path() / "offline" / "downloads" / "languages" / "x.zip"; }
    fs::path cacheFile() const { return root.path() / "data" / "cache" / "x.zip"; }
    // directory_iterator throws when the folder is missing, so a call also demands that the cache
    // folder exists. The names are sorted because the order of a directory listing is unspecified.
    std::vector<std::string> cacheEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.path() / "data" / "cache"))
            names.push_back(pathText(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads by explicit offset until a read yields nothing. With the 14 bytes of content, a read
    // at 0 can take them all and the read at 14 ends the loop. A read error ends it too, so a
    // failure shows as text that is too short.
    static std::string readAll(File& file) {
        std::string bytes;
        char buffer[4096];
        for (uint64_t offset = 0;;) {
            auto count = file.readAt(offset, buffer, sizeof buffer);
            if (!count || *count == 0) return bytes;
            bytes.append(buffer, *count);
            offset += *count;
        }
    }

    TempDir root;
    App app;
    DownloadArtifact artifact;
    std::string content = "archive bytes\n";
};

TEST_F(ArtifactTest, OfflineSourceIsJoinedWithNativeSeparatorsAndMustExist) {
    auto missing = artifactSource(app, artifact);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "Offline-Datei fehlt: " + pathText(offlineFile()));

    writeText(offlineFile(), content);
    auto found = artifactSource(app, artifact);
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_TRUE(found->offline);
    EXPECT_EQ(found->source, pathText(offlineFile()));
}

TEST_F(ArtifactTest, OnlineSourceResolvesAgainstTheBaseAndMustBeHttps) {
    // An empty SourceRoot is what switches artifactSource from the offline folder to the online
    // address.
    app.SourceRoot.clear();
    // The scheme that counts is the one of the resolved address: an absolute HTTPS URL passes even
    // with an http base, while a relative one inherits http and is refused. In the second row,
    // "../other/x.zip" climbs out of /kcm/ and the upper-case scheme comes back in lower case.
    const struct {
        const char* base;
        const char* url;
        const char* expected;  // empty: refused for not being https
    } cases[] = {
        {"https://downloads.invalid/kcm/", "downloads/languages/x.zip", "https://downloads.invalid/kcm/downloads/languages/x.zip"},
        {"HTTPS://downloads.invalid/kcm/", "../other/x.zip", "https://downloads.invalid/other/x.zip"},
        {"http://downloads.invalid/kcm/", "https://mirror.invalid/x.zip", "https://mirror.invalid/x.zip"},
        {"http://downloads.invalid/kcm/", "downloads/x.zip", ""},
        {"https://downloads.invalid/kcm/", "http://mirror.invalid/x.zip", ""},
        {"https://downloads.invalid/kcm/", "ftp://mirror.invalid/x.zip", ""},
    };
    for (const auto& test : cases) {
        app.Manifest.PublicBaseURL = test.base;
        artifact.URL = test.url;
        auto source = artifactSource(app, artifact);
        // Looks at the first character, which is the terminating zero for an empty string, so rows
        // without an expected address take the refusal branch.
        if (*test.expected) {
            ASSERT_TRUE(source.ok()) << source.error().text;
            EXPECT_FALSE(source->offline);
            EXPECT_EQ(source->source, test.expected);
        } else {
            ASSERT_FALSE(source.ok()) << test.url;
            EXPECT_EQ(source.error().text, "Online-Downloads müssen HTTPS verwenden");
        }
    }

    // "%zz" is no valid percent escape, so the base itself cannot be resolved.
    app.Manifest.PublicBaseURL = "https://downloads.invalid/%zz/";
    auto broken = artifactSource(app, artifact);
    ASSERT_FALSE(broken.ok());
    // rfind with position 0 can match at the very start alone, which makes this a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(broken.error().text.rfind("Ungültige URL", 0), 0u) << broken.error().text;
}

TEST_F(ArtifactTest, OfflineCopyIsVerifiedAndMovedIntoTheCache) {
    writeText(offlineFile(), content);
    auto path = obtainArtifact(app, "x.zip", artifact);
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(path->path, cacheFile());
    EXPECT_EQ(readText(cacheFile()), content);
    // The exact list also proves that no partial file stays beside the finished one.
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"x.zip"});
}

// A concurrent run can only rename other files into the cache; the handle keeps the bytes that
// were hashed, for a fresh download and for a cache hit alike.
TEST_F(ArtifactTest, ReturnedHandleReadsTheVerifiedBytesWhateverTheNameNowHolds) {
    writeText(offlineFile(), content);
    auto fetched = obtainArtifact(app, "x.zip", artifact);
    ASSERT_TRUE(fetched.ok()) << fetched.error().text;
    // The first call has filled the cache, so this one takes the other path, where the file
    // already there is hashed and opened.
    auto hit = obtainArtifact(app, "x.zip", artifact);
    ASSERT_TRUE(hit.ok()) << hit.error().text;

    // The new bytes go to a separate file that is then renamed. Writing to the cache file directly
    // would change the very file both handles read and would prove nothing.
    writeText(root.path() / "replacement", "tampered bytes");
    // POSIX replaces the name; Windows refuses to replace a file that is open.
    if (!renamePath(root.path() / "replacement", cacheFile()).ok()) {
        EXPECT_EQ(readText(cacheFile()), content);
    }
    EXPECT_EQ(readAll(fetched->file), content);
    EXPECT_EQ(readAll(hit->file), content);
}

TEST_F(ArtifactTest, MatchingCacheEntryIsUsedWithoutTheSourceIgnoringCase) {
    writeText(cacheFile(), content);
    // Changes the spelling of the digest but not its value, so the comparison has to ignore letter
    // case.
    artifact.SHA256 = lowerHex(artifact.SHA256);
    auto path = obtainArtifact(app, "x.zip", artifact);  // the offline file does not exist
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(readText(cacheFile()), content);
}

TEST_F(ArtifactTest, StaleCacheEntryIsReplaced) {
    // The old entry has 37 bytes and the new one 14, so overwriting without truncating would leave
    // a visible tail.
    writeText(cacheFile(), "stale and longer than the new content");
    // A leftover under the ".download" name must not keep the new fetch from succeeding.
    writeText(cacheFile().string() + ".download", "left over");
    writeText(offlineFile(), content);
    auto path = obtainArtifact(app, "x.zip", artifact);
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(readText(cacheFile()), content);
}

TEST_F(ArtifactTest, WrongDigestLeavesNothingInTheCache) {
    // Neither the cached bytes nor the offline ones match the digest set below, so the cached
    // entry has to go as well as the rejected copy. artifact.Bytes still says 14 while the offline
    // file has 8 bytes, yet the digest is what the error reports.
    writeText(cacheFile(), content);
    writeText(offlineFile(), "tampered");
    artifact.SHA256 = lowerHex(sha256Hex("expected").value());
    auto path = obtainArtifact(app, "x.zip", artifact);
    ASSERT_FALSE(path.ok());
    // The message names the file and its source and says what to do.
    EXPECT_EQ(path.error().text,
              "SHA-256 stimmt nicht: erwartet " + lowerHex(sha256Hex("expected").value()) + ", erhalten " +
                  sha256Hex("tampered").value() + ". Die Datei " + pathText(offlineFile()) +
                  " aus dem Offline-Ordner ist beschädigt oder nicht die veröffentlichte; löschen Sie sie dort oder "
                  "ersetzen Sie sie durch die veröffentlichte Datei.");
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(ArtifactTest, PlainHttpBaseFailsBeforeAnyRequest) {
    app.SourceRoot.clear();
    app.Manifest.PublicBaseURL = "http://127.0.0.1:9/";
    auto path = obtainArtifact(app, "x.zip", artifact);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "Online-Downloads müssen HTTPS verwenden");
    // The cache folder is made even though the source is refused.
    EXPECT_TRUE(isDirectory(root.path() / "data" / "cache"));
}

// A stop request during the offline copy or the download: "Abgebrochen.", and no partial file.
TEST_F(ArtifactTest, StopRequestDuringTheFetchLeavesNoPartialFile) {
    writeText(offlineFile(), content);
    requestInterrupt();
    auto copied = obtainArtifact(app, "x.zip", artifact);
    // Cleared before the first ASSERT, because a failing ASSERT leaves the test at once and the
    // request would then stop later tests too.
    clearInterruptRequest();
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().text, kInterruptedText);
    EXPECT_TRUE(cacheEntries().empty());

    // The request comes while the body arrives: the sink stops the transfer.
    const HttpsGet get = [](const HttpsRequest&, const BodySink& sink, const ResponseCheck& check) -> Result<HttpsResponse> {
        // Stands in for the network: it reports a body of four bytes and delivers it in two
        // halves, with the stop request between them. The first half must be accepted and the
        // second refused.
        HttpsResponse response{200, "200 OK", 4};
        if (check && !check(response)) return response;
        if (!sink("ab")) return Error{stoppedBySinkText()};
        requestInterrupt();
        if (!sink("cd")) return Error{stoppedBySinkText()};
        return response;
    };
    auto partial = createDownloadFile(cacheFile());
    ASSERT_TRUE(partial.ok()) << partial.error().text;
    HttpsRequest request;
    request.url = "https://downloads.invalid/x.zip";
    // The transfer function returns the sink's own stop text; downloadInto has to turn that into
    // the interrupt message checked below.
    auto received = downloadInto(request, partial->file, 100, 4, get);
    clearInterruptRequest();
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error().text, kInterruptedText);
}

TEST_F(ArtifactTest, MirrorCopyLiesAtTheCataloguePathBelowTheMirror) {
    app.Manifest.PublicBaseURL = "https://downloads.invalid/kcm/";
    app.Mirror = "https://mirror.invalid/share/kcm/";
    // A mirror path exists when the URL is a plain relative path or an absolute one below
    // PublicBaseURL; in the second row that base is cut off and "downloads/x.zip" remains. Another
    // host, dot segments, a leading slash, a backslash, a drive letter or a query give no mirror
    // copy.
    const struct {
        const char* url;
        const char* expected;  // empty: no mirror copy
    } cases[] = {
        {"downloads/languages/x.zip", "https://mirror.invalid/share/kcm/downloads/languages/x.zip"},
        {"https://downloads.invalid/kcm/downloads/x.zip", "https://mirror.invalid/share/kcm/downloads/x.zip"},
        {"https://elsewhere.invalid/kcm/downloads/x.zip", ""},
        {"../other/x.zip", ""},
        {"downloads/./x.zip", ""},
        {"/downloads/x.zip", ""},
        {"//host.invalid/x.zip", ""},
        {"downloads/a\\..\\x.zip", ""},
        {"C:/x.zip", ""},
        {"downloads/x.zip?v=1", ""},
    };
    for (const auto& test : cases) {
        artifact.URL = test.url;
        const std::optional<std::string> source = mirrorSource(app, artifact);
        // value_or turns "no mirror copy" into the empty string, which is how the table spells it.
        EXPECT_EQ(source.value_or(""), test.expected) << test.url;
    }
    // Without a mirror there is no mirror address, but mirrorPath still gives the relative path,
    // since it takes the manifest and not the mirror setting.
    app.Mirror.clear();
    artifact.URL = "downloads/x.zip";
    EXPECT_FALSE(mirrorSource(app, artifact).has_value());
    EXPECT_EQ(mirrorPath(app.Manifest, artifact).value_or(""), "downloads/x.zip");
}

// The offline folder is the only source when it is set: the mirror is not asked.
TEST_F(ArtifactTest, OfflineFolderWinsOverTheMirror) {
    app.Mirror = "https://127.0.0.1:9/";
    writeText(offlineFile(), content);
    auto path = obtainArtifact(app, "x.zip", artifact);
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(readText(cacheFile()), content);
}

TEST(CopyFile, ReplacesTheDestinationCompletely) {
    TempDir dir;
    writeText(dir.path() / "source", "short");
    // The old text is longer, 25 bytes against 5, so a copy that does not truncate would be
    // noticed.
    writeText(dir.path() / "destination", "a much longer old content");
    ASSERT_TRUE(copyFile(dir.path() / "source", dir.path() / "destination").ok());
    EXPECT_EQ(readText(dir.path() / "destination"), "short");

    // A failed copy must not leave an empty destination behind.
    auto missing = copyFile(dir.path() / "missing", dir.path() / "created");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(pathExists(dir.path() / "created"));
}

}  // namespace
}  // namespace kcm
