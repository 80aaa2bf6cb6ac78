// Where the tests find the clips of tests/media/ and the source tree.
#pragma once

#include <string>

namespace vemora::test {

// Full path of a clip made by tests/media/make-media.sh.
std::string MediaPath(const std::string& name);

// Full path inside the source tree.
std::string SourcePath(const std::string& relative);

// A fresh, empty scratch folder for one test; removed by the next call with
// the same name.
std::string ScratchDir(const std::string& name);

// UTF-8 to wchar_t (UTF-32) for paths handed to the engine.
std::wstring Widen(const std::string& utf8);

}  // namespace vemora::test
