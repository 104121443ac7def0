#include "game/package_name.h"

#include "platform/name_limit.h"

const char packageFileSuffix[] = ".osz";
const char temporaryFileSuffix[] = ".part";

bool parseSetId(const std::string& text, int32_t* setId) {
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 2147483647) return false;
    *setId = static_cast<int32_t>(value);
    return true;
}

std::string removeForbiddenChars(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32) continue;
        switch (byte) {
        case '\\':
        case '/':
        case '|':
        case ':':
        case '*':
        case '?':
        case '<':
        case '>':
        case '"':
        case '.':
            continue;
        default:
            kept.push_back(c);
        }
    }
    return kept;
}

std::string makePackageName(const std::string& folder, const std::string& setIdText,
                            const std::string& artist, const std::string& title) {
    std::string name = setIdText + " " + removeForbiddenChars(artist + " - " + title);
    const std::string longestSuffix = std::string(packageFileSuffix) + temporaryFileSuffix;
    size_t cut = fileNameCutPoint(folder, name, longestSuffix);
    // Never into the set id: it keeps every set's files apart. A name that then does not fit
    // cannot be made, and the set fails, instead of sharing a file with another set.
    if (cut < setIdText.size()) cut = setIdText.size();
    name.resize(cut);
    return name;
}
