/*
 * Checks the list-server query helpers. urlEncoded keeps letters, digits, '_' and '-' and
 * percent-encodes the other characters in the cases byte by byte, so "&", "=" and "#" cannot start
 * a new parameter. userType gives "id" only for text made wholly of digits. The three URL builders
 * add "since" only when it is non-empty.
 */
#include "job/user_query.h"
#include "transfer/list_url.h"

#include <gtest/gtest.h>

TEST(UserQuery, NamesArePercentEncodedAndDigitsAreIds) {
    const struct {
        const char* typed;
        const char* encoded;
        const char* type;
    } cases[] = {
        {"Pepper Mint", "Pepper%20Mint", "string"},
        {"[Sotarks] _-x", "%5BSotarks%5D%20_-x", "string"},
        {"124493", "124493", "id"},
        {"0042", "0042", "id"},
        {"12a", "12a", "string"},
        {"a&m=3#", "a%26m%3D3%23", "string"}, // nothing typed can add a parameter
        {"\xe4\xb8\xb8\xe5\xad\x90", "%E4%B8%B8%E5%AD%90", "string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlEncoded(c.typed), c.encoded) << c.typed;
        EXPECT_STREQ(userType(c.typed), c.type) << c.typed;
    }
}

TEST(UserQuery, TheThreeRequests) {
    EXPECT_EQ(mapperPageUrl("https://m", "Pepper Mint", 2, ""),
              "https://m/ppy/get_beatmaps?u=Pepper%20Mint&type=string&m=2");
    EXPECT_EQ(mapperPageUrl("https://m", "896613", 0, "2015-03-04"),
              "https://m/ppy/get_beatmaps?u=896613&type=id&m=0&since=2015-03-04");
    EXPECT_EQ(userBestUrl("https://m", "[x] y", 3),
              "https://m/ppy/get_user_best?u=%5Bx%5D%20y&type=string&m=3&limit=100");
    // A beatmap lookup carries only the b parameter, with no type or ruleset.
    EXPECT_EQ(beatmapUrl("https://m", "75"), "https://m/ppy/get_beatmaps?b=75");
}
