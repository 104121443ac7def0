/*
 * Reads the CA file that libcurl reports as its default; empty when libcurl names none.
 */
#include "platform/ca_bundle.h"

#include <curl/curl.h>

#include "platform/fs.h"

std::string systemCaBundlePem() {
    std::string pem;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo) readWholeFile(info->cainfo, &pem);
    return pem;
}
