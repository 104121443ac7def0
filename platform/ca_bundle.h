// Certificate authorities for libcurl: the system's trusted roots as one PEM text with an extra
// CA file after them, for CURLOPT_CAINFO_BLOB (which replaces the store instead of adding to it,
// on OpenSSL and Schannel alike). Does not set up or check any connection.
// Threads: any; the text for a file is made once per process and then shared.
#pragma once

#include <memory>
#include <string>

// The system's roots (Linux: libcurl's CA bundle file; Windows: the "ROOT" certificate store)
// followed by the PEM file `extraCaFile`. Null when `extraCaFile` is empty or cannot be read: the
// caller then leaves libcurl's own default (the system's store alone).
std::shared_ptr<const std::string> trustedCaBundle(const std::string& extraCaFile);

// The system's roots alone, as PEM; empty when they cannot be read. Each platform has its own.
std::string systemCaBundlePem();
