// One list request's URL at one list source: a plain base gets "/ppy/<call>", a template gets
// {call} and the API key ({key}, percent-encoded) filled in; and the key hidden again ("***") in
// any text that is to be printed. Builds text only: no request.
// Threads: any (pure functions; keyHidden reads the settings, taken once).
#pragma once

#include <string>
#include <string_view>

#include "settings/url_template.h"

// RFC 3986: letters, digits and "-._~" as they are, every other byte as %XX (upper-case hex).
std::string urlEncoded(std::string_view text);

// The URL of `call` (the call's name with its query, e.g. "get_beatmaps?since=2021-01-01&m=0") at
// `source`. A template's own query and the call's become one: the first '?' starts it and any later
// one becomes '&' ("https://osu.example/api/{call}&k={key}" and "...{call}?k={key}" both give
// ".../get_beatmaps?since=...&m=0&k=<key>"); with no '?' at all, the first '&' after the path
// starts the query.
std::string listCallUrl(const MirrorUrl& source, std::string_view call, std::string_view apiKey);

// `text` with every appearance of `apiKey` (as it is, and percent-encoded in either case of hex)
// replaced by "***"; `text` as it is when the key is empty.
std::string hideKey(std::string_view text, std::string_view apiKey);

// hideKey with the settings' API key: for every line that may hold a list or package URL.
std::string keyHidden(std::string_view text);
