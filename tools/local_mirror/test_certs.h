// The local mirror's TLS identity: a throw-away test CA and a server certificate it signs for 127.0.0.1 and
// localhost, made with OpenSSL and kept in a folder so that clients can trust the CA across runs. Never
// meant for anything but loopback tests.
// Threads: call once at start-up (it locks the folder against other mirrors doing the same).
#pragma once

#include <string>

struct TestCertPaths {
    std::string caFile;   // ca.pem: the CA certificate, for clients to trust
    std::string certFile; // server.pem
    std::string keyFile;  // server.key (mode 0600)
};

// Reuses the three files in `folder` when they are present, valid now and belong together; otherwise makes
// new ones. Creates the folder when needed. False with a message on failure.
bool ensureTestCertificates(const std::string& folder, TestCertPaths& paths, std::string& error);
