// The bundled local mirror's default ports, kept in the one place both sides read: the mirror listens on
// them when started without port options, and the client's settings point at them by default. Only the
// numbers and the URLs made from them; nothing here opens, checks or reserves a port.
// Threads: any (constants and pure functions).
#pragma once

#include <string>

constexpr int localMirrorListPort = 18443;    // the beatmap list, over HTTPS
constexpr int localMirrorPackagePort = 18080; // the packages, over plain HTTP
constexpr int localMirrorRedirectPort = 0;    // the second package port, a redirect target; 0: a free one

inline std::string localMirrorListUrl() {
    return "https://127.0.0.1:" + std::to_string(localMirrorListPort);
}

inline std::string localMirrorPackageUrl() {
    return "http://127.0.0.1:" + std::to_string(localMirrorPackagePort);
}

// The site the package requests name in their referer line: the list endpoint's.
inline std::string localMirrorRefererUrl() {
    return localMirrorListUrl();
}
