// The HTML-like markup that SubRip, SAMI and WebVTT text carries: tags and
// character entities, recognised the way real files write them.
//
// A tag is '<', an optional '/', a letter, then anything up to the next '>'
// ("<i>", "</font>", "<span style=...>", "<b >", "<i/>", "<c.yellow>"). The
// forms with white space after the '<' or the '/' ("< u>", "< /i>", "</ i>")
// count only as a bare name closed at once, so that "a < b > c" stays text. A '<' that does not
// open a tag ("I <3 you", "x < y") is text.
//
// An entity is '&' and a name or a number: every HTML named entity that
// subtitles use (the whole Latin-1 set, the dashes, quotes, ellipsis, bullet,
// euro, trade mark, arrows and card suits, the invisible marks of bidirectional
// text), decimal "&#233;" and hexadecimal "&#xE9;". The ';' may be left off
// after a number and after the common names (nbsp amp lt gt quot apos copy
// reg), which are also known in capitals ("&NBSP;"). Numbers 128-159 are read
// as the Windows-1252 characters they stand for in practice ("&#146;" is a
// right quote). Anything else is text as written.
//
// Pure functions over UTF-8; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemora {

// One tag found in a text.
struct MarkupTag {
    size_t length = 0;      // from the '<' to the '>' inclusive
    bool closing = false;   // "</...>"
    std::string_view name;  // the letters, digits, '-' and '_' after '<' and '/'
    std::string_view body;  // everything between the name and the '>'
};

// Reads the tag that starts at text[i]; false (tag untouched) when text[i]
// does not open one.
bool ReadTagAt(std::string_view text, size_t i, MarkupTag& tag);

// True when the tag's name is name (lower case), letters compared without case.
bool TagNameIs(const MarkupTag& tag, std::string_view name);

// Decodes the entity that starts at text[i] (a '&'): appends its UTF-8 text
// to out and returns the number of bytes it took, or returns 0 and appends
// nothing when text[i] does not start an entity.
size_t DecodeEntityAt(std::string_view text, size_t i, std::string& out);

// The text with every entity decoded.
std::string DecodeEntities(std::string_view text);

// The length of a SubStation Alpha override block "{\...}" at text[i], braces
// included; 0 when text[i] is not '{' followed by '\' or the block has no '}'
// ("{laughs}" is text).
size_t AssBlockLengthAt(std::string_view text, size_t i);

}  // namespace vemora
