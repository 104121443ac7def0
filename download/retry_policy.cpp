/*
 * Holds the transfer retry settings as one process-wide policy, read from environment variables on
 * first use and replaceable by setRetryPolicy. verdictForStatus sorts an HTTP status into done,
 * retry or fail. retryWaitMs gives the wait before the next attempt, or -1 when no attempt is
 * left.
 */
#include "download/retry_policy.h"

#include <cerrno>
#include <cstdlib>

namespace {

// An unset variable, or one that does not start with a digit, has trailing text, overflows long or
// falls outside [low, high], leaves `*value` at its default.
void readSetting(const char* name, int32_t low, int32_t high, int32_t* value) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return; // strtol would also take spaces and signs
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high) return;
    *value = static_cast<int32_t>(number);
}

RetryPolicy& currentPolicy() {
    // A function-local static: the environment is read at the first call only, and later reads see
    // whatever setRetryPolicy stored.
    static RetryPolicy policy = retryPolicyFromEnvironment();
    return policy;
}

} // namespace

RetryPolicy retryPolicyFromEnvironment() {
    constexpr int32_t longest = 86400000; // a day in milliseconds
    RetryPolicy policy;
    readSetting("VANTOR_RETRY_TRIES", 1, 20, &policy.maxAttempts);
    readSetting("VANTOR_RETRY_WAIT_MS", 0, longest, &policy.firstWaitMs);
    readSetting("VANTOR_RETRY_MAX_WAIT_MS", 0, longest, &policy.maxWaitMs);
    readSetting("VANTOR_CONNECT_TIMEOUT_MS", 0, longest, &policy.connectTimeoutMs);
    readSetting("VANTOR_STALL_BYTES_PER_SECOND", 0, longest, &policy.lowSpeedBytesPerSecond);
    readSetting("VANTOR_STALL_SECONDS", 1, 86400, &policy.lowSpeedSeconds);
    return policy;
}

const RetryPolicy& retryPolicy() {
    return currentPolicy();
}

void setRetryPolicy(const RetryPolicy& policy) {
    currentPolicy() = policy;
}

AttemptVerdict verdictForStatus(long status) {
    if (status >= 200 && status <= 299) return AttemptVerdict::done;
    // 408 and 429 are retried, as is every 5xx; any other status, such as 404 or a 3xx, fails.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return AttemptVerdict::retry;
    return AttemptVerdict::fail;
}

int64_t retryWaitMs(const RetryPolicy& policy, int32_t attemptsMade, int64_t retryAfterSeconds) {
    // -1 means the attempts are used up.
    if (attemptsMade >= policy.maxAttempts) return -1;
    // A negative maximum wait counts as 0, so every wait becomes 0.
    const int64_t cap = policy.maxWaitMs > 0 ? policy.maxWaitMs : 0;
    if (retryAfterSeconds >= 0) {
        // Compare in seconds first so that a huge Retry-After cannot overflow.
        if (retryAfterSeconds >= cap / 1000 + 1) return cap;
        const int64_t asked = retryAfterSeconds * 1000;
        return asked < cap ? asked : cap;
    }
    int64_t wait = policy.firstWaitMs > 0 ? policy.firstWaitMs : 0;
    // The wait doubles once per attempt after the first: a first wait of 1000 with 3 attempts made
    // gives 4000. The loop stops once the cap is reached, so the doubling cannot overflow.
    for (int32_t i = 1; i < attemptsMade && wait < cap; ++i)
        wait *= 2;
    return wait < cap ? wait : cap;
}
