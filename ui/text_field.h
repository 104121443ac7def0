// The one-line text field: a Label that shows what is typed followed by a caret, fed by GLFW's
// character callback. Only the characters a game user name may hold are taken (ASCII letters,
// digits, space, '-', '_', '[', ']'), at most textFieldMostCharacters of them; Backspace deletes
// the last one, Enter confirms, Ctrl+V pastes the clipboard's first line. One field at a time.
// Does not decide what the text means: the page that opens the field gets it on Enter.
// Threads: main only (the GLFW callbacks in ui/input.cpp, WidgetCallbacks); the editing functions
// on TextFieldText are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t textFieldMostCharacters = 32;

// What a field holds, and the editing rules, apart from any widget.
struct TextFieldText {
    std::string text; // ASCII only, by the rules below
};

bool isUserNameCharacter(uint32_t codePoint);
// Adds the character when it is allowed and there is room; false when it was ignored.
bool typeCharacter(TextFieldText* field, uint32_t codePoint);
// Removes the last character; false when there was none.
bool eraseLastCharacter(TextFieldText* field);
// Adds the allowed characters of the first line of `utf8` (up to the first CR or LF) while there is
// room; the others are skipped. Returns how many were added.
size_t pasteText(TextFieldText* field, std::string_view utf8);

// Called with the text when Enter is pressed on a field that is not empty.
using TextFieldConfirm = void (*)(const std::string& text);

// Shows an empty field (a Label at x, y) and sends it the keyboard until it is closed. A field
// already open is closed first.
void openTextField(int32_t x, int32_t y, int32_t fontHeight, TextFieldConfirm onConfirm);
// Removes the field's Label; keys go nowhere again. Nothing when no field is open.
void closeTextField();
bool textFieldOpen();
// The text of the open field ("" when none).
std::string textFieldText();

// From the GLFW callbacks: a character typed, and the keys the field uses. `clipboard` is what
// Ctrl+V pastes (read by the caller from GLFW, may be null). True when the field took the key.
bool textFieldCharacter(uint32_t codePoint);
bool textFieldKey(int key, int mods, const char* clipboard);
