// The HTTPS client: libcurl on POSIX, WinHTTP on Windows. Certificates are always verified
// against the platform's trust store; nothing turns that off. Proxies come from the usual
// environment variables (HTTPS_PROXY, https_proxy, NO_PROXY, ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kcm {

struct HttpsRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // One overall deadline: connection, redirects and body.
    std::chrono::nanoseconds timeout{std::chrono::seconds(45)};
    // Redirects followed at most; with followRedirects false a 3xx reply is returned as it is.
    int maxRedirects = 10;
    bool followRedirects = true;
};

struct HttpsResponse {
    int status = 0;
    // Code and standard reason, e.g. "404 Not Found" (also over HTTP/2).
    std::string statusLine;
};

// Receives the body in pieces; returning false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

// One GET. The body of a reply (whatever its status) goes to the sink. The error is the
// transport's (connection, certificate, deadline, too many redirects, stopped by the sink).
Result<HttpsResponse> httpsGet(const HttpsRequest& request, const BodySink& sink);

}  // namespace kcm
