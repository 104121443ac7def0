/*
 * Implements the token book and the token endpoint's answer. answerTokenRequest checks the grant,
 * then the client, then the scope, and only then asks TokenBook::issue for a token. check later
 * looks tokens up in the same map. A token is 32 random bytes written as 64 lowercase hex
 * characters and stored with its expiry in steady-clock milliseconds. Both book calls build their
 * text outside the lock and take it only to read or change the map.
 */
#include "local_mirror/oauth_tokens.h"

#include "local_mirror/json_text.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <iterator>

namespace {

// Secrets are compared in constant time, as a real service would.
bool sameSecret(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// An absent field reads as empty, so a request without a scope counts as asking for no scope, and
// one without client_secret is compared as an empty secret.
std::string field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// error_description and message carry the same text, so a client reading either field finds the
// reason.
std::string oauthError(const char* error, const char* description) {
    return "{\"error\":" + jsonString(error) + ",\"error_description\":" + jsonString(description) +
           ",\"message\":" + jsonString(description) + "}";
}

} // namespace

std::string TokenBook::issue(int64_t nowMs) {
    unsigned char random[32];
    // RAND_bytes signals success only with 1; any other result gives an empty token, which
    // answerTokenRequest turns into a 500 with fault "no_random".
    if (RAND_bytes(random, sizeof random) != 1) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string token;
    // Each byte becomes two digits, high nibble first: 0x3f gives "3f", so 32 bytes make 64
    // characters.
    for (const unsigned char byte : random) {
        token.push_back(hex[byte >> 4]);
        token.push_back(hex[byte & 0xF]);
    }
    std::lock_guard<std::mutex> guard(lock);
    // Tokens long expired are forgotten once there are many; until then they answer "expired".
    if (expiry.size() >= 4096) {
        // Only tokens whose expiry lies more than one lifetime in the past are dropped. With a
        // lifetime of 1000 ms, a token expiring at 5000 still answers Expired until now passes
        // 6000.
        for (auto it = expiry.begin(); it != expiry.end();)
            it = it->second + lifetimeMs < nowMs ? expiry.erase(it) : std::next(it);
    }
    expiry[token] = nowMs + lifetimeMs;
    return token;
}

TokenCheck TokenBook::check(const std::string& authorization, int64_t nowMs) {
    const std::string scheme = "Bearer ";
    // A header no longer than "Bearer ", including exactly "Bearer " with nothing after it, counts
    // as Missing rather than Unknown.
    if (authorization.size() <= scheme.size()) return TokenCheck::Missing;
    std::string given = authorization.substr(0, scheme.size());
    // The scheme is compared case-insensitively (ASCII only), so "BEARER x" passes; the token
    // after it is matched exactly.
    for (char& c : given)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (given != "bearer ") return TokenCheck::Missing;
    const std::string token = authorization.substr(scheme.size());
    std::lock_guard<std::mutex> guard(lock);
    const auto found = expiry.find(token);
    if (found == expiry.end()) return TokenCheck::Unknown;
    // A token is valid strictly before its expiry; at nowMs equal to the stored time it is already
    // Expired.
    return found->second > nowMs ? TokenCheck::Valid : TokenCheck::Expired;
}

int answerTokenRequest(TokenBook& book, const std::string& clientId, const std::string& clientSecret,
                       int64_t lifetimeSeconds, const std::map<std::string, std::string>& fields,
                       int64_t nowMs, std::string& body, std::string& fault) {
    const std::string grant = field(fields, "grant_type"), scope = field(fields, "scope");
    // The order of the checks decides which refusal a request with several faults gets: a bad
    // grant wins over a bad client, and a bad client wins over a bad scope.
    if (grant != "client_credentials") {
        fault = "bad_grant";
        body = oauthError("unsupported_grant_type",
                          "The authorization grant type is not supported by the authorization server.");
        return 400;
    }
    // The client id is compared plainly; only the secret goes through the constant-time
    // comparison.
    if (field(fields, "client_id") != clientId || !sameSecret(field(fields, "client_secret"), clientSecret)) {
        fault = "bad_client";
        body = oauthError("invalid_client", "Client authentication failed");
        return 401;
    }
    // An empty or missing scope is taken as "public"; any other value is refused.
    if (!scope.empty() && scope != "public") {
        fault = "bad_scope";
        body = oauthError("invalid_scope", "The requested scope is invalid, unknown, or malformed");
        return 400;
    }
    const std::string token = book.issue(nowMs);
    if (token.empty()) {
        fault = "no_random";
        body = oauthError("server_error", "No randomness for a token");
        return 500;
    }
    // expires_in reports the configured lifetime in seconds, not the time left on the stored
    // expiry.
    body = "{\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(lifetimeSeconds) +
           ",\"access_token\":" + jsonString(token) + "}";
    return 200;
}
