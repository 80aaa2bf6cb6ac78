// The extension gate: which media files the engine accepts at all, decided
// from the file name alone. Pure functions; any thread.
#pragma once

#include <string>

namespace vemora {

// The built-in media-extension list, as one text. Entries repeat, and one has a
// space before it; the test is a plain substring search over the whole text.
extern const wchar_t kMediaExtensionList[];

// The extension of the file name in path: the part after the last '.' of the
// name (the part after the last '/'), or the whole name when it has no '.'.
std::wstring MediaFileExtension(const std::wstring& path);

// True when the lower-cased extension of path occurs anywhere inside the
// media-extension list. An empty extension (a name ending in '.') is found.
bool IsSupportedMediaPath(const std::wstring& path);

}  // namespace vemora
