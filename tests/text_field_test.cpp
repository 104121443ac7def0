/*
 * Tests the text field helpers. typeCharacter takes letters, digits, space, '-', '_', '[' and ']'
 * and refuses other code points. eraseLastCharacter reports false on empty text. pasteText keeps
 * only the first line's allowed characters and returns how many it added.
 */
#include "ui/text_field.h"

#include <gtest/gtest.h>

TEST(TextField, TypingBackspaceAndTheLimit) {
    TextFieldText field;
    EXPECT_FALSE(eraseLastCharacter(&field)) << "Backspace at empty";
    for (const char c : std::string("Ab9 -_[]"))
        EXPECT_TRUE(typeCharacter(&field, static_cast<unsigned char>(c))) << c;
    // Punctuation outside the allowed set, control characters, accented, CJK and emoji code
    // points, and zero are all refused without changing the text.
    const uint32_t refused[] = {'!', '.', '/', '\t', '\n', 0xE9, 0x4E2D, 0x1F600, 0};
    for (const uint32_t c : refused)
        EXPECT_FALSE(typeCharacter(&field, c)) << c;
    EXPECT_EQ(field.text, "Ab9 -_[]");
    EXPECT_TRUE(eraseLastCharacter(&field));
    EXPECT_EQ(field.text, "Ab9 -_[");

    field.text.clear();
    for (int i = 0; i < 40; ++i)
        typeCharacter(&field, 'a' + i % 26);
    // Typing past the limit is ignored, so 40 letters leave the first 32.
    EXPECT_EQ(field.text.size(), textFieldMostCharacters);
    EXPECT_EQ(field.text, "abcdefghijklmnopqrstuvwxyzabcdef");
}

TEST(TextField, PasteTakesTheFirstLineAndItsAllowedCharacters) {
    const struct {
        const char* before;
        const char* clipboard;
        const char* after;
        size_t added;
    } cases[] = {
        {"", "Pepper Mint\nsecond line", "Pepper Mint", 11},
        {"", "CRLF\r\nnext", "CRLF", 4},
        {"x", "na\xc3\xafve [mapper]!", "xnave [mapper]", 13},
        {"", "\nonly later lines", "", 0},
        {"0123456789012345678901234567890", "abc", "0123456789012345678901234567890a", 1},
    };
    // In the third case the two bytes of "ï" and the "!" are dropped, so 13 characters are added.
    // The last case starts one short of the limit, so only "a" fits.
    for (const auto& c : cases) {
        TextFieldText field{c.before};
        EXPECT_EQ(pasteText(&field, c.clipboard), c.added) << c.clipboard;
        EXPECT_EQ(field.text, c.after) << c.clipboard;
    }
}
