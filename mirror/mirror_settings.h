// Where the beatmap mirror lives: the list endpoint (HTTPS), the package endpoint (HTTP), the site
// named in the package requests' referer line, and an extra CA bundle for the list endpoint.
// Each is read from its environment variable, else the compile-time default, which points at
// the bundled local mirror's default addresses (mirror/local_mirror_ports.h).
// Threads: any (read-only after the first call).
#pragma once

#include <string>

struct MirrorSettings {
    std::string listUrl;    // VANTOR_LIST_URL: scheme, host and port, no trailing slash
    std::string packageUrl; // VANTOR_PACKAGE_URL
    std::string refererUrl; // VANTOR_REFERER_URL
    std::string caFile;     // VANTOR_CA_FILE: extra trusted CA for the list endpoint; may be empty
};

const MirrorSettings& mirrorSettings();
