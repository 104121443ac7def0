/*
 * Creates or reuses a throw-away TLS identity for the local mirror with OpenSSL: a self-signed CA
 * and a server certificate it signs, kept as three PEM files in one folder. ensureTestCertificates
 * takes an exclusive file lock on the folder and asks usable whether the files already there load,
 * match and are in date. Only when they are not does it build two RSA keys, make the CA and then
 * the server certificate with makeCert, and write each file through writePem. The smart-pointer
 * aliases free every OpenSSL object on each early return.
 */
#include "local_mirror/test_certs.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One deleter for all four OpenSSL types; each unique_ptr alias picks the overload that matches
// its pointer type.
struct Freer {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using CertPtr = std::unique_ptr<X509, Freer>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer>;
using BioPtr = std::unique_ptr<BIO, Freer>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer>;

// Takes the oldest error on the thread's OpenSSL queue and then clears the queue, so a later
// message never picks up a leftover error; with an empty queue only `what` comes back.
std::string sslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + (code ? std::string(": ") + text : std::string());
}

// Null when the file cannot be opened or holds no PEM certificate; the error queue is cleared
// because a missing file is an expected case, not an error to report later.
CertPtr readCert(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return cert;
}

// Same as readCert, for an unencrypted PEM private key.
KeyPtr readKey(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

// The three files make a usable identity: the server certificate is signed by the CA, matches the key and
// neither certificate has run out.
bool usable(const TestCertPaths& paths) {
    CertPtr ca = readCert(paths.caFile), server = readCert(paths.certFile);
    KeyPtr key = readKey(paths.keyFile);
    if (!ca || !server || !key) return false;
    EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
    // The server certificate's signature must verify with the CA's public key, its public key must
    // match server.key, neither certificate may have expired, and the server certificate must
    // already have started; the CA's own start date is not checked.
    const bool ok = caKey && X509_verify(server.get(), caKey) == 1 &&
                    X509_check_private_key(server.get(), key.get()) == 1 &&
                    X509_cmp_current_time(X509_get0_notAfter(ca.get())) > 0 &&
                    X509_cmp_current_time(X509_get0_notAfter(server.get())) > 0 &&
                    X509_cmp_current_time(X509_get0_notBefore(server.get())) < 0;
    ERR_clear_error();
    return ok;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// A certificate for `key` named `commonName`, signed by issuerKey (self-signed when issuer is null).
CertPtr makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days,
                 bool ca) {
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    // Eight random bytes with the top bit cleared, so the serial, read as a big-endian integer, is
    // never negative.
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const unsigned char organisation[] = "VantorMapsDownloader local mirror (test only)";
    // Version value 2 is X.509 v3, which extensions need; notBefore is set one day back (-86400
    // seconds) so a clock slightly behind still accepts it, and notAfter lies `days` days ahead,
    // e.g. 825 * 86400 seconds for the server. The issuer name is the issuer's subject, or the
    // certificate's own name when self-signed.
    if (!serialSet || X509_set_version(cert.get(), 2) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400) ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, organisation, -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
        return nullptr;
    // The subject key identifier goes in before the authority key identifier: for the self-signed
    // CA the signer is the certificate itself, so keyid:always reads the identifier just added.
    X509* signer = issuer ? issuer : cert.get();
    bool extensions = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
                      addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        extensions = extensions &&
                     addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                     addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        extensions =
            extensions && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
            addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
            addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
            addExtension(cert.get(), signer, NID_subject_alt_name,
                         "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1");
    }
    // Signing comes last, with SHA-256 and the issuer's key (the CA's own key for the CA), because
    // the signature covers every field and extension set above; X509_sign returns 0 on failure.
    if (!extensions || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
    return cert;
}

// Writes through a temporary name and renames, so a reader never sees half a file.
bool writePem(const std::string& path, X509* cert, EVP_PKEY* key, std::string& error) {
    // The process id in the temporary name keeps two processes writing the same file from sharing
    // one temporary; the private key file is created 0600, certificates 0644.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key ? 0600 : 0644);
    if (fd < 0) {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // From here fdopen owns the descriptor, so fclose closes it.
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        error = "cannot open " + temporary;
        return false;
    }
    // A null cert means the key is written, without encryption.
    const bool written = cert ? PEM_write_X509(file, cert) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose is checked because buffered write errors may only show when the stream is flushed at
    // close.
    const bool closed = std::fclose(file) == 0;
    // rename replaces the old file in one step; on any failure the temporary is removed and the
    // final file is left as it was.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = sslError("cannot write " + path);
        return false;
    }
    return true;
}

} // namespace

bool ensureTestCertificates(const std::string& folder, TestCertPaths& paths, std::string& error) {
    // An empty folder means the working directory; a folder that already exists (EEXIST) is
    // accepted.
    const std::string base = folder.empty() ? std::string(".") : folder;
    if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + base + ": " + std::strerror(errno);
        return false;
    }
    paths.caFile = base + "/ca.pem";
    paths.certFile = base + "/server.pem";
    paths.keyFile = base + "/server.key";

    // Several mirrors may start at once on one folder: the first makes the files, the others reuse them.
    const std::string lockPath = base + "/.lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock blocks until another mirror holding the lock releases it, so the usable check below
    // only sees whole files.
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        error = "cannot lock " + lockPath + ": " + std::strerror(errno);
        if (lockFd >= 0) ::close(lockFd);
        return false;
    }
    bool ok = usable(paths);
    if (!ok) {
        // Both keys are 2048-bit RSA; the CA (3650 days) signs itself with its own key, then the
        // server certificate (825 days) is signed with the CA's key. Each step runs only when the
        // one before gave a non-null result.
        KeyPtr caKey(EVP_RSA_gen(2048)), serverKey(EVP_RSA_gen(2048));
        CertPtr ca = caKey ? makeCert(caKey.get(), "Vantor Mirror Test CA", nullptr, caKey.get(), 3650, true)
                           : nullptr;
        CertPtr server = ca && serverKey
                             ? makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 825, false)
                             : nullptr;
        // Only generation failures take the OpenSSL message here; a failing writePem sets its own
        // `error` and stops the chain, so the files after it are not written.
        if (!server) error = sslError("cannot make the test certificates");
        ok = server && writePem(paths.keyFile, nullptr, serverKey.get(), error) &&
             writePem(paths.certFile, server.get(), nullptr, error) &&
             writePem(paths.caFile, ca.get(), nullptr, error);
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    // The lock is released on every path once taken; `ok` tells whether the three files are usable
    // now.
    return ok;
}
