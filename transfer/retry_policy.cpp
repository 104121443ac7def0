/*
 * Holds the process-wide RetryPolicy, made from the settings at first use and replaced only by
 * setRetryPolicy. verdictForStatus and retryWaitMs are pure rules on top of it.
 */
#include "transfer/retry_policy.h"

#include "settings/settings_file.h"

namespace {

RetryPolicy& currentPolicy() {
    // A function-local static is built once, on first use, even when several threads reach it
    // together.
    static RetryPolicy policy = retryPolicyFromEnvironment();
    return policy;
}

} // namespace

RetryPolicy retryPolicyFromSettings(const SettingsValues& values) {
    RetryPolicy policy;
    // Each value the settings leave unset keeps the struct's default, and maxRedirects has no
    // setting here.
    policy.maxAttempts = values.retryTries.value_or(policy.maxAttempts);
    policy.firstWaitMs = values.retryWaitMs.value_or(policy.firstWaitMs);
    policy.maxWaitMs = values.retryMaxWaitMs.value_or(policy.maxWaitMs);
    policy.connectTimeoutMs = values.connectTimeoutMs.value_or(policy.connectTimeoutMs);
    policy.lowSpeedBytesPerSecond = values.stallBytesPerSecond.value_or(policy.lowSpeedBytesPerSecond);
    policy.lowSpeedSeconds = values.stallSeconds.value_or(policy.lowSpeedSeconds);
    policy.maxRateLimitWaitMs = values.maxRateLimitWaitMs.value_or(policy.maxRateLimitWaitMs);
    return policy;
}

RetryPolicy retryPolicyFromEnvironment() {
    return retryPolicyFromSettings(currentSettings());
}

const RetryPolicy& retryPolicy() {
    return currentPolicy();
}

void setRetryPolicy(const RetryPolicy& policy) {
    currentPolicy() = policy;
}

AttemptVerdict verdictForStatus(long status) {
    if (status >= 200 && status <= 299) return AttemptVerdict::done;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return AttemptVerdict::retry;
    return AttemptVerdict::fail;
}

int64_t retryWaitMs(const RetryPolicy& policy, int32_t attemptsMade, int64_t retryAfterSeconds) {
    if (attemptsMade >= policy.maxAttempts) return -1;
    const int64_t cap = policy.maxWaitMs > 0 ? policy.maxWaitMs : 0;
    if (retryAfterSeconds >= 0) {
        // Compare in seconds first so that a huge Retry-After cannot overflow.
        if (retryAfterSeconds >= cap / 1000 + 1) return cap;
        const int64_t asked = retryAfterSeconds * 1000;
        return asked < cap ? asked : cap;
    }
    int64_t wait = policy.firstWaitMs > 0 ? policy.firstWaitMs : 0;
    // Doubling stops once the cap is reached, so it cannot overflow. With the defaults, 1, 2 and 3
    // failed tries wait 2000, 4000 and 8000 ms, and a 4th gives -1.
    for (int32_t i = 1; i < attemptsMade && wait < cap; ++i)
        wait *= 2;
    return wait < cap ? wait : cap;
}
