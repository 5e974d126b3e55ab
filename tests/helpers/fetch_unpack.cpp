// Fetches one archive as the manager fetches a package (obtainArtifact: cache, HTTPS, digest) and
// unpacks it (safeExtract), with the progress line on when standard error is a terminal:
//   kcm-helper-fetch_unpack BASE_URL RELATIVE_URL SHA256 BYTES DATA_ROOT
// Prints "fertig" on standard output, or the error on standard error with exit code 1.
#include <cstdio>
#include <cstdlib>

#include "context/context.h"
#include "platform/progress.h"
#include "staging/artifact.h"
#include "staging/extract.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    kcm::enableTerminalProgress();
    kcm::App app;
    app.Manifest.PublicBaseURL = argv[1];
    app.Root = argv[5];
    const kcm::DownloadArtifact artifact{argv[2], argv[3], std::atoll(argv[4]), "", ""};
    auto fetched = kcm::obtainArtifact(app, "fetched.zip", artifact);
    kcm::Status status = fetched ? kcm::safeExtract(fetched->file, app.rootPath() / "unpacked") : fetched.error();
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().text.c_str());
        return 1;
    }
    std::printf("fertig\n");
    return 0;
}
