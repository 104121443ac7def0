#include "settings/settings_json.h"

#include <exception>
#include <memory>

bool parseSettingsJson(std::string_view text, Json::Value* root, std::string* errors) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = true; // a commented-out last entry leaves one behind
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    try {
        // The non-throwing path, but jsoncpp still throws on nesting past its stack limit.
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), root, errors);
    } catch (const std::exception& error) {
        *errors = error.what();
        return false;
    }
}
