// What every package request shares with the others: one libcurl share of connections, TLS
// sessions and DNS answers for the whole process (so a mirror costs a handshake per connection,
// not per set), the program's agent string, and the settings' extra CA for HTTPS mirrors.
// Does not make requests or set a request's own options (URL, callbacks, time-outs).
// Threads: any; the share's locks are taken by libcurl inside each transfer, for a few
// operations on its caches.
#pragma once

#include <string>

// Puts the shared options on libcurl easy handle `easy` (a CURL*; libcurl's type stays out of this
// header): the process's share, "User-Agent: VantorMapsDownloader/<version>", certificate checks
// on, and for an https:// `url` the system's roots with `extraCaFile` (may be empty) trusted
// besides. False when a libcurl call refused (the handle is then not fit for the request).
bool applySharedOptions(void* easy, const std::string& url, const std::string& extraCaFile);

// True once the process's share exists (made at the first applySharedOptions); it is kept until
// the process ends, as the handles using it may run until then.
bool connectionShareReady();
