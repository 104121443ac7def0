// Reading a JSON text into a document without an exception escaping: the one place the settings,
// the state file and the site's API answers are parsed, each with its own strictness. Parses
// only; what the keys mean is each reader's.
// Threads: any (pure function).
#pragma once

#include <string>
#include <string_view>

#include <json/json.h>

// What a text may hold beside the document.
struct JsonTextRules {
    bool comments = false;      // // and /* */ comments
    bool trailingCommas = true; // a comma after the last entry
    bool textAfter = false;     // anything after the document (an API answer's tail)
};

// The settings file and VANTOR_FILTER: comments and trailing commas, nothing after the document.
constexpr JsonTextRules settingsJsonRules{true, true, false};

// A server's answer (the site's API, its token), as jsoncpp reads by default: comments, trailing
// commas, and whatever follows the document.
constexpr JsonTextRules answerJsonRules{true, true, true};

// True with the document in `root` when `text` is JSON under `rules`; else false, with jsoncpp's
// message (possibly several lines) in `errors` when it is not null. jsoncpp throws on nesting
// past its stack limit: that too is a false.
bool parseJsonText(std::string_view text, Json::Value* root, const JsonTextRules& rules,
                   std::string* errors = nullptr);
