#include "demux/DialogueText.h"

#include <cstddef>

namespace vemora {

namespace {

constexpr std::string_view kScriptLinePrefix = "Dialogue:";
// Fields before the text: Layer, Start, End, Style, Name, three margins, Effect.
constexpr int kScriptLineFieldsBeforeText = 9;
// ReadOrder, Layer, Style, Name, three margins, Effect.
constexpr int kEventFieldsBeforeText = 8;

// The legacy alignment "\a<n>": bottom 1-3, top 5-7, middle 9-11.
constexpr int kLegacyTopOffset = 4;
constexpr int kLegacyMiddleOffset = 8;
constexpr int kNumpadRow = 3;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The alignment named by the tag that starts just after a backslash at
// `tag` inside an override block, or 0.
int AlignmentTag(std::string_view block, size_t tag) {
    if (tag >= block.size() || block[tag] != 'a') {
        return 0;
    }
    if (tag + 1 < block.size() && block[tag + 1] == 'n') {
        const size_t digit = tag + 2;
        if (digit < block.size() && block[digit] >= '1' && block[digit] <= '9') {
            return block[digit] - '0';
        }
        return 0;
    }
    int n = 0;
    size_t i = tag + 1;
    for (; i < block.size() && i < tag + 3 && IsDigit(block[i]); ++i) {
        n = n * 10 + (block[i] - '0');
    }
    if (i == tag + 1) {
        return 0;  // not followed by a number: \alpha, \a&H..&
    }
    if (n >= 1 && n <= kNumpadRow) {
        return n;
    }
    if (n >= 1 + kLegacyTopOffset && n <= kNumpadRow + kLegacyTopOffset) {
        return n - kLegacyTopOffset + 2 * kNumpadRow;
    }
    if (n >= 1 + kLegacyMiddleOffset && n <= kNumpadRow + kLegacyMiddleOffset) {
        return n - kLegacyMiddleOffset + kNumpadRow;
    }
    return 0;
}

}  // namespace

int AssAlignmentOf(std::string_view text) {
    size_t open = text.find('{');
    while (open != std::string_view::npos) {
        const size_t close = text.find('}', open + 1);
        const std::string_view block = text.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        for (size_t slash = block.find('\\'); slash != std::string_view::npos;
             slash = block.find('\\', slash + 1)) {
            if (const int alignment = AlignmentTag(block, slash + 1); alignment != 0) {
                return alignment;
            }
        }
        if (close == std::string_view::npos) {
            break;
        }
        open = text.find('{', close + 1);
    }
    return 0;
}

std::string_view ExtractDialogueText(std::string_view line) {
    const bool scriptLine = line.substr(0, kScriptLinePrefix.size()) == kScriptLinePrefix;
    int commas = scriptLine ? kScriptLineFieldsBeforeText : kEventFieldsBeforeText;
    size_t position = 0;
    while (commas > 0) {
        size_t comma = line.find(',', position);
        if (comma == std::string_view::npos) {
            return line.substr(line.size());
        }
        position = comma + 1;
        --commas;
    }
    return line.substr(position);
}

}  // namespace vemora
