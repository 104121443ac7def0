/*
 * Checks the transfer retry rules: which HTTP statuses end, repeat or abandon an attempt, how long
 * to wait before each repeat, and where a RetryPolicy gets its numbers. retryWaitMs takes the
 * policy, the number of attempts made so far and a Retry-After value in seconds (-1 for none). It
 * returns a wait in milliseconds, or -1 once the policy's attempts are used up. The policy can be
 * filled from defaults, from environment variables or from SettingsValues, and each source is
 * checked here.
 */
#include "transfer/retry_policy.h"

#include <gtest/gtest.h>

#include "platform/host_command.h"
#include "settings/settings_file.h"

// The expected split is that any 2xx status is done, and 408, 429 and any 5xx are retried. Other
// 4xx codes, 302, and the out-of-range codes 0 and 600 fail with no retry.
TEST(RetryPolicy, StatusVerdicts) {
    const struct {
        long status;
        AttemptVerdict verdict;
    } cases[] = {
        {200, AttemptVerdict::done},  {206, AttemptVerdict::done},  {299, AttemptVerdict::done},
        {302, AttemptVerdict::fail},  {403, AttemptVerdict::fail},  {404, AttemptVerdict::fail},
        {410, AttemptVerdict::fail},  {451, AttemptVerdict::fail},  {408, AttemptVerdict::retry},
        {429, AttemptVerdict::retry}, {500, AttemptVerdict::retry}, {503, AttemptVerdict::retry},
        {599, AttemptVerdict::retry}, {0, AttemptVerdict::fail},    {600, AttemptVerdict::fail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdictForStatus(c.status), c.verdict) << c.status;
}

TEST(RetryPolicy, WaitsGrowWithinTheCapAndTriesRunOut) {
    RetryPolicy policy;
    policy.maxAttempts = 5;
    policy.firstWaitMs = 1000;
    policy.maxWaitMs = 5000;
    // The wait doubles with each attempt from firstWaitMs. Attempt 4 would wait 1000·2³ = 8000 ms,
    // which is cut to maxWaitMs.
    EXPECT_EQ(retryWaitMs(policy, 1, -1), 1000);
    EXPECT_EQ(retryWaitMs(policy, 2, -1), 2000);
    EXPECT_EQ(retryWaitMs(policy, 3, -1), 4000);
    EXPECT_EQ(retryWaitMs(policy, 4, -1), 5000); // 8000 capped
    EXPECT_EQ(retryWaitMs(policy, 5, -1), -1);   // every try used
    EXPECT_EQ(retryWaitMs(policy, 6, -1), -1);
}

// A Retry-After of 7 seconds becomes 7000 ms in place of the doubling wait. A value of 0 asks for
// an immediate retry, not the computed one.
TEST(RetryPolicy, RetryAfterReplacesTheWaitButNotTheCap) {
    RetryPolicy policy;
    policy.maxAttempts = 3;
    policy.firstWaitMs = 1000;
    policy.maxWaitMs = 30000;
    EXPECT_EQ(retryWaitMs(policy, 1, 7), 7000);
    EXPECT_EQ(retryWaitMs(policy, 2, 0), 0);
    // 31 s gives 31000 ms, which is over the 30000 cap, so the cap wins.
    EXPECT_EQ(retryWaitMs(policy, 1, 31), 30000);
    EXPECT_EQ(retryWaitMs(policy, 1, INT64_MAX), 30000); // no overflow into a short or negative wait
    EXPECT_EQ(retryWaitMs(policy, 3, 1), -1);            // Retry-After does not add tries
}

TEST(RetryPolicy, DefaultsBoundEveryTransfer) {
    const RetryPolicy policy;
    EXPECT_GT(policy.maxAttempts, 1);
    EXPECT_LE(policy.maxAttempts, 10);
    EXPECT_GT(policy.connectTimeoutMs, 0);
    EXPECT_GT(policy.lowSpeedBytesPerSecond, 0);
    EXPECT_GT(policy.lowSpeedSeconds, 0);
    EXPECT_EQ(policy.maxRedirects, 10);
    // The longest a failing package can keep retrying, waits only.
    int64_t total = 0;
    // Adds up every wait until retryWaitMs reports -1, so the defaults must keep a failing
    // package's total back-off under ten minutes.
    for (int32_t tries = 1; retryWaitMs(policy, tries, -1) >= 0; ++tries)
        total += retryWaitMs(policy, tries, -1);
    EXPECT_LE(total, 10 * 60 * 1000);
}

// Each case sets both variables at once. The environment only moves maxAttempts and
// lowSpeedSeconds, as firstWaitMs stays at its default. Zero, trailing or leading junk, a value
// too big for 32 bits, a negative value and an empty string all fall back to the defaults.
TEST(RetryPolicy, SettingsFromTheEnvironmentAreCheckedNumbers) {
    const struct {
        const char* tries;
        const char* stallSeconds;
        int32_t expectedTries;
        int32_t expectedStallSeconds;
    } cases[] = {
        {"3", "2", 3, 2},
        {"0", "0", RetryPolicy().maxAttempts, RetryPolicy().lowSpeedSeconds},   // out of range
        {"3x", " 2", RetryPolicy().maxAttempts, RetryPolicy().lowSpeedSeconds}, // not plain numbers
        {"99999999999", "-1", RetryPolicy().maxAttempts, RetryPolicy().lowSpeedSeconds},
        {"", "", RetryPolicy().maxAttempts, RetryPolicy().lowSpeedSeconds},
    };
    for (const auto& c : cases) {
        setEnvironment("VANTOR_RETRY_TRIES", c.tries);
        setEnvironment("VANTOR_STALL_SECONDS", c.stallSeconds);
        const RetryPolicy policy = retryPolicyFromEnvironment();
        EXPECT_EQ(policy.maxAttempts, c.expectedTries) << c.tries;
        EXPECT_EQ(policy.lowSpeedSeconds, c.expectedStallSeconds) << c.stallSeconds;
        EXPECT_EQ(policy.firstWaitMs, RetryPolicy().firstWaitMs);
    }
}

// Each field gets a distinct prime, so a value copied into the wrong policy field shows up as a
// mismatch. maxRedirects has no setting and keeps its default.
TEST(RetryPolicy, SettingsValuesReachThePolicy) {
    SettingsValues values;
    values.retryTries = 7;
    values.retryWaitMs = 11;
    values.retryMaxWaitMs = 13;
    values.connectTimeoutMs = 17;
    values.stallBytesPerSecond = 19;
    values.stallSeconds = 23;
    values.maxRateLimitWaitMs = 29;
    const RetryPolicy policy = retryPolicyFromSettings(values);
    EXPECT_EQ(policy.maxAttempts, 7);
    EXPECT_EQ(policy.firstWaitMs, 11);
    EXPECT_EQ(policy.maxWaitMs, 13);
    EXPECT_EQ(policy.connectTimeoutMs, 17);
    EXPECT_EQ(policy.lowSpeedBytesPerSecond, 19);
    EXPECT_EQ(policy.lowSpeedSeconds, 23);
    EXPECT_EQ(policy.maxRateLimitWaitMs, 29);
    EXPECT_EQ(policy.maxRedirects, RetryPolicy().maxRedirects);

    // Nothing set: the defaults, the rate-limit cap among them.
    const RetryPolicy defaults = retryPolicyFromSettings(SettingsValues());
    EXPECT_EQ(defaults.maxAttempts, RetryPolicy().maxAttempts);
    EXPECT_EQ(defaults.lowSpeedSeconds, RetryPolicy().lowSpeedSeconds);
    // With nothing set, the rate-limit wait cap is 600000 ms, which is ten minutes.
    EXPECT_EQ(defaults.maxRateLimitWaitMs, 600000);
}
