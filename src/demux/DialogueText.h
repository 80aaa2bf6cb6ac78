// Finding the dialogue text in the event line that FFmpeg's subtitle decoders
// give each text rect. Pure functions; safe on any thread.
#pragma once

#include <string_view>

namespace vemora {

// The text field of an ASS event line: everything after the comma that ends
// the last field before it. Two layouts are recognised:
//   "Dialogue: Layer,Start,End,Style,Name,MarginL,MarginR,MarginV,Effect,Text"
//     (a script line; the text follows the ninth comma), and
//   "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"
//     (what FFmpeg's decoders and Matroska tracks carry; the text follows the
//     eighth comma).
// The fields are found by counting commas, so margins of any width, names and
// effects of any content and commas inside the text all work. A line with
// fewer commas than its layout has fields before the text has no text field:
// the result is empty, and nothing is drawn for it.
// The result points into `line`.
std::string_view ExtractDialogueText(std::string_view line);

// The alignment an event's text asks for with an override, as a number-pad
// position (1 to 3 bottom, 4 to 6 middle, 7 to 9 top, left to right), or 0
// when it names none. "\an<1-9>" gives its digit; the older "\a<n>" gives
// 1 to 3 for n 1 to 3, 7 to 9 for n 5 to 7 and 4 to 6 for n 9 to 11. Only
// override blocks ("{...}") are looked at, and the first alignment found
// wins, as a renderer of these scripts takes it. Other tags that begin with
// a ("\alpha", "\a&H...") are not alignments.
int AssAlignmentOf(std::string_view text);

}  // namespace vemora
