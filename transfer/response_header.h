// A number from the headers of a finished libcurl transfer's final response: the rate-limit and
// Retry-After headers that list and package requests both read. Reads only; does not interpret
// the number (transfer/mirror_pace.h does).
// Threads: the thread that owns the easy handle.
#pragma once

#include <cstdint>

#include <curl/curl.h>

// The whole number header `name` holds in the final response (libcurl matches the name without
// regard to case: mirrors send X-Ratelimit-Remaining and X-RateLimit-Remaining alike): digits with
// optional spaces or tabs around them. -1 when the header is absent or holds anything else.
int64_t responseHeaderNumber(CURL* handle, const char* name);
