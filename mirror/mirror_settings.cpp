/*
 * Reads the mirror's four addresses from environment variables once, falling back to the bundled
 * local mirror's defaults, and returns the same record on every call.
 */
#include "mirror/mirror_settings.h"

#include "mirror/local_mirror_ports.h"

#include <cstdlib>

namespace {

std::string setting(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    std::string text = (value && *value) ? value : fallback;
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

const MirrorSettings& mirrorSettings() {
    static const MirrorSettings settings{
        setting("VANTOR_LIST_URL", localMirrorListUrl()),
        setting("VANTOR_PACKAGE_URL", localMirrorPackageUrl()),
        setting("VANTOR_REFERER_URL", localMirrorRefererUrl()),
        setting("VANTOR_CA_FILE", ""),
    };
    return settings;
}
