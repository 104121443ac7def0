/*
 * Builds one libcurl share handle for the whole process on first use, and puts it on each easy
 * handle given to applySharedOptions, together with the user agent, certificate checks and, for
 * HTTPS URLs, a CA bundle. makeShare installs the lock callbacks before it names the kinds of data
 * to share. processShare keeps the result in a function-local static, so the share is made at most
 * once even when threads race, and a failed make stays null for the rest of the process.
 */
#include "transfer/curl_share.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/ca_bundle.h"
#include "platform/curl_global.h"
#include "platform/user_agent.h"

namespace {

// One mutex for each kind of data libcurl may lock; libcurl holds them only around its own cache
// look-ups, never across I/O.
std::mutex shareLocks[CURL_LOCK_DATA_LAST];

// libcurl passes the kind of cached data it is about to touch; the range check keeps an unexpected
// value from indexing past the array, and shared and exclusive access take the same mutex.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) shareLocks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) shareLocks[data].unlock();
}

// The lock and unlock callbacks are set before any data kind is shared. If any setopt is refused,
// the half-made share is freed and null is returned, and applySharedOptions then runs the handle
// without a share.
CURLSH* makeShare() {
    if (!curlGlobalReady()) return nullptr;
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    const bool made = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
    if (!made) {
        curl_share_cleanup(share);
        return nullptr;
    }
    return share;
}

// Never cleaned up: a transfer thread may still hold a handle that uses it when the process ends.
CURLSH* processShare() {
    // A static local's initializer runs once even when threads call at the same time, so two
    // transfers cannot make two shares; a null from makeShare is kept too and never retried.
    static CURLSH* const share = makeShare();
    return share;
}

bool isHttps(const std::string& url) {
    static const char prefix[] = "https://";
    if (url.size() < sizeof prefix - 1) return false;
    for (size_t i = 0; i + 1 < sizeof prefix; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

bool applySharedOptions(void* easyHandle, const std::string& url, const std::string& extraCaFile) {
    CURL* easy = static_cast<CURL*>(easyHandle);
    if (!easy) return false;
    bool applied = curl_easy_setopt(easy, CURLOPT_USERAGENT, programUserAgent()) == CURLE_OK &&
                   curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                   curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Without the share each handle keeps its own connections: slower, still correct.
    if (CURLSH* share = processShare())
        applied = applied && curl_easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK;
    // Reached only when the earlier options took. The CA blob is set only when trustedCaBundle
    // gives a bundle; otherwise the handle keeps libcurl's own CA setting.
    if (applied && isHttps(url)) {
        if (const std::shared_ptr<const std::string> bundle = trustedCaBundle(extraCaFile)) {
            // CURL_BLOB_COPY makes libcurl copy the bytes, so the shared bundle may be released
            // after this call; the const_cast is needed only because curl_blob's data member is
            // not const.
            curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_COPY};
            applied = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
        }
    }
    return applied;
}

bool connectionShareReady() {
    return processShare() != nullptr;
}
