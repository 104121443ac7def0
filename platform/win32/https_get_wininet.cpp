// The Windows internet API (WinINet) does the whole request: proxy-free session, no agent string,
// the URL opened with the no-cache pragma in binary mode, and the system's certificate store.
#include "platform/https_get.h"

#include <windows.h>
#include <wininet.h>

#include <new>
#include <string>

#include "platform/user_agent.h"
#include "platform/utf.h"

struct HttpsResponse {
    HINTERNET session = nullptr;
    HINTERNET request = nullptr;
    uint32_t contentLength = 0;
};

namespace {

void closeHandles(HttpsResponse* response) {
    if (response->request) InternetCloseHandle(response->request);
    if (response->session) InternetCloseHandle(response->session);
    response->request = nullptr;
    response->session = nullptr;
}

void setTimeout(HINTERNET handle, DWORD option, int32_t milliseconds) {
    DWORD value = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    InternetSetOptionW(handle, option, &value, sizeof value);
}

} // namespace

HttpsResponse* httpsOpen(const char* url, const HttpsLimits& limits) {
    // The URL is plain ASCII of at most 255 characters; a longer one would be cut and name
    // another page, so it is refused instead.
    const std::u16string units = utf8ToUtf16(url);
    if (units.size() > 255) return nullptr;
    wchar_t wideUrl[256];
    for (size_t i = 0; i < units.size(); ++i)
        wideUrl[i] = static_cast<wchar_t>(units[i]);
    wideUrl[units.size()] = L'\0';

    auto* response = new (std::nothrow) HttpsResponse();
    if (!response) return nullptr;
    const std::u16string agentUnits = utf8ToUtf16(programUserAgent());
    const std::wstring agent(agentUnits.begin(), agentUnits.end());
    response->session = InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (!response->session) {
        delete response;
        return nullptr;
    }
    // A dead server must not hold the job for ever: connecting, sending and each read wait at
    // most this long (a read that times out ends the body).
    setTimeout(response->session, INTERNET_OPTION_CONNECT_TIMEOUT, limits.connectTimeoutMs);
    setTimeout(response->session, INTERNET_OPTION_SEND_TIMEOUT, limits.lowSpeedSeconds * 1000);
    setTimeout(response->session, INTERNET_OPTION_RECEIVE_TIMEOUT, limits.lowSpeedSeconds * 1000);
    setTimeout(response->session, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, limits.lowSpeedSeconds * 1000);

    // RELOAD and NO_CACHE_WRITE keep WinINet's own URL cache out of it: a page asked for again
    // after a bad answer must come from the mirror, not from a stored copy.
    const DWORD flags = INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_TRANSFER_BINARY | INTERNET_FLAG_RELOAD |
                        INTERNET_FLAG_NO_CACHE_WRITE;
    response->request = InternetOpenUrlW(response->session, wideUrl, nullptr, 0, flags, 0);
    if (!response->request) {
        closeHandles(response);
        delete response;
        return nullptr;
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoW(response->request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                        nullptr) ||
        status != 200) {
        closeHandles(response);
        delete response;
        return nullptr;
    }

    DWORD length = 0;
    size = sizeof length;
    if (!HttpQueryInfoW(response->request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size,
                        nullptr))
        length = 0;
    response->contentLength = length;
    return response;
}

uint32_t httpsContentLength(HttpsResponse* response) {
    return response->contentLength;
}

size_t httpsRead(HttpsResponse* response, char* buffer, size_t room) {
    if (room == 0) return 0;
    const DWORD asked = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!InternetReadFile(response->request, buffer, asked, &got)) return 0;
    return got;
}

void httpsClose(HttpsResponse* response) {
    if (!response) return;
    closeHandles(response);
    delete response;
}
