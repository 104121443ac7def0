/*
 * Builds a PEM bundle from the system ROOT store by base64-encoding each certificate with
 * BEGIN/END header lines. A store that cannot be opened yields an empty string.
 */
#include "platform/ca_bundle.h"

#include <windows.h>

#include <wincrypt.h>

std::string systemCaBundlePem() {
    std::string pem;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return pem;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
         cert = CertEnumCertificatesInStore(store, cert)) {
        const DWORD flags = CRYPT_STRING_BASE64HEADER;
        DWORD size = 0;
        // The first call only asks for the size; a certificate that cannot be encoded is skipped.
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, nullptr, &size) ||
            size == 0)
            continue;
        std::string one(size, '\0');
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, &one[0], &size)) continue;
        one.resize(size); // without the terminating NUL
        pem += one;
    }
    CertCloseStore(store, 0);
    return pem;
}
