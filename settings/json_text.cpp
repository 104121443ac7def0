/*
 * Wraps jsoncpp's reader so that any failure, a thrown one included, comes back as false with
 * jsoncpp's message. Each caller picks its strictness through JsonTextRules.
 */
#include "settings/json_text.h"

#include <exception>
#include <memory>

bool parseJsonText(std::string_view text, Json::Value* root, const JsonTextRules& rules,
                   std::string* errors) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = rules.comments;
    builder["allowTrailingCommas"] = rules.trailingCommas;
    builder["collectComments"] = false;
    // Without failIfExtra, whatever follows the first document is ignored.
    builder["failIfExtra"] = !rules.textAfter;
    std::string messages;
    bool parsed = false;
    try {
        // The non-throwing path, but jsoncpp still throws on nesting past its stack limit.
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), root, &messages);
    } catch (const std::exception& error) {
        messages = error.what();
        parsed = false;
    }
    if (errors) *errors = messages;
    return parsed;
}
