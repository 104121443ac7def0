#include "mirror/mirror_settings.h"

#include <cstdlib>

namespace {

std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string text = (value && *value) ? value : fallback;
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

const MirrorSettings& mirrorSettings() {
    static const MirrorSettings settings{
        setting("VANTOR_LIST_URL", VANTOR_DEFAULT_LIST_URL),
        setting("VANTOR_PACKAGE_URL", VANTOR_DEFAULT_PACKAGE_URL),
        setting("VANTOR_REFERER_URL", VANTOR_DEFAULT_REFERER_URL),
        setting("VANTOR_CA_FILE", ""),
    };
    return settings;
}
