// The local mirror's command line: every option, its default and its usage text. It only reads the
// arguments; what the options mean is carried out by the servers.
// Threads: main only (parsed once at start-up, then read by any thread).
#pragma once

#include "local_mirror/catalogue.h"
#include "local_mirror/rate_limit.h"
#include "settings/local_mirror_ports.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

// How the rate-limit headers are spelled: mirrors differ, and clients must read each.
enum class RateHeaderStyle {
    Canonical, // X-RateLimit-Remaining
    Lower,     // X-Ratelimit-Remaining
    AllLower,  // x-ratelimit-remaining
};

struct Options {
    // The default ports come from the header the client's settings read too, so the two always agree.
    int httpsPort = localMirrorListPort;
    int httpPort = localMirrorPackagePort;
    int altPort = localMirrorRedirectPort;
    bool httpsPackages = false; // a third package server, over HTTPS
    int httpsPackagePort = 0;
    std::string portsFile;
    std::string certDir = "mirror-certs";
    std::string cataloguePath;
    std::string writeCataloguePath;
    std::string writePlayersPath;
    std::string faultsPath;
    std::string logPath;
    CatalogueOptions catalogue;
    size_t pageSize = 500;
    bool ignoreSinceForUsers = false;
    size_t threads = 32;
    size_t sendBufferBytes = 0; // --send-buffer: SO_SNDBUF of every connection; 0 leaves the system's
    RateLimitSettings rateLimit;
    RateHeaderStyle rateHeaders = RateHeaderStyle::Canonical;
    bool sendRetryAfter = true;
    bool sendRateReset = true;
    std::vector<std::string> packagePaths; // URL templates served beside the built-in package path
    bool packageRedirect = false;          // templated paths answer with a 302 to the storage address
    std::string listPath = "/ppy";         // where get_beatmaps and get_user_best live
    std::string apiKey;                    // when set, list calls need k=<key>
    std::string oauthClientId;             // with the secret: the token endpoint and the v2 calls
    std::string oauthClientSecret;
    int64_t tokenSeconds = 86400;
    unsigned missingPercent = 0;
    uint64_t missingSeed = 1;
    std::string writeMissingPath;
    bool noServe = false;
    bool help = false;
    bool writePackage = false;
    uint32_t packageSet = 0;
    int packageVariant = -1;
    std::string packageFile;

    bool apiV2() const { return !oauthClientId.empty() && !oauthClientSecret.empty(); }
};

// A whole decimal number from low to high, and nothing else.
template <typename T> bool parseNumber(const std::string& text, T low, T high, T& out) {
    T value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < low || value > high)
        return false;
    out = value;
    return true;
}

const std::string& mirrorUsage();
// False with a message for an unknown option, a missing value or one out of range. Option values (the
// key and the client secret among them) never appear in the message.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
