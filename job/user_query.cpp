#include "job/user_query.h"

std::string percentEncoded(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

const char* userType(std::string_view text) {
    if (text.empty()) return "string";
    for (const char c : text)
        if (c < '0' || c > '9') return "string";
    return "id";
}

std::string mapperPageUrl(const std::string& listBase, const std::string& user, int32_t ruleset,
                          const std::string& since) {
    std::string url = listBase + "/ppy/get_beatmaps?u=" + percentEncoded(user) + "&type=" + userType(user) +
                      "&m=" + std::to_string(ruleset);
    if (!since.empty()) url += "&since=" + percentEncoded(since);
    return url;
}

std::string userBestUrl(const std::string& listBase, const std::string& user, int32_t ruleset) {
    return listBase + "/ppy/get_user_best?u=" + percentEncoded(user) + "&type=" + userType(user) +
           "&m=" + std::to_string(ruleset) + "&limit=100";
}

std::string beatmapUrl(const std::string& listBase, const std::string& beatmapId) {
    return listBase + "/ppy/get_beatmaps?b=" + percentEncoded(beatmapId);
}
