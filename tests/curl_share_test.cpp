/*
 * Tests the shared libcurl setup used by package requests: the user agent, the optional extra CA
 * bundle, and connections reused across easy handles. Where cpp-httplib is available, a suite
 * fixture starts one plain HTTP server and two HTTPS servers once. Each HTTPS server has a
 * certificate from its own test CA. get() makes a single request on a fresh handle through
 * applySharedOptions. The servers echo back either the User-Agent header or the client's port, so
 * the response body shows which agent was sent and which connection carried the request.
 */
#include "transfer/curl_share.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "platform/ca_bundle.h"
#include "platform/user_agent.h"

TEST(CurlShare, TheAgentNamesTheToolAndItsVersion) {
    EXPECT_STREQ(programUserAgent(), "VantorMapsDownloader/3.1");
}

TEST(CurlShare, NoExtraCaLeavesLibcurlsDefault) {
    // An empty path and a path that does not exist both give nullptr.
    EXPECT_EQ(trustedCaBundle(""), nullptr);
    EXPECT_EQ(trustedCaBundle("/nonexistent/vantor-ca.pem"), nullptr);
}

// The cases that need a server run where cpp-httplib is at hand (the Linux build).
#if __has_include(<httplib.h>)

#include <atomic>
#include <mutex>
#include <set>

#include "support/test_https_server.h"

namespace {

// This is the libcurl write callback. It appends size*count bytes to the std::string given as
// WRITEDATA and returns that same count; returning less would make libcurl abort the transfer.
size_t keepBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// These defaults mark a request that never ran: CURLE_FAILED_INIT and a newConnections value of -1
// remain if either easy init or applySharedOptions fails.
struct Answer {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    long newConnections = -1;
    std::string body;
};

// One request on a fresh easy handle with the shared options, as a package request makes it.
Answer get(const std::string& url, const std::string& caFile) {
    Answer answer;
    CURL* easy = curl_easy_init();
    if (!easy) return answer;
    // The request is made only when applySharedOptions succeeds; otherwise the answer keeps its
    // failure defaults.
    if (applySharedOptions(easy, url, caFile)) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // NOSIGNAL stops libcurl from using signals for its timeouts, and the 10 s limit keeps a
        // stuck server from hanging the test.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
        answer.code = curl_easy_perform(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
        // NUM_CONNECTS counts the new connections this transfer opened, so 0 means an existing
        // connection was reused.
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &answer.newConnections);
    }
    curl_easy_cleanup(easy);
    return answer;
}

class CurlShareServer : public ::testing::Test {
  protected:
    static std::string suiteFault;
    // The startup fault is stored rather than asserted, and SetUp fails every test with that
    // reason.
    static void SetUpTestSuite() { suiteFault = startServers(); }
    static std::string startServers() {
        folder = makeTempFolder("vantor-share-");
        if (folder.empty()) return "no temporary folder";
        const std::string san = "IP:127.0.0.1,DNS:localhost";
        if (!makeTestCertificate(folder, "trusted", san, &trusted) ||
            !makeTestCertificate(folder, "stranger", san, &stranger))
            return "the test certificates could not be made";
        // The order matters: index 0 is plain HTTP, 1 is signed by the trusted CA, and 2 by the
        // stranger CA. url() and the cases rely on these indices.
        std::unique_ptr<httplib::Server> servers[] = {
            std::make_unique<httplib::Server>(),
            std::make_unique<httplib::SSLServer>(trusted.certFile.c_str(), trusted.keyFile.c_str()),
            std::make_unique<httplib::SSLServer>(stranger.certFile.c_str(), stranger.keyFile.c_str()),
        };
        for (auto& server : servers) {
            server->Get("/agent", [](const httplib::Request& request, httplib::Response& response) {
                response.set_content(request.get_header_value("User-Agent"), "text/plain");
            });
            server->Get("/peer", [](const httplib::Request& request, httplib::Response& response) {
                response.set_content(std::to_string(request.remote_port), "text/plain");
            });
            // TestServer takes ownership of each server, and running keeps the same order as the
            // array.
            running.push_back(std::make_unique<TestServer>(std::move(server)));
            if (!running.back()->running()) return "a test server did not start";
            // Connections kept: the server's default of one request each would hide the reuse.
            running.back()->server().set_keep_alive_max_count(100);
        }
        return "";
    }
    static void TearDownTestSuite() { running.clear(); }
    void SetUp() override { ASSERT_EQ(suiteFault, ""); }

    static std::string url(size_t server, const char* path) {
        return std::string(server == 0 ? "http" : "https") +
               "://127.0.0.1:" + std::to_string(running[server]->port()) + path;
    }

    static std::string folder;
    static TestCertificate trusted, stranger;
    static std::vector<std::unique_ptr<TestServer>> running;
};

std::string CurlShareServer::suiteFault;
std::string CurlShareServer::folder;
TestCertificate CurlShareServer::trusted;
TestCertificate CurlShareServer::stranger;
std::vector<std::unique_ptr<TestServer>> CurlShareServer::running;

} // namespace

TEST_F(CurlShareServer, EveryRequestCarriesTheAgent) {
    // Server 2 is left out because trusted.caFile cannot verify its certificate.
    for (const size_t server : {size_t{0}, size_t{1}}) {
        const Answer answer = get(url(server, "/agent"), trusted.caFile);
        ASSERT_EQ(answer.code, CURLE_OK) << server;
        EXPECT_EQ(answer.body, "VantorMapsDownloader/3.1") << server;
    }
}

// Each set is its own easy handle: without the share every one of them would connect (and shake
// hands) anew.
TEST_F(CurlShareServer, AConnectionOutlivesItsHandle) {
    ASSERT_TRUE(connectionShareReady());
    for (const size_t server : {size_t{0}, size_t{1}}) {
        const Answer first = get(url(server, "/peer"), trusted.caFile);
        ASSERT_EQ(first.code, CURLE_OK) << server;
        for (int i = 0; i < 3; ++i) {
            const Answer next = get(url(server, "/peer"), trusted.caFile);
            ASSERT_EQ(next.code, CURLE_OK) << server;
            // Reuse shows up in two ways: no new connection is counted, and /peer echoes the same
            // client port as the first request.
            EXPECT_EQ(next.newConnections, 0) << server << ": request " << i;
            EXPECT_EQ(next.body, first.body) << server << ": the same client port, so the same connection";
        }
    }
}

TEST_F(CurlShareServer, TheExtraCaIsTrustedAndChecksStayOn) {
    const struct {
        const char* what;
        size_t server;
        std::string caFile;
        bool accepted;
    } cases[] = {
        {"the extra CA's server", 1, trusted.caFile, true},
        {"an untrusted CA's server", 2, trusted.caFile, false},
        {"no extra CA", 1, "", false},
        {"an extra CA that is not there", 1, folder + "/missing.pem", false},
        {"plain HTTP ignores the CA", 0, stranger.caFile, true},
    };
    for (const auto& c : cases) {
        const Answer answer = get(url(c.server, "/agent"), c.caFile);
        // A case counts as accepted only when the transfer succeeds and the status is 200. The
        // missing-file case expects rejection, the same as having no extra CA.
        EXPECT_EQ(answer.code == CURLE_OK && answer.status == 200, c.accepted)
            << c.what << ": curl " << answer.code;
    }
}

#endif
