// The local mirror's OAuth client-credentials grant: checks a token request against the one client it
// knows, issues random bearer tokens that expire, and tells a request's token apart as valid, missing,
// expired or unknown. It knows nothing of HTTP servers.
// Threads: any; each call takes the book's own lock for a moment and does no I/O under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

enum class TokenCheck { Valid, Missing, Expired, Unknown };

class TokenBook {
  public:
    explicit TokenBook(int64_t lifetimeMs) : lifetimeMs(lifetimeMs) {}

    // A fresh random token, valid from `nowMs` (steady clock) for the lifetime. Empty when the system
    // has no randomness to give.
    std::string issue(int64_t nowMs);
    // `authorization` is the request's Authorization header ("Bearer <token>").
    TokenCheck check(const std::string& authorization, int64_t nowMs);

  private:
    const int64_t lifetimeMs;
    std::mutex lock;
    std::map<std::string, int64_t> expiry; // token -> steady ms; kept after expiry to tell expired apart
};

// What a token request (its form or JSON fields) gets: the status and the JSON body, with a token from
// `book` when the client id and secret match and the grant is client_credentials with the public scope.
// `fault` names a refusal for the request log.
int answerTokenRequest(TokenBook& book, const std::string& clientId, const std::string& clientSecret,
                       int64_t lifetimeSeconds, const std::map<std::string, std::string>& fields,
                       int64_t nowMs, std::string& body, std::string& fault);
