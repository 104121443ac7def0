/*
 * Builds the user-mode list URLs by appending the path and encoded query to the mirror base.
 * userType gives "id" only for all-digit text, so "123" asks by id while "abc1" or the empty text
 * asks by name.
 */
#include "job/user_query.h"

#include "transfer/list_url.h"

const char* userType(std::string_view text) {
    if (text.empty()) return "string";
    for (const char c : text)
        if (c < '0' || c > '9') return "string";
    return "id";
}

std::string mapperPageUrl(const std::string& listBase, const std::string& user, int32_t ruleset,
                          const std::string& since) {
    std::string url = listBase + "/ppy/get_beatmaps?u=" + urlEncoded(user) + "&type=" + userType(user) +
                      "&m=" + std::to_string(ruleset);
    // With no day the first page starts from the mapper's first set, as mapperJob asks with an
    // empty firstSince.
    if (!since.empty()) url += "&since=" + urlEncoded(since);
    return url;
}

std::string userBestUrl(const std::string& listBase, const std::string& user, int32_t ruleset) {
    return listBase + "/ppy/get_user_best?u=" + urlEncoded(user) + "&type=" + userType(user) +
           "&m=" + std::to_string(ruleset) + "&limit=100";
}

std::string beatmapUrl(const std::string& listBase, const std::string& beatmapId) {
    return listBase + "/ppy/get_beatmaps?b=" + urlEncoded(beatmapId);
}
