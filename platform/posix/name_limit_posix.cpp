#include "platform/name_limit.h"

#include "platform/utf.h"

namespace {

// NAME_MAX of the usual Linux file systems, in bytes. The folder's own length does not matter:
// the program opens names relative to the current directory.
constexpr size_t nameMaxBytes = 255;

} // namespace

size_t fileNameCutPoint(const std::string&, std::string_view name, std::string_view suffix) {
    if (suffix.size() >= nameMaxBytes) return 0;
    return utf8CutPoint(name, nameMaxBytes - suffix.size());
}
