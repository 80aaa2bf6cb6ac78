/*
 * Builds the file paths the tests use from directory macros set at build time, and widens UTF-8
 * text to one wchar_t per code point.
 */
#include "support/Paths.h"

#include <filesystem>

namespace vemora::test {

std::string MediaPath(const std::string& name) {
    return std::string(VEMORA_TEST_MEDIA_DIR) + "/" + name;
}

std::string SourcePath(const std::string& relative) {
    return std::string(VEMORA_SOURCE_DIR) + "/" + relative;
}

std::string ScratchDir(const std::string& name) {
    std::filesystem::path dir =
        std::filesystem::path(VEMORA_BINARY_DIR) / "tests" / "scratch" / name;
    // Leftovers of an earlier run must go before the folder is made again. Both calls throw when
    // the file system refuses.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::wstring Widen(const std::string& utf8) {
    std::wstring out;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        ++i;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        // Text that ends inside a sequence yields the bits read so far.
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

}  // namespace vemora::test
