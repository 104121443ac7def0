/*
 * Checks how a configured list source becomes request addresses. readListUrl either accepts an
 * entry as a MirrorUrl or gives a one-line problem, and listCallUrl then joins an API call and the
 * percent-encoded key into the address. urlEncoded does the encoding, and hideKey masks the key
 * wherever it appears in printed text.
 */
#include "transfer/list_url.h"

#include <gtest/gtest.h>

#include "settings/url_template.h"

namespace {

// A refused entry fails the calling test with its problem, and a default MirrorUrl is returned so
// the remaining checks still run.
MirrorUrl listSource(const std::string& entry) {
    const MirrorUrlRead read = readListUrl(entry);
    EXPECT_TRUE(read.url.has_value()) << entry << ": " << read.problem;
    return read.url.value_or(MirrorUrl());
}

} // namespace

TEST(ListUrl, CallsAtBasesAndTemplates) {
    const std::string key = "a+b/c d&e=f?";
    // The key holds every character that is special in a query, so the cases show it always
    // arrives encoded, with upper-case hex.
    const std::string encodedKey = "a%2Bb%2Fc%20d%26e%3Df%3F";
    const struct {
        const char* entry;
        const char* call;
        std::string url;
    } cases[] = {
        {"https://list.example", "get_beatmaps?since=2021-01-01&m=0",
         "https://list.example/ppy/get_beatmaps?since=2021-01-01&m=0"},
        {"https://list.example/mirror/", "get_user_best?u=x&type=string&m=0&limit=100",
         "https://list.example/mirror/ppy/get_user_best?u=x&type=string&m=0&limit=100"},
        {"https://osu.example/api/{call}&k={key}", "get_beatmaps?since=2021-01-01&m=0",
         "https://osu.example/api/get_beatmaps?since=2021-01-01&m=0&k=" + encodedKey},
        {"https://osu.example/api/{call}?k={key}", "get_beatmaps?b=95003",
         "https://osu.example/api/get_beatmaps?b=95003&k=" + encodedKey},
        {"https://osu.example/api/{call}?k={key}", "get_beatmaps",
         "https://osu.example/api/get_beatmaps?k=" + encodedKey},
        {"https://osu.example/api/{call}&k={key}", "get_beatmaps",
         "https://osu.example/api/get_beatmaps?k=" + encodedKey},
        {"https://osu.example/api/{call}", "get_beatmaps?u=Pepper%20Mint&type=string&m=2",
         "https://osu.example/api/get_beatmaps?u=Pepper%20Mint&type=string&m=2"},
        {"https://osu.example/v1/{call}?&k={key}&", "get_beatmaps?since=2021-01-01&m=0",
         "https://osu.example/v1/get_beatmaps?since=2021-01-01&m=0&k=" + encodedKey},
        {"https://osu.example/{call}?k={key}&fmt=json", "get_beatmaps?m=1",
         "https://osu.example/get_beatmaps?m=1&k=" + encodedKey + "&fmt=json"},
    };
    // A plain base gets "/ppy/" and the call, without doubling a trailing slash. In a template,
    // {call} is replaced and the key parameter joins the call's query with "&" or opens one with
    // "?". A stray "?&" or trailing "&" is dropped, and text after {key} is kept after the key.
    for (const auto& c : cases)
        EXPECT_EQ(listCallUrl(listSource(c.entry), c.call, key), c.url) << c.entry << " " << c.call;

    // No key set: the parameter stays, empty; the source answers for itself.
    EXPECT_EQ(listCallUrl(listSource("https://osu.example/api/{call}&k={key}"), "get_beatmaps?b=1", ""),
              "https://osu.example/api/get_beatmaps?b=1&k=");
}

// An entry is refused for plain http, an unknown placeholder, a repeated {call}, a {call} inside
// the query or host, or an unbalanced brace. A base carrying a query or a blank, or a template
// missing {call}, is refused too, each with a problem naming the cause.
TEST(ListUrl, RefusedEntriesSayWhyInOneLine) {
    const struct {
        const char* entry;
        const char* problem;
    } cases[] = {
        {"http://osu.example/api/{call}", "https://"},
        {"http://osu.example", "https://"},
        {"https://osu.example/api/{call}&k={apikey}", "unknown placeholder {apikey}"},
        {"https://osu.example/api/{call}/{id}", "unknown placeholder {id}"},
        {"https://osu.example/api/{call}{call}", "more than once"},
        {"https://osu.example/api?c={call}", "after its query"},
        {"https://osu.example/api/{call}&k={key", "unbalanced"},
        {"https://{call}.example/api", "{call} after the host"},
        {"https://osu.example/api/{key}", "{call} after the host"},
        {"https://osu.example/api?k=1", "https://"},
        {"https://osu.example/api/{call} x", "https://"},
    };
    for (const auto& c : cases) {
        const MirrorUrlRead read = readListUrl(c.entry);
        EXPECT_FALSE(read.url.has_value()) << c.entry;
        EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.entry << ": " << read.problem;
    }
}

// Every form a printed line may hold the key in comes out as "***".
TEST(ListUrl, TheKeyIsHiddenInEveryPrintedForm) {
    const struct {
        std::string key;
    } keys[] = {
        {"0123456789abcdef0123456789abcdef01234567"}, {"key with spaces/and+plus"}, {"ä€ key"}, {"*"}};
    for (const auto& k : keys) {
        const MirrorUrl source = listSource("https://osu.example/api/{call}&k={key}");
        const std::string url = listCallUrl(source, "get_beatmaps?since=2021-01-01&m=0", k.key);
        // The two hex digits after each "%" are lowered, e.g. "%2B" becomes "%2b", so masking must
        // also catch a lower-case encoding of the key.
        std::string lowerHex = urlEncoded(k.key);
        for (size_t at = 0; at < lowerHex.size(); ++at)
            if (lowerHex[at] == '%') {
                lowerHex[at + 1] =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(lowerHex[at + 1])));
                lowerHex[at + 2] =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(lowerHex[at + 2])));
            }
        const std::string lines[] = {
            url,
            "list: " + url + " could not give the page; asking " + url,
            "raw " + k.key + " twice " + k.key,
            "lower-case hex " + lowerHex,
        };
        for (const std::string& line : lines) {
            const std::string hidden = hideKey(line, k.key);
            EXPECT_NE(hidden.find("***"), std::string::npos) << line;
            // With the key "*" the mask itself contains the key, so only the presence of "***" is
            // checked.
            if (k.key != "*") {
                EXPECT_EQ(hidden.find(k.key), std::string::npos) << hidden;
                EXPECT_EQ(hidden.find(urlEncoded(k.key)), std::string::npos) << hidden;
                EXPECT_EQ(hidden.find(lowerHex), std::string::npos) << hidden;
            }
        }
        // rfind with position 0 tests for a prefix: everything before the key's value stays as it
        // was.
        EXPECT_EQ(
            hideKey(url, k.key).rfind("https://osu.example/api/get_beatmaps?since=2021-01-01&m=0&k=", 0), 0u)
            << "the rest of the URL stays readable";
    }
    // An empty key or one absent from the text leaves it unchanged.
    EXPECT_EQ(hideKey("nothing secret", ""), "nothing secret");
    EXPECT_EQ(hideKey("nothing secret", "other"), "nothing secret");
}

TEST(ListUrl, PercentEncoding) {
    EXPECT_EQ(urlEncoded("AZaz09-._~"), "AZaz09-._~");
    // Each byte outside the unreserved set becomes "%" and two upper-case hex digits, so a
    // two-byte UTF-8 character gives two escapes.
    EXPECT_EQ(urlEncoded(" %&=?/+"), "%20%25%26%3D%3F%2F%2B");
    EXPECT_EQ(urlEncoded("\xC3\xA4"), "%C3%A4");
}
