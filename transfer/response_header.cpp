/*
 * Reads one header of the last response through curl_easy_header and parses it as a non-negative
 * whole number.
 */
#include "transfer/response_header.h"

int64_t responseHeaderNumber(CURL* handle, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return -1;
    const char* text = header->value;
    while (*text == ' ' || *text == '\t')
        ++text;
    int64_t value = 0;
    bool digits = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        digits = true;
        // Stops before value * 10 + 9 could pass INT64_MAX, and such a header reads as -1.
        if (value > (INT64_MAX - 9) / 10) return -1;
        value = value * 10 + (*text - '0');
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    return digits && *text == '\0' ? value : -1;
}
