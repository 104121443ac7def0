#include "transfer/http_request.h"

#include <gtest/gtest.h>

#include "transfer/oauth_token.h"

TEST(HttpRequest, FormEncoding) {
    // Unreserved characters (letters, digits, '-', '.', '_' and '~') pass through unchanged.
    EXPECT_EQ(formEncoded("abcXYZ019-._~"), "abcXYZ019-._~");
    // A space becomes %20 rather than '+', and '&', '=', '+' and '/' are escaped so that a value
    // can never split the form; the hex digits are upper case.
    EXPECT_EQ(formEncoded("a b&c=d+e/f"), "a%20b%26c%3Dd%2Be%2Ff");
    // Bytes above 0x7F are escaped one at a time, so a three-byte UTF-8 sequence becomes three
    // escapes.
    EXPECT_EQ(formEncoded("\xE4\xB8\xAD"), "%E4%B8%AD");
    // The string is built with an explicit length so that the leading NUL byte is kept; control
    // bytes such as 0x7F are escaped as well.
    EXPECT_EQ(formEncoded(std::string("\0\x7f", 2)), "%00%7F");
    // The secret holds '&' and '=' so the next check can show it is encoded inside the form.
    OAuthClient client{"https://site.example", "12", "s&=cret", HttpsLimits()};
    // The fields come in a fixed order, with grant_type and scope supplied by the form builder;
    // only the secret needed escaping.
    EXPECT_EQ(tokenRequestForm(client),
              "client_id=12&client_secret=s%26%3Dcret&grant_type=client_credentials&scope=public");
    // The masked text gives only the length, here 7, and none of the characters.
    EXPECT_EQ(maskedSecret("s&=cret"), "<hidden, 7 characters>");
}

// The cases that need a server run where cpp-httplib is at hand (the Linux build).
#if __has_include(<httplib.h>)

#include <memory>
#include <string>

#include "support/test_https_server.h"

namespace {

// This is the only secret the token handler accepts; TheTokenEndpoint checks that its leading
// "Very-" never appears in printed output.
const char* const goodSecret = "Very-Secret_123";

// Every route the tests use is registered on the suite's single server.
void addHandlers(httplib::Server& server) {
    // Echoes the method, the headers and the body.
    const auto echo = [](const httplib::Request& request, httplib::Response& response) {
        // The reply is the method line, one line per header, a blank line and then the raw body,
        // so tests can search for header lines and read the body from the end.
        std::string text = request.method + "\n";
        for (const auto& header : request.headers)
            text += header.first + ": " + header.second + "\n";
        response.set_content(text + "\n" + request.body, "text/plain");
    };
    server.Get("/echo", echo);
    server.Post("/echo", echo);
    // The 429 carries Retry-After 17 and a lower-case rate-limit header, so both are parsed and
    // the header name is matched whatever its case.
    server.Get("/limited", [](const httplib::Request&, httplib::Response& response) {
        response.status = 429;
        response.set_header("Retry-After", "17");
        response.set_header("x-ratelimit-remaining", "0");
        response.set_content("{}", "application/json");
    });
    // A 200 with only the remaining count, so retryAfterSeconds must stay -1.
    server.Get("/remaining", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-RateLimit-Remaining", "59");
        response.set_content("[1]", "application/json");
    });
    // The body is exactly 5000 bytes, so body limits of 4999 and 5000 fall on either side of it.
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(5000, 'x'), "text/plain");
    });
    // A 404 with a body shows that a non-2xx status is still an answer with HttpError::none.
    server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("{\"error\": null}", "application/json");
    });
    server.Get("/moved",
               [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/echo"); });
    // The token endpoint: the grant's form, checked whole.
    server.Post("/oauth/token", [](const httplib::Request& request, httplib::Response& response) {
        // All four form fields must match exactly; any mismatch gets 401 with invalid_client.
        const bool good = request.get_param_value("client_id") == "7" &&
                          request.get_param_value("client_secret") == goodSecret &&
                          request.get_param_value("grant_type") == "client_credentials" &&
                          request.get_param_value("scope") == "public";
        if (!good) {
            response.status = 401;
            response.set_content(R"({"error": "invalid_client"})", "application/json");
            return;
        }
        response.set_content(R"({"token_type": "Bearer", "expires_in": 86400, "access_token": "tok-abc"})",
                             "application/json");
    });
}

// Shares one TLS server, its certificate and its temporary folder across every test in the suite.
class HttpRequestServer : public ::testing::Test {
  protected:
    // Empty when the server came up, otherwise the first reason it did not; SetUp asserts it is
    // empty.
    static std::string suiteFault;
    static void SetUpTestSuite() { suiteFault = startServer(); }
    // Returns the reason as text instead of asserting, so the failure is reported by each test's
    // SetUp.
    static std::string startServer() {
        folder = makeTempFolder("vantor-http-request-");
        if (folder.empty()) return "no temporary folder";
        if (!makeTestCertificate(folder, "trusted", "IP:127.0.0.1,DNS:localhost", &certificate))
            return "the test certificate could not be made";
        auto server =
            std::make_unique<httplib::SSLServer>(certificate.certFile.c_str(), certificate.keyFile.c_str());
        addHandlers(*server);
        // Ownership of the SSL server moves into TestServer, which is then asked whether it is
        // running.
        site = std::make_unique<TestServer>(std::move(server));
        if (!site->running()) return "the test server did not start";
        return "";
    }
    // Releasing the site at suite end destroys the server after the last test.
    static void TearDownTestSuite() { site.reset(); }

    void SetUp() override { ASSERT_EQ(suiteFault, ""); }

    // The port comes from the running server, so it is only valid after SetUpTestSuite succeeded.
    static std::string base() { return "https://127.0.0.1:" + std::to_string(site->port()); }
    static HttpRequest request(const std::string& path) {
        HttpRequest request;
        request.url = base() + path;
        // The 3000 ms connect timeout keeps the unreachable cases short.
        request.limits.connectTimeoutMs = 3000;
        // Adding the test CA lets the client accept the server's certificate; Failures clears it
        // to get tlsRefused.
        request.limits.extraCaFile = certificate.caFile;
        return request;
    }

    static std::string folder;
    static TestCertificate certificate;
    static std::unique_ptr<TestServer> site;
};

std::string HttpRequestServer::suiteFault;
std::string HttpRequestServer::folder;
TestCertificate HttpRequestServer::certificate;
std::unique_ptr<TestServer> HttpRequestServer::site;

} // namespace

TEST_F(HttpRequestServer, MethodHeadersAndFormBodyArrive) {
    HttpRequest get = request("/echo");
    get.headers = {"Authorization: Bearer abc", "Accept: application/json"};
    HttpResult result = performHttpRequest(get);
    ASSERT_EQ(result.error, HttpError::none) << httpErrorName(result.error);
    EXPECT_EQ(result.status, 200);
    // rfind with position 0 can only match at the start, so this checks that the body begins with
    // the method line.
    EXPECT_EQ(result.body.rfind("GET\n", 0), 0u) << result.body;
    EXPECT_NE(result.body.find("Authorization: Bearer abc\n"), std::string::npos) << result.body;
    // The User-Agent arrives although the request never set it, so performHttpRequest adds it.
    EXPECT_NE(result.body.find("User-Agent: VantorMapsDownloader/3.1\n"), std::string::npos) << result.body;

    HttpRequest post = request("/echo");
    post.method = HttpMethod::post;
    // The form body is sent as given, already encoded; nothing re-escapes %20.
    post.formBody = "a=1&b=%20";
    result = performHttpRequest(post);
    ASSERT_EQ(result.error, HttpError::none);
    EXPECT_EQ(result.body.rfind("POST\n", 0), 0u) << result.body;
    // A POST with formBody gets the urlencoded Content-Type without the caller setting it.
    EXPECT_NE(result.body.find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos);
    // The echo puts the request body last, so its final 9 bytes must be the form body.
    EXPECT_EQ(result.body.substr(result.body.size() - 9), "a=1&b=%20");
}

TEST_F(HttpRequestServer, StatusAndRateLimitHeaders) {
    const struct {
        const char* path;
        long status;
        // -1 in retryAfter or remaining means the header was absent from the reply.
        int64_t retryAfter, remaining;
        const char* body;
    } cases[] = {
        {"/limited", 429, 17, 0, "{}"},
        {"/remaining", 200, -1, 59, "[1]"},
        {"/missing", 404, -1, -1, "{\"error\": null}"},
        {"/moved", 302, -1, -1, ""}, // redirects are not followed
    };
    for (const auto& c : cases) {
        const HttpResult result = performHttpRequest(request(c.path));
        ASSERT_EQ(result.error, HttpError::none) << c.path;
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_EQ(result.retryAfterSeconds, c.retryAfter) << c.path;
        EXPECT_EQ(result.rateLimitRemaining, c.remaining) << c.path;
        EXPECT_EQ(result.body, c.body) << c.path;
        // paceAnswer carries the status and retry-after of the reply onward; both must match the
        // raw result.
        const MirrorAnswer answer = result.paceAnswer();
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.retryAfterSeconds, c.retryAfter) << c.path;
    }
}

TEST_F(HttpRequestServer, Failures) {
    HttpRequest small = request("/big");
    // One byte under the 5000-byte body, so this request must stop with tooLarge.
    small.bodyLimit = 4999;
    HttpRequest exact = request("/big");
    exact.bodyLimit = 5000;
    HttpRequest noCa = request("/echo");
    // Without the test CA the server's certificate cannot be verified, so the request fails as
    // tlsRefused.
    noCa.limits.extraCaFile.clear();
    HttpRequest plain = request("/echo");
    // Plain http to the TLS port maps to setupFailed, not unreachable.
    plain.url = "http://127.0.0.1:" + std::to_string(site->port()) + "/echo";
    HttpRequest nobody = request("/echo");
    // Nothing listens on port 1, so the connection fails as unreachable.
    nobody.url = "https://127.0.0.1:1/echo";
    const struct {
        const char* what;
        HttpRequest request;
        HttpError error;
    } cases[] = {
        {"a body past the limit", small, HttpError::tooLarge},
        {"a body at the limit", exact, HttpError::none},
        {"the test CA without the setting", noCa, HttpError::tlsRefused},
        {"plain http", plain, HttpError::setupFailed},
        {"nothing listening", nobody, HttpError::unreachable},
    };
    for (const auto& c : cases) {
        const HttpResult result = performHttpRequest(c.request);
        EXPECT_EQ(result.error, c.error) << c.what << ": " << httpErrorName(result.error);
        // On every failure the body stays empty and answered() is false, so callers cannot act on
        // a partial reply.
        if (c.error != HttpError::none) {
            EXPECT_TRUE(result.body.empty()) << c.what;
            EXPECT_FALSE(result.answered()) << c.what;
        }
    }
}

TEST_F(HttpRequestServer, TheTokenEndpoint) {
    HttpsLimits limits;
    limits.connectTimeoutMs = 3000;
    limits.extraCaFile = certificate.caFile;
    // The braces build the client from base URL, client id, secret and limits, in that order.
    OAuthToken good({base(), "7", goodSecret, limits});
    const TokenResult got = good.current();
    EXPECT_EQ(got.outcome, TokenOutcome::ok);
    EXPECT_EQ(got.accessToken, "tok-abc");
    // A second current() gives the same token without a new request, as requestsMade shows next.
    EXPECT_EQ(good.current().accessToken, "tok-abc");
    EXPECT_EQ(good.requestsMade(), 1) << "kept in memory";

    // Standard output is captured so the failure messages below can be searched.
    testing::internal::CaptureStdout();
    OAuthToken wrong({base(), "7", "Very-Wrong_456", limits});
    EXPECT_EQ(wrong.current().outcome, TokenOutcome::authFailed);
    OAuthToken nowhere({"https://127.0.0.1:1", "7", goodSecret, limits});
    EXPECT_EQ(nowhere.current().outcome, TokenOutcome::unreachable);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Both secrets start with "Very-", so its absence shows neither secret was printed.
    EXPECT_EQ(printed.find("Very-"), std::string::npos) << printed;
    // The 401 status from the wrong secret is printed.
    EXPECT_NE(printed.find("401"), std::string::npos) << printed;
}

#endif
