#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/https.h"
#include "platform/url.h"

namespace kcm {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    const ResponseCheck* check = nullptr;
    bool checked = false;
    bool skipped = false;   // the check declined the body
    bool stopped = false;   // the sink stopped the transfer
    HttpsResponse response;
};

void readStatus(Transfer& transfer) {
    long code = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &code);
    transfer.response.status = static_cast<int>(code);
    transfer.response.statusLine = httpStatusLine(static_cast<int>(code));
}

// libcurl hands only the final reply's body to this callback (redirect bodies are skipped).
size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    if (!transfer.checked) {
        transfer.checked = true;
        readStatus(transfer);
        if (*transfer.check && !(*transfer.check)(transfer.response)) {
            transfer.skipped = true;
            return 0;
        }
    }
    if (!(*transfer.sink)(std::string_view(data, length))) {
        transfer.stopped = true;
        return 0;
    }
    return length;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpsResponse> httpsGet(const HttpsRequest& request, const BodySink& sink, const ResponseCheck& check) {
    auto url = parseUrl(request.url);
    if (!url) return url.error();
    if (url->scheme != "https") return Error{onlyHttpsText(request.url)};
    initialiseOnce();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return Error{"HTTPS-Client konnte nicht angelegt werden"};
    CURL* curl = handle.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        curl_slist* extended = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!extended) return Error{"HTTPS-Client konnte nicht angelegt werden"};
        headers.release();
        headers.reset(extended);
    }

    Transfer transfer;
    transfer.handle = curl;
    transfer.sink = &sink;
    transfer.check = &check;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const long timeoutMs = static_cast<long>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Only https, for the request and for every redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    // Verification against the system's trust store; these are libcurl's defaults, set anyway.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Proxies: libcurl reads https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY and no_proxy itself.

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.skipped) return transfer.response;
    if (transfer.stopped) return Error{stoppedBySinkText()};
    if (code != CURLE_OK) {
        switch (code) {
            case CURLE_TOO_MANY_REDIRECTS:
                return Error{tooManyRedirectsText(request.maxRedirects)};
            case CURLE_OPERATION_TIMEDOUT:
                return Error{timeoutText()};
            case CURLE_UNSUPPORTED_PROTOCOL:
                // The first URL was checked above, so this was a redirect.
                return Error{notHttpsRedirectText()};
            default:
                break;
        }
        // The library's detail follows the shared text, for diagnosis.
        const std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        switch (code) {
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
                return Error{connectionCutText() + " (" + detail + ")"};
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
                return Error{untrustedServerText() + " (" + detail + ")"};
            case CURLE_COULDNT_CONNECT:
                return Error{cannotConnectText() + " (" + detail + ")"};
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return Error{unknownHostText() + " (" + detail + ")"};
            default:
                return Error{detail};
        }
    }
    if (!transfer.checked) {
        transfer.checked = true;
        readStatus(transfer);
        if (check) check(transfer.response);
    }
    return transfer.response;
}

}  // namespace kcm
