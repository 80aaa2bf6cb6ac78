#include "demux/DialogueText.h"

#include <cstddef>

namespace vemora {

namespace {

constexpr std::string_view kScriptLinePrefix = "Dialogue:";
// Fields before the text: Layer, Start, End, Style, Name, three margins, Effect.
constexpr int kScriptLineFieldsBeforeText = 9;
// ReadOrder, Layer, Style, Name, three margins, Effect.
constexpr int kEventFieldsBeforeText = 8;

}  // namespace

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
