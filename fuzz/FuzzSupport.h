// What the fuzz targets share: a scratch file per process for the inputs that
// the engine reads from disk, a check that turns a broken promise into a crash
// libFuzzer reports, and the code page an input picks for its 8-bit text.
//
// Each target is its own process and runs its inputs one after another on
// one thread, so nothing here takes a lock.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CodePage.h"

namespace vemora::fuzz {

// Aborts with the broken condition when a promise of the engine does not hold;
// libFuzzer keeps the input as a crash.
#define VEMORA_FUZZ_CHECK(condition)                                                           \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A folder of this process's own under the system's temporary folder, made on
// first use and removed when the process exits normally.
class ScratchFolderOwner {
public:
    ScratchFolderOwner() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vemora-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~ScratchFolderOwner() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolderOwner(const ScratchFolderOwner&) = delete;
    ScratchFolderOwner& operator=(const ScratchFolderOwner&) = delete;

    std::string path;
};

inline const std::string& ScratchFolder() {
    static const ScratchFolderOwner owner;
    return owner.path;
}

// Writes the bytes to name inside the scratch folder, replacing what the last
// input left there, and returns the full path as wide text for the engine (a
// byte of TMPDIR's name that is not UTF-8 carried as U+DC00 + byte).
inline std::wstring WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    VEMORA_FUZZ_CHECK(out.good());
    return FileNameToWide(path);
}

// The legacy code page for an input's 8-bit lines, picked by its last byte so
// that the fuzzer reaches every decoder (the byte stays part of the text).
inline int PickLegacyCodePage(const uint8_t* data, size_t size) {
    static constexpr int kCodePages[] = {
        kCodePageSimplifiedChinese,
        kCodePageTraditionalChinese,
        kCodePageJapanese,
        kCodePageKorean,
        kCodePageThai,
        kCodePageCyrillic,
        kCodePageWestern,
        kCodePageCentralEuropean,
        kCodePageGreek,
        kCodePageTurkish,
        kCodePageHebrew,
        kCodePageArabic,
        kCodePageBaltic,
        kCodePageVietnamese,
    };
    constexpr size_t kCount = sizeof(kCodePages) / sizeof(kCodePages[0]);
    return size == 0 ? kCodePages[0] : kCodePages[data[size - 1] % kCount];
}

// True when text is well-formed UTF-8 with no NUL: what every line and entry
// the subtitle reader hands on must be.
inline bool IsCleanUtf8(const std::string& text) {
    return text.find('\0') == std::string::npos && SanitizeUtf8(text) == text;
}

}  // namespace vemora::fuzz
