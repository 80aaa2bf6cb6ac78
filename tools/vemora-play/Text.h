// Text helpers of the player: UTF-8 and wchar_t (UTF-32 on Linux), JSON
// string escaping. Plain functions without state; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace vplay {

// UTF-8 to wide characters; an invalid sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);

// Wide characters to UTF-8; a value that is not a Unicode scalar becomes U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// The text as a JSON string literal, quotes included.
std::string JsonString(std::string_view utf8);

// The last component of a path ("dir/clip.mp4" -> "clip.mp4").
std::string BaseName(const std::string& path);

}  // namespace vplay
