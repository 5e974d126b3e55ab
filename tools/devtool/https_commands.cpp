/*
 * Registers the get subcommand, which downloads a URL into a file piece by piece while showing
 * progress. Only status 200 counts as success.
 */
#include "devtool.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/progress.h"

namespace kcm::devtool {
namespace {

// get URL FILE: one GET through the program's HTTPS client, the body streamed to FILE.
const Register get("get", [](const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        writeErr("usage: kcm-devtool get URL FILE\n");
        return 2;
    }
    // The file is created before the request starts, and a failed download does not remove it.
    auto file = File::create(toPath(arguments[1]), false);
    if (!file) {
        writeErr(file.error().text + "\n");
        return 1;
    }
    Status written;
    HttpsRequest request;
    request.url = arguments[0];
    request.timeout = std::chrono::minutes(45);
    // The size is unknown until the response arrives; the announced callback then replaces -1.
    ProgressStep progress = ProgressStep::bytes("Download", -1);
    const ResponseCheck announced = [&](const HttpsResponse& response) {
        progress.setTotal(response.contentLength);
        return true;
    };
    auto response = httpsGet(request, [&](std::string_view piece) {
        progress.add(static_cast<long long>(piece.size()));
        written = file->write(piece);
        // Returning false after a failed write tells the client to stop.
        return written.ok();
    }, announced);
    Status closed = file->close();
    std::string failure;
    // A failed write is reported first, since the aborted request would only be its consequence.
    if (!written) {
        failure = written.error().text;
    } else if (!response) {
        failure = response.error().text;
    } else if (response->status != 200) {
        failure = "HTTP " + response->statusLine;
    } else if (!closed) {
        failure = closed.error().text;
    }
    if (!failure.empty()) {
        writeErr(failure + "\n");
        return 1;
    }
    return 0;
});

}  // namespace
}  // namespace kcm::devtool
