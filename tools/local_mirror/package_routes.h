// The local mirror's package endpoints: the built-in path, the URL templates of --package-path (served or
// redirected to the storage address), the fault-free /d/ path, and the rate limit ahead of them all. The
// list calls are elsewhere.
// Threads: main only, before the server starts.
#pragma once

#include "local_mirror/mirror_state.h"

#include <httplib.h>

enum class PackageServer {
    Plain, // the package port: every package path, with faults
    Tls,   // the same over HTTPS (--https-packages)
    Alt,   // the second package port: /d/ (a redirect fault's target) and /storage/ (--package-redirect's)
};

void addPackageRoutes(httplib::Server& server, Mirror& mirror, PackageServer kind);
