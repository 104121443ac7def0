// libcurl stands in for the Windows internet API here. The request is driven through a multi
// handle so that the caller can pull the body in pieces of its own size, as it would from
// InternetReadFile; curl hands over what it has received and the rest waits in `pending`.
#include "platform/https_get.h"

#include "platform/curl_global.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/ca_bundle.h"
#include "platform/user_agent.h"

struct HttpsResponse {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    std::string pending; // body bytes received and not read yet, from pendingStart on
    size_t pendingStart = 0;
    bool bodyStarted = false; // the first body byte (or the end of the response) is here
    bool finished = false;
    CURLcode result = CURLE_OK;
};

namespace {

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<HttpsResponse*>(user);
    const size_t bytes = size * count;
    response->pending.append(data, bytes);
    response->bodyStarted = true;
    return bytes;
}

// One round of work: hand curl the sockets' news, then wait for more if the transfer goes on.
void pump(HttpsResponse* response) {
    int running = 0;
    if (curl_multi_perform(response->multi, &running) != CURLM_OK) {
        response->finished = true;
        response->result = CURLE_FAILED_INIT;
        return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(response->multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            response->finished = true;
            response->result = message->data.result;
        }
    }
    if (running == 0) response->finished = true;
    if (!response->finished && response->pendingStart >= response->pending.size())
        curl_multi_poll(response->multi, nullptr, 0, 1000, nullptr);
}

} // namespace

HttpsResponse* httpsOpen(const char* url, const HttpsLimits& limits) {
    auto* response = new (std::nothrow) HttpsResponse();
    if (!response) return nullptr;
    if (!curlGlobalReady()) {
        delete response;
        return nullptr;
    }
    response->easy = curl_easy_init();
    response->multi = curl_multi_init();
    if (!response->easy || !response->multi) {
        httpsClose(response);
        return nullptr;
    }
    CURL* easy = response->easy;
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, ""); // direct, as the Windows build asks: no proxy
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // CURLOPT_CAINFO_BLOB replaces the bundle file instead of adding to it, so the system's
    // roots come into the blob too (platform/ca_bundle.h); without an extra CA, curl's default.
    if (const std::shared_ptr<const std::string> bundle = trustedCaBundle(limits.extraCaFile)) {
        curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, programUserAgent());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.lowSpeedBytesPerSecond));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedSeconds));
    // Ask caches between here and the mirror for a fresh answer.
    response->headers = curl_slist_append(response->headers, "Pragma: no-cache");
    response->headers = curl_slist_append(response->headers, "Cache-Control: no-cache");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, response->headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, response);
    if (curl_multi_add_handle(response->multi, easy) != CURLM_OK) {
        httpsClose(response);
        return nullptr;
    }

    // The head is in once the first body byte arrives or the response is over (an empty body).
    while (!response->bodyStarted && !response->finished)
        pump(response);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        httpsClose(response);
        return nullptr;
    }
    return response;
}

uint32_t httpsContentLength(HttpsResponse* response) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(response->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return 0;
    if (length <= 0 || length > static_cast<curl_off_t>(UINT32_MAX)) return 0;
    return static_cast<uint32_t>(length);
}

size_t httpsRead(HttpsResponse* response, char* buffer, size_t room) {
    if (room == 0) return 0;
    while (response->pendingStart >= response->pending.size() && !response->finished)
        pump(response);
    const size_t waiting = response->pending.size() - response->pendingStart;
    const size_t taken = waiting < room ? waiting : room;
    std::memcpy(buffer, response->pending.data() + response->pendingStart, taken);
    response->pendingStart += taken;
    if (response->pendingStart == response->pending.size()) {
        response->pending.clear();
        response->pendingStart = 0;
    }
    return taken;
}

void httpsClose(HttpsResponse* response) {
    if (!response) return;
    if (response->multi && response->easy) curl_multi_remove_handle(response->multi, response->easy);
    if (response->easy) curl_easy_cleanup(response->easy);
    if (response->multi) curl_multi_cleanup(response->multi);
    curl_slist_free_all(response->headers);
    delete response;
}
