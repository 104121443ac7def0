// The one place that decides whether a failed request is tried again, how long to wait first, and
// the limits every request runs under (connect time-out, low-speed stall, redirects).
// Does not perform requests; package transfers and list pages ask it.
// The limits are settings: each may be given in the settings file or by an environment variable
// over it (settings/settings_file.h), read at the first use, so that tests of the whole program
// can shorten them.
// Threads: any. setRetryPolicy only before the first request starts (tests, benchmarks).
#pragma once

#include <cstdint>

struct SettingsValues;

struct RetryPolicy {
    int32_t maxAttempts = 4;               // tries in all, the first included
    int32_t firstWaitMs = 2000;            // wait before the second try; doubles before each later one
    int32_t maxWaitMs = 60000;             // cap on any wait, a server's Retry-After included
    int32_t connectTimeoutMs = 30000;      // giving up on a connection that is not made
    int32_t lowSpeedBytesPerSecond = 1024; // a transfer slower than this ...
    int32_t lowSpeedSeconds = 60;          // ... for this long counts as stalled
    int32_t maxRedirects = 10;
    int32_t maxRateLimitWaitMs = 600000; // cap on the wait a mirror's rate limit asks of every slot
};

enum class AttemptVerdict {
    done,  // the request succeeded
    retry, // a passing fault: the server is busy or the connection broke
    fail,  // trying again cannot help
};

// The defaults above with the settings' values put in (settings file keys and variables:
// retryTries VANTOR_RETRY_TRIES, retryWaitMs VANTOR_RETRY_WAIT_MS, retryMaxWaitMs
// VANTOR_RETRY_MAX_WAIT_MS, connectTimeoutMs VANTOR_CONNECT_TIMEOUT_MS, stallBytesPerSecond
// VANTOR_STALL_BYTES_PER_SECOND, stallSeconds VANTOR_STALL_SECONDS, maxRateLimitWaitMs
// VANTOR_RATE_LIMIT_MAX_WAIT_MS).
RetryPolicy retryPolicyFromSettings(const SettingsValues& values);

// retryPolicyFromSettings(currentSettings()): the settings file read at the program's first use,
// the environment as it is now. A value that is not a whole number in its range (tries 1 to 20,
// the rest 0 to 86400000, stall seconds 1 to 86400) is ignored.
RetryPolicy retryPolicyFromEnvironment();
const RetryPolicy& retryPolicy();
void setRetryPolicy(const RetryPolicy& policy);

// What an HTTP status of the final response means: 2xx done; 408, 429 and 5xx retry; else fail.
AttemptVerdict verdictForStatus(long status);

// The wait before the next try after `attemptsMade` tries have failed with a passing fault, or -1
// when no try is left. `retryAfterSeconds` is the server's Retry-After (negative when none); it
// replaces the growing wait, and both are capped at maxWaitMs.
int64_t retryWaitMs(const RetryPolicy& policy, int32_t attemptsMade, int64_t retryAfterSeconds);
