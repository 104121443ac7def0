/*
 * Runs one HTTP request through an easy handle made for that call. perform builds the header list,
 * sets the URL, the allowed protocols, the shared options, time-outs and the body callback, then
 * runs the transfer. It then reads the status and rate-limit headers, frees the handle and maps
 * the outcome to an HttpError. onBody collects the body under a size limit and records why it
 * refused data, which takes precedence over libcurl's code. performHttpRequest wraps perform so no
 * exception escapes.
 */
#include "transfer/http_request.h"

#include <curl/curl.h>

#include <ctime>
#include <exception>

#include "platform/curl_global.h"
#include "transfer/curl_share.h"
#include "transfer/response_header.h"

namespace {

// Write-callback state: where the body goes, its byte limit, and the two reasons onBody refused
// data, which are read after the transfer to choose the error.
struct BodySink {
    std::string* body;
    size_t limit;
    bool tooLarge = false;
    bool noMemory = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    // Subtracting from the limit rather than adding to the size cannot wrap, because each accepted
    // append kept the size within the limit; e.g. with 10 bytes of room, a 20-byte chunk is
    // refused.
    if (bytes > sink->limit - sink->body->size()) {
        sink->tooLarge = true;
        return 0; // stops the transfer
    }
    try {
        sink->body->append(data, bytes);
    } catch (const std::exception&) {
        sink->noMemory = true; // no exception may cross libcurl
        return 0;
    }
    return bytes;
}

// Groups libcurl codes into the few kinds callers act on. Any code not listed, such as the write
// error after onBody refuses data, becomes other; perform checks the sink's flags first, so those
// cases come out as tooLarge or setupFailed.
HttpError errorOf(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return HttpError::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return HttpError::unreachable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return HttpError::tlsRefused;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return HttpError::setupFailed;
    default:
        return HttpError::other;
    }
}

HttpResult perform(const HttpRequest& request) {
    HttpResult result;
    if (!curlGlobalReady()) {
        result.error = HttpError::setupFailed;
        return result;
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        result.error = HttpError::setupFailed;
        return result;
    }
    curl_slist* headers = nullptr;
    bool headersMade = true;
    // A failed append keeps the list built so far and only marks the request as unfit, so the list
    // can still be freed at the end and the transfer is not run.
    for (const std::string& line : request.headers) {
        curl_slist* longer = curl_slist_append(headers, line.c_str());
        if (!longer)
            headersMade = false;
        else
            headers = longer;
    }
    BodySink sink{&result.body, request.bodyLimit};
    const char* protocols = request.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects are not followed, so a 3xx answer reaches the caller as its status.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps libcurl from using signals for its time-outs, as calls may come from any
    // thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // direct, as the other list requests go
    // The agent, certificate checks, the extra CA beside the system's roots and the kept
    // connections, as every package transfer has them.
    if (!applySharedOptions(handle, request.url, request.limits.extraCaFile)) headersMade = false;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connectTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(request.limits.lowSpeedBytesPerSecond));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.lowSpeedSeconds));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (request.method == HttpMethod::post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.formBody.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.formBody.size()));
    }

    // A handle that lacks its headers or shared options is never run; it reports
    // CURLE_OUT_OF_MEMORY, which errorOf maps to setupFailed.
    const CURLcode code = headersMade ? curl_easy_perform(handle) : CURLE_OUT_OF_MEMORY;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    // A status of 0 means no response arrived, so the header look-ups are skipped and the fields
    // stay negative.
    if (status != 0) {
        curl_off_t retryAfter = 0;
        curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter);
        result.retryAfterSeconds = retryAfter > 0 ? static_cast<int64_t>(retryAfter) : -1;
        // "Retry-After: 0" says "now"; CURLINFO_RETRY_AFTER cannot tell it from absence.
        if (result.retryAfterSeconds < 0 && responseHeaderNumber(handle, "Retry-After") == 0)
            result.retryAfterSeconds = 0;
        result.rateLimitRemaining = responseHeaderNumber(handle, "X-RateLimit-Remaining");
        // The current wall-clock time is passed with the header so that the reset can be stored as
        // seconds from now.
        result.rateLimitResetSeconds = rateLimitResetFromHeader(
            responseHeaderNumber(handle, "X-RateLimit-Reset"), static_cast<int64_t>(std::time(nullptr)));
    }
    // The handle is cleaned up before the header list, since the handle refers to the list until
    // it is gone.
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);

    // The sink's flags win over the libcurl code, because a refused write shows there only as a
    // generic write failure.
    if (sink.tooLarge)
        result.error = HttpError::tooLarge;
    else if (sink.noMemory)
        result.error = HttpError::setupFailed;
    else
        result.error = errorOf(code);
    if (result.error != HttpError::none) {
        result.body.clear(); // part of a body is no answer
        // A too-large body keeps its status for the caller's log; every other failure drops the
        // status to 0, so answered() is false.
        if (result.error != HttpError::tooLarge) result.status = 0;
    }
    return result;
}

} // namespace

// Only an answer without an error passes on its status; the header values pass as read, negative
// when absent.
MirrorAnswer HttpResult::paceAnswer() const {
    MirrorAnswer answer;
    answer.status = error == HttpError::none ? status : 0;
    answer.retryAfterSeconds = retryAfterSeconds;
    answer.rateLimitRemaining = rateLimitRemaining;
    answer.rateLimitResetSeconds = rateLimitResetSeconds;
    return answer;
}

// perform builds strings and lists that may throw bad_alloc; catching it here keeps the promise
// that this call never throws.
HttpResult performHttpRequest(const HttpRequest& request) {
    try {
        return perform(request);
    } catch (const std::exception&) {
        HttpResult result;
        result.error = HttpError::setupFailed; // out of memory while building the request
        return result;
    }
}

const char* httpErrorName(HttpError error) {
    switch (error) {
    case HttpError::none:
        return "none";
    case HttpError::setupFailed:
        return "setup failed";
    case HttpError::unreachable:
        return "unreachable";
    case HttpError::tlsRefused:
        return "TLS refused";
    case HttpError::tooLarge:
        return "body too large";
    case HttpError::other:
        return "transfer failed";
    }
    // Covers a value outside the listed enumerators.
    return "transfer failed";
}

// Each unreserved byte is copied and any other byte becomes three characters: a blank gives "%20"
// and the byte 0xC3 gives "%C3". Reserving three times the size covers the worst case.
std::string formEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}
