// The JSON reading the settings share: the settings file and the filter's text in VANTOR_FILTER
// are read alike, comments and trailing commas allowed and nothing after the document. Parses
// only; what the keys mean is each reader's.
// Threads: any (pure function).
#pragma once

#include <string>
#include <string_view>

#include <json/json.h>

// True with the document in `root` when `text` is JSON as above; else false with jsoncpp's
// message (possibly several lines) in `errors`. Never throws: jsoncpp's throw on nesting past
// its stack limit is a false with its message.
bool parseSettingsJson(std::string_view text, Json::Value* root, std::string* errors);
