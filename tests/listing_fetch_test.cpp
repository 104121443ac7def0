#include "transfer/listing_fetch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"

TEST(ListingFetch, UrlChecksumNamesTheTemporaryFile) {
    EXPECT_EQ(urlChecksum("abc"), 0x359a672fu);
    EXPECT_EQ(urlChecksum(""), 0xFFFFFFFFu);
    EXPECT_EQ(listingTempName("abc"), "359a672f.tmp");
    EXPECT_EQ(listingTempName(""), "ffffffff.tmp");
    const std::string url = "https://127.0.0.1:18443/ppy/get_beatmaps?since=2014-03-01&m=0";
    EXPECT_EQ(urlChecksum(url), urlChecksum(url));
    EXPECT_NE(urlChecksum(url), urlChecksum(url + "1"));
}

// The cases that need a server run where cpp-httplib is at hand (the Linux build); the Windows
// build's WinINet path is exercised end to end against the local mirror under Wine.
#if __has_include(<httplib.h>)

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/test_files.h"
#include "support/test_https_server.h"

namespace {

// Printable, so that the text a caller sees is the whole body.
std::string patternBytes(size_t count) {
    std::string bytes(count, 'a');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

std::atomic<bool> stalledClientLeft{false};

size_t queryNumber(const httplib::Request& request, const char* key) {
    return request.has_param(key) ? std::strtoul(request.get_param_value(key).c_str(), nullptr, 10) : 0;
}

// "/bytes?n=...&mode=length|chunked|close": n pattern bytes with a Content-Length, chunked in
// uneven pieces, or with neither (the end of the body is the end of the connection).
void serveBytes(const httplib::Request& request, httplib::Response& response) {
    const auto body = std::make_shared<std::string>(patternBytes(queryNumber(request, "n")));
    const std::string mode = request.get_param_value("mode");
    if (mode == "length") {
        response.set_content(*body, "application/json");
        return;
    }
    auto provider = [body](size_t offset, httplib::DataSink& sink) {
        const size_t piece = std::min<size_t>(7777 + offset % 5000, body->size() - offset);
        if (piece > 0) sink.write(body->data() + offset, piece);
        if (offset + piece >= body->size()) sink.done();
        return true;
    };
    if (mode == "chunked")
        response.set_chunked_content_provider("application/json", provider);
    else
        response.set_content_provider("application/json", provider);
}

std::vector<std::string> tmpFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// "/vanishing?folder=...": 5000 bytes without a length; before the end of the body it deletes the
// .tmp files in `folder` (the client's temporary file, written but gone before it is read back,
// as when another program cleans the folder).
void serveVanishing(const httplib::Request& request, httplib::Response& response) {
    const std::string where = request.get_param_value("folder");
    response.set_chunked_content_provider("application/json",
                                          [where](size_t offset, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  const std::string part = patternBytes(5000);
                                                  return sink.write(part.data(), part.size());
                                              }
                                              // The client makes its file before it reads the body, so it is
                                              // there by now or soon.
                                              for (int i = 0; i < 500 && tmpFilesIn(where).empty(); ++i)
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                              for (const std::string& name : tmpFilesIn(where))
                                                  std::remove((where + "/" + name).c_str());
                                              sink.done();
                                              return true;
                                          });
}

void addHandlers(httplib::Server& server) {
    server.Get("/vanishing", serveVanishing);
    server.Get("/bytes", serveBytes);
    server.Get("/status", [](const httplib::Request& request, httplib::Response& response) {
        response.status = static_cast<int>(queryNumber(request, "code"));
        response.set_content("<html><body>no such page</body></html>", "text/html");
    });
    server.Get("/short", [](const httplib::Request&, httplib::Response& response) {
        // Announces 1000 bytes, sends 400 and closes.
        response.set_content_provider(1000, "application/json",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;
                                          const std::string part = patternBytes(400);
                                          sink.write(part.data(), part.size());
                                          return true;
                                      });
    });
    server.Get("/stall", [](const httplib::Request&, httplib::Response& response) {
        // A start, then a trickle of one blank every 100 ms, far below any sound speed, until
        // the client hangs up (a write fails) or 20 s have passed.
        response.set_content_provider(1000, "application/json",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset == 0) return sink.write("[{\"a\":1},", 9);
                                          for (int i = 0; i < 200; ++i) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                              if (!sink.write(" ", 1)) {
                                                  stalledClientLeft = true;
                                                  return false;
                                              }
                                          }
                                          return false;
                                      });
    });
    server.Get("/huge", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(size_t{100} << 20, "application/json",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;
                                          sink.write("[", 1);
                                          return true;
                                      });
    });
    server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
        std::string lines;
        for (const auto& header : request.headers)
            lines += header.first + ": " + header.second + "\n";
        response.set_content(lines, "text/plain");
    });
}

class ListingFetchServer : public ::testing::Test {
  protected:
    // GoogleTest skips every test of a suite whose SetUpTestSuite records a failure, and CTest
    // then counts them as skipped, not failed: a set-up fault is kept here and fails each test.
    static std::string suiteFault;
    static void SetUpTestSuite() { suiteFault = startServers(); }
    static std::string startServers() {
        folder = makeTempFolder("vantor-listing-");
        if (folder.empty()) return "no temporary folder";
        const std::string san = "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1";
        if (!makeTestCertificate(folder, "trusted", san, &trusted) ||
            !makeTestCertificate(folder, "stranger", san, &stranger) ||
            // Signed by the trusted CA, but for another host.
            !makeTestCertificate(folder, "elsewhere", "DNS:elsewhere.invalid", &elsewhere))
            return "the test certificates could not be made";
        // The setting the program reads: the mirror's CA is trusted besides the system's store.
        setenv("VANTOR_CA_FILE", trusted.caFile.c_str(), 1);

        // Server 0 has the trusted CA's certificate, 1 one of a CA nobody trusts, 2 one of the
        // trusted CA that names another host.
        for (const TestCertificate* certificate : {&trusted, &stranger, &elsewhere}) {
            auto server = std::make_unique<httplib::SSLServer>(certificate->certFile.c_str(),
                                                               certificate->keyFile.c_str());
            addHandlers(*server);
            servers.push_back(std::make_unique<TestServer>(std::move(server)));
            if (!servers.back()->running()) return "a test server did not start";
        }
        limits.connectTimeoutMs = 3000;
        limits.lowSpeedBytesPerSecond = 100;
        limits.lowSpeedSeconds = 1;
        limits.extraCaFile = trusted.caFile;
        return "";
    }
    static void TearDownTestSuite() { servers.clear(); }

    void SetUp() override {
        ASSERT_EQ(suiteFault, "");
        work = makeTempFolder("vantor-listing-work-");
        ASSERT_FALSE(work.empty());
        ASSERT_TRUE(setCurrentDirectory(work));
    }

    static std::string url(size_t server, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(servers[server]->port()) + path;
    }

    static std::string folder;
    static TestCertificate trusted, stranger, elsewhere;
    static std::vector<std::unique_ptr<TestServer>> servers;
    static HttpsLimits limits;
    std::string work;
};

std::string ListingFetchServer::suiteFault;
std::string ListingFetchServer::folder;
TestCertificate ListingFetchServer::trusted;
TestCertificate ListingFetchServer::stranger;
TestCertificate ListingFetchServer::elsewhere;
std::vector<std::unique_ptr<TestServer>> ListingFetchServer::servers;
HttpsLimits ListingFetchServer::limits;

} // namespace

TEST_F(ListingFetchServer, BodyWithLengthGoesStraightIntoMemory) {
    const std::string address = url(0, "/bytes?n=250000&mode=length");
    // A file of the temporary name is not touched on this path.
    ASSERT_TRUE(writeTestFile(listingTempName(address), "keep me"));
    std::unique_ptr<char[]> body;
    ASSERT_EQ(fetchListing(address.c_str(), body, limits), listingOk);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::memcmp(body.get(), patternBytes(250000).data(), 250000), 0);
    EXPECT_EQ(body[250000], '\0') << "the NUL sits at the announced length";
    EXPECT_EQ(readTestFile(listingTempName(address)), "keep me");
}

TEST_F(ListingFetchServer, BodyWithoutLengthPassesThroughTheTemporaryFile) {
    for (const char* mode : {"chunked", "close"}) {
        const std::string address = url(0, std::string("/bytes?n=250000&mode=") + mode);
        // A stale file of that name is truncated, used and deleted.
        ASSERT_TRUE(writeTestFile(listingTempName(address), std::string(300000, 'x')));
        std::unique_ptr<char[]> body;
        ASSERT_EQ(fetchListing(address.c_str(), body, limits), listingOk) << mode;
        ASSERT_NE(body, nullptr) << mode;
        EXPECT_EQ(std::strlen(body.get()), 250000u) << mode;
        EXPECT_EQ(std::string(body.get()), patternBytes(250000)) << mode;
        EXPECT_TRUE(tmpFilesIn(work).empty()) << mode << ": no .tmp file may remain";
    }
}

TEST_F(ListingFetchServer, EmptyBodyIsADeliveredEmptyText) {
    for (const char* mode : {"length", "chunked", "close"}) {
        const std::string address = url(0, std::string("/bytes?n=0&mode=") + mode);
        std::unique_ptr<char[]> body;
        ASSERT_EQ(fetchListing(address.c_str(), body, limits), listingOk) << mode;
        ASSERT_NE(body, nullptr) << mode;
        EXPECT_EQ(body[0], '\0') << mode;
        EXPECT_TRUE(tmpFilesIn(work).empty()) << mode;
    }
}

TEST_F(ListingFetchServer, FailuresDeliverNoBodyAndLeaveNoFile) {
    struct Case {
        std::string address;
        HttpsLimits limits;
        const char* what;
    };
    HttpsLimits systemStoreOnly = limits;
    systemStoreOnly.extraCaFile.clear();
    HttpsLimits missingCaFile = limits;
    missingCaFile.extraCaFile = folder + "/no-such-ca.crt";
    const Case cases[] = {
        {url(0, "/status?code=404&mode=close"), limits, "404"},
        {url(0, "/status?code=500"), limits, "500"},
        {url(0, "/status?code=204"), limits, "204 is not 200"},
        {url(0, "/huge"), limits, "a body past the limit"},
        {url(1, "/bytes?n=10&mode=length"), limits, "a CA nobody trusts"},
        {url(2, "/bytes?n=10&mode=length"), limits, "a certificate for another host"},
        {url(0, "/bytes?n=10&mode=length"), systemStoreOnly, "the test CA without the setting"},
        {url(0, "/bytes?n=10&mode=length"), missingCaFile, "an extra CA file that is not there"},
        {"https://127.0.0.1:1/ppy/get_beatmaps", limits, "nothing listening"},
        {"http://127.0.0.1:" + std::to_string(servers[0]->port()) + "/bytes?n=10&mode=length", limits,
         "plain HTTP"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> body(new char[4]{'o', 'l', 'd', '\0'});
        EXPECT_EQ(fetchListing(c.address.c_str(), body, c.limits), listingFailed) << c.what;
        EXPECT_EQ(body, nullptr) << c.what << ": whatever the out-parameter held is gone";
        EXPECT_TRUE(tmpFilesIn(work).empty()) << c.what;
    }
}

TEST_F(ListingFetchServer, TemporaryFileThatCannotBeCreatedFailsTheFetch) {
    const std::string address = url(0, "/bytes?n=100&mode=chunked");
    ASSERT_TRUE(makeDirectory(listingTempName(address)));
    std::unique_ptr<char[]> body;
    EXPECT_EQ(fetchListing(address.c_str(), body, limits), listingFailed);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(pathKind(listingTempName(address)), PathKind::directory);
}

// Without a length the body makes a round trip through the named folder; whenever that trip
// fails, the fetch fails too: listingOk never comes without a body.
TEST_F(ListingFetchServer, OkAlwaysCarriesABodyWhateverBecomesOfTheTemporaryFile) {
    const std::string songs = work + "/Songs";
    ASSERT_TRUE(makeDirectory(songs));
    struct Case {
        const char* what;
        std::string address;
        std::string folder;
        int32_t result;
    };
    const Case cases[] = {
        {"a folder that takes the file", url(0, "/bytes?n=5000&mode=chunked"), songs, listingOk},
        {"the file is gone before it is read back", url(0, "/vanishing?folder=" + songs), songs,
         listingFailed},
        {"a folder that is not there", url(0, "/bytes?n=5000&mode=close"), work + "/no such folder",
         listingFailed},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> body(new char[4]{'o', 'l', 'd', '\0'});
        EXPECT_EQ(fetchListing(c.address.c_str(), body, limits, c.folder), c.result) << c.what;
        if (c.result == listingOk) {
            ASSERT_NE(body, nullptr) << c.what;
            EXPECT_EQ(std::string(body.get()), patternBytes(5000)) << c.what;
        } else {
            EXPECT_EQ(body, nullptr) << c.what;
        }
        EXPECT_TRUE(tmpFilesIn(songs).empty()) << c.what;
        EXPECT_TRUE(tmpFilesIn(work).empty()) << c.what << ": nothing lands in the current folder";
    }
}

TEST_F(ListingFetchServer, BodiesThatEndEarlyDeliverWhatArrived) {
    // The server closes after 400 of 1000 announced bytes.
    std::unique_ptr<char[]> body;
    ASSERT_EQ(fetchListing(url(0, "/short").c_str(), body, limits), listingOk);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body.get()), patternBytes(400));

    // The server all but stops sending: the stall limit ends the body; the client is the one
    // that hangs up, long before the server would give up.
    ASSERT_EQ(fetchListing(url(0, "/stall").c_str(), body, limits), listingOk);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body.get()).substr(0, 9), "[{\"a\":1},");
    for (int i = 0; i < 100 && !stalledClientLeft; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(stalledClientLeft);
}

TEST_F(ListingFetchServer, ServerThatNeverAnswersIsGivenUp) {
    // A socket that takes connections into its backlog and never speaks: TLS cannot start.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    HttpsLimits quick = limits;
    quick.connectTimeoutMs = 500;
    std::unique_ptr<char[]> body;
    EXPECT_EQ(fetchListing(silent.c_str(), body, quick), listingFailed);
    EXPECT_EQ(body, nullptr);
    close(listener);
}

TEST_F(ListingFetchServer, RequestAsksForAFreshCopyAndNamesTheTool) {
    std::unique_ptr<char[]> body;
    // The two-argument form reads the extra CA from the VANTOR_CA_FILE setting.
    ASSERT_EQ(fetchListing(url(0, "/echo").c_str(), body), listingOk);
    ASSERT_NE(body, nullptr);
    const std::string headers = body.get();
    EXPECT_NE(headers.find("Pragma: no-cache\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Cache-Control: no-cache\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("User-Agent: VantorMapsDownloader/3.1\n"), std::string::npos) << headers;
}

#endif
