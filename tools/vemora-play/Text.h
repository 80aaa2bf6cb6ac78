// Text helpers of the player: file names (bytes) and wchar_t (UTF-32 on
// Linux), UTF-8, JSON string escaping. Plain functions without state; safe on
// any thread.
//
// The player keeps every file name as the bytes it was given (argv), opens
// its own files by those bytes, and hands the engine their wide form as
// vemora.h asks: UTF-8 decoded, and each byte that is not part of well-formed
// UTF-8 as U+DC00 + byte. Whatever it shows or writes as text (messages, the
// window's title, the events file, --info) is well-formed UTF-8, with U+FFFD
// for such a byte.
#pragma once

#include <string>
#include <string_view>

namespace vplay {

// The engine's wide form of a file name: well-formed UTF-8 decoded, every
// other byte as U+DC00 + byte (U+DC80..U+DCFF).
std::wstring FileNameToWide(std::string_view bytes);

// Wide characters to UTF-8; a value that is not a Unicode scalar (the
// U+DC80..U+DCFF of a file name among them) becomes U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Bytes as text to show: well-formed UTF-8 kept, every other byte U+FFFD.
std::string ShownText(std::string_view bytes);

// The text as a JSON string literal, quotes included; a byte that is not
// part of well-formed UTF-8 is written as U+FFFD, so the literal always is.
std::string JsonString(std::string_view text);

// The last component of a path ("dir/clip.mp4" -> "clip.mp4").
std::string BaseName(const std::string& path);

}  // namespace vplay
