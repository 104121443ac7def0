#include "platform/name_limit.h"

#include "platform/utf.h"

namespace {

// One name holds at most 255 UTF-16 units; a whole path at most MAX_PATH (260) with its NUL.
// Names are also kept within 255 UTF-8 bytes: a Songs folder on a share served from a Linux file
// system (or under Wine) stores names that way, and NTFS loses nothing by it.
constexpr size_t nameMaxUnits = 255;
constexpr size_t nameMaxBytes = 255;
constexpr size_t pathMaxUnits = 259;

size_t units(std::string_view text) {
    return utf8ToUtf16(text).size();
}

} // namespace

size_t fileNameCutPoint(const std::string& folder, std::string_view name, std::string_view suffix) {
    const size_t suffixUnits = units(suffix);
    const size_t used = units(folder) + 1 + suffixUnits; // the folder, a backslash, the ending
    if (used >= pathMaxUnits || suffixUnits >= nameMaxUnits || suffix.size() >= nameMaxBytes) return 0;
    size_t budget = pathMaxUnits - used;
    if (budget > nameMaxUnits - suffixUnits) budget = nameMaxUnits - suffixUnits;
    // A UTF-16 unit takes at least one UTF-8 byte, so the byte limit is the first cut.
    size_t cut = utf8CutPoint(name, nameMaxBytes - suffix.size());
    while (cut > 0 && units(name.substr(0, cut)) > budget)
        cut = utf8CutPoint(name, cut - 1);
    return cut;
}
