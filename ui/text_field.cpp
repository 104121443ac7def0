#include "ui/text_field.h"

#include "ui/ui_context.h"

#include <mutex>

#include "ui/gl.h" // IWYU pragma: keep (GLEW before GLFW)
#include <GLFW/glfw3.h>

namespace {

struct OpenField {
    WidgetId labelId = 0;
    TextFieldText content;
    TextFieldConfirm onConfirm = nullptr;
};

OpenField field;
// What the Label shows: the text and the caret. Room for the most characters, the caret and NUL.
char16_t shownText[textFieldMostCharacters + 2] = {};

// Copies the text and the caret into the Label's buffer under uiLock.
void showText() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    size_t at = 0;
    for (const char c : field.content.text)
        shownText[at++] = static_cast<char16_t>(static_cast<unsigned char>(c));
    shownText[at++] = u'|';
    shownText[at] = 0;
}

} // namespace

bool isUserNameCharacter(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '[' || c == ']';
}

bool typeCharacter(TextFieldText* text, uint32_t codePoint) {
    if (!isUserNameCharacter(codePoint) || text->text.size() >= textFieldMostCharacters) return false;
    text->text.push_back(static_cast<char>(codePoint));
    return true;
}

bool eraseLastCharacter(TextFieldText* text) {
    if (text->text.empty()) return false;
    text->text.pop_back();
    return true;
}

size_t pasteText(TextFieldText* text, std::string_view utf8) {
    const size_t lineEnd = utf8.find_first_of("\r\n");
    if (lineEnd != std::string_view::npos) utf8 = utf8.substr(0, lineEnd);
    // Every allowed character is one byte, so any byte of a longer UTF-8 sequence is skipped.
    size_t added = 0;
    for (const char c : utf8)
        if (typeCharacter(text, static_cast<unsigned char>(c))) ++added;
    return added;
}

void openTextField(int32_t x, int32_t y, int32_t fontHeight, TextFieldConfirm onConfirm) {
    closeTextField();
    field.content.text.clear();
    field.onConfirm = onConfirm;
    showText();
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    field.labelId = addLabel(x, y, fontHeight, shownText);
}

void closeTextField() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    if (field.labelId != 0) removeLabel(field.labelId);
    field = OpenField();
}

bool textFieldOpen() {
    return field.labelId != 0;
}

std::string textFieldText() {
    return field.content.text;
}

bool textFieldCharacter(uint32_t codePoint) {
    if (!textFieldOpen()) return false;
    if (typeCharacter(&field.content, codePoint)) showText();
    return true;
}

bool textFieldKey(int key, int mods, const char* clipboard) {
    if (!textFieldOpen()) return false;
    if (key == GLFW_KEY_BACKSPACE) {
        if (eraseLastCharacter(&field.content)) showText();
        return true;
    }
    if (key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL)) {
        if (clipboard && pasteText(&field.content, clipboard) > 0) showText();
        return true;
    }
    if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) {
        // The callback may close this field and open pages: it gets a copy, and no lock is held.
        const TextFieldConfirm confirm = field.onConfirm;
        const std::string text = field.content.text;
        if (!text.empty() && confirm) confirm(text);
        return true;
    }
    return false;
}
