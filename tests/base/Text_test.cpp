// The bound on what one subtitle draws: cut at character boundaries and
// before the break that would open one line too many.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/Text.h"

namespace vemora {
namespace {

std::string Repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += piece;
    }
    return out;
}

TEST(BoundedSubtitleText, CutsAtTheCharacterAndLineBounds) {
    const size_t chars = kMaxSubtitleTextChars;
    const size_t lines = kMaxSubtitleTextLines;
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        {"short", "Hello\nWorld", "Hello\nWorld"},
        {"empty", "", ""},
        {"exactly the characters", std::string(chars, 'a'), std::string(chars, 'a')},
        {"one character more", std::string(chars + 1, 'a'), std::string(chars, 'a')},
        // Three bytes a character: the cut falls between two of them.
        {"multibyte", Repeat("\xE4\xB8\xAD", chars + 5), Repeat("\xE4\xB8\xAD", chars)},
        {"four-byte characters", Repeat("\xF0\x9F\x98\x80", chars + 1),
         Repeat("\xF0\x9F\x98\x80", chars)},
        {"exactly the lines", Repeat("a\n", lines - 1) + "a", Repeat("a\n", lines - 1) + "a"},
        // The break that would open line 65 goes with what follows it.
        {"one line more", Repeat("a\n", lines) + "a", Repeat("a\n", lines - 1) + "a"},
        {"CR LF lines", Repeat("a\r\n", lines + 3), Repeat("a\r\n", lines - 1) + "a"},
        {"lone CR lines", Repeat("a\r", lines + 3), Repeat("a\r", lines - 1) + "a"},
        {"empty lines", std::string(lines + 10, '\n'), std::string(lines - 1, '\n')},
        // A stray continuation byte goes with the character before it.
        {"stray continuation", std::string(chars, 'a') + "\x80" + "b",
         std::string(chars, 'a') + "\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoundedSubtitleText(c.text), c.kept) << c.name;
    }
}

TEST(BoundedSubtitleText, TakesOtherBounds) {
    EXPECT_EQ(BoundedSubtitleText("abcdef", 3, 10), "abc");
    EXPECT_EQ(BoundedSubtitleText("a\nb\nc", 10, 2), "a\nb");
    EXPECT_EQ(BoundedSubtitleText("a\nb", 10, 1), "a");
}

}  // namespace
}  // namespace vemora
