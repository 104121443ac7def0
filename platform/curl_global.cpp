#include "platform/curl_global.h"

#include <curl/curl.h>

bool curlGlobalReady() {
    // A function-local static is initialised once, and other callers wait until it is done.
    static const bool ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return ready;
}
