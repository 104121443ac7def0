// One list request that needs more than a plain GET: a method, extra header lines (an
// Authorization header), a form body, and the answer's status, body and rate-limit headers,
// through libcurl's easy interface on both builds. Does not decide retries or pace
// (transfer/retry_policy.h, transfer/mirror_pace.h) and does not read the body.
// Threads: any; each call uses an easy handle of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/https_get.h"
#include "transfer/mirror_pace.h"

// An API answer is a few hundred kilobytes; a body past this is refused, not buffered.
constexpr size_t httpBodyLimit = 16u * 1024u * 1024u;

enum class HttpMethod { get, post };

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string url;
    std::vector<std::string> headers; // whole lines, "Name: value"
    std::string formBody;             // POST only: sent as application/x-www-form-urlencoded
    // Time-outs and the extra CA. With Schannel (the Windows build) the extra CA is not used: there
    // a CA file replaces the system's store instead of adding to it, so the store alone decides.
    HttpsLimits limits;
    size_t bodyLimit = httpBodyLimit;
    bool httpsOnly = true; // plain http:// is refused (an Authorization header must not travel open)
};

// Why no answer came. An answer with any status is `none`: the status says the rest.
enum class HttpError {
    none,
    setupFailed, // libcurl could not start a request (no global set-up, no memory, a bad URL)
    unreachable, // no connection: name, connect, time-out, a reset, a stall
    tlsRefused,  // the certificate or the TLS handshake was refused
    tooLarge,    // the body passed bodyLimit
    other,       // any other libcurl failure
};

struct HttpResult {
    HttpError error = HttpError::none;
    long status = 0; // the HTTP status; 0 when no answer came
    std::string body;
    int64_t retryAfterSeconds = -1;     // Retry-After (seconds or a date); negative when absent
    int64_t rateLimitRemaining = -1;    // X-RateLimit-Remaining, any case; negative when absent
    int64_t rateLimitResetSeconds = -1; // X-RateLimit-Reset as seconds from now; negative when absent

    bool answered() const { return error == HttpError::none && status != 0; }
    // What the answer says about the site's limits, for MirrorPace::report.
    MirrorAnswer paceAnswer() const;
};

// Sends the request and waits for the whole answer. Never throws; redirects are not followed.
HttpResult performHttpRequest(const HttpRequest& request);

// How callers that may be tested without a network make requests.
using HttpFetch = std::function<HttpResult(const HttpRequest&)>;

// "error" names for log lines: "none", "setup failed", "unreachable", ...
const char* httpErrorName(HttpError error);

// `text` as an application/x-www-form-urlencoded or query value: letters, digits and "-._~" as
// they are, every other byte as %XX (upper-case hex).
std::string formEncoded(const std::string& text);
