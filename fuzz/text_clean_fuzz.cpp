// The text cleaners over arbitrary bytes: ExtractDialogueText, CleanAssText,
// StripSrtTags, CleanSmiText, CleanVttText and DecodeEntities on the bytes as
// they are, StripAssOverrides on their wide form. Every cleaner reads only the text it is given
// (each gets a buffer of exactly that size), and keeps well-formed UTF-8 well-formed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "demux/DialogueText.h"
#include "platform/CodePage.h"
#include "present/SubtitleRender.h"
#include "subtitle/FormatAssStream.h"
#include "subtitle/FormatSmiStream.h"
#include "subtitle/FormatSrtStream.h"
#include "subtitle/FormatVttStream.h"
#include "subtitle/MarkupText.h"

using vemora::fuzz::IsCleanUtf8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libFuzzer's buffer has exactly size bytes: a read past it is reported.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool cleanInput =
        bytes.find('\0') == std::string_view::npos && vemora::SanitizeUtf8(bytes) == bytes;

    // The dialogue text is a tail of the event line.
    const std::string_view dialogue = vemora::ExtractDialogueText(bytes);
    VEMORA_FUZZ_CHECK(dialogue.empty() ||
                      (dialogue.data() >= bytes.data() &&
                       dialogue.data() + dialogue.size() == bytes.data() + bytes.size()));

    const std::string ass = vemora::CleanAssText(bytes);
    const std::string srt = vemora::StripSrtTags(bytes);
    const std::string smi = vemora::CleanSmiText(bytes);
    const std::string vtt = vemora::CleanVttText(bytes);
    const std::string decoded = vemora::DecodeEntities(bytes);
    VEMORA_FUZZ_CHECK(srt.find('\r') == std::string::npos);
    if (cleanInput) {
        VEMORA_FUZZ_CHECK(IsCleanUtf8(ass));
        VEMORA_FUZZ_CHECK(IsCleanUtf8(srt));
        VEMORA_FUZZ_CHECK(IsCleanUtf8(smi));
        VEMORA_FUZZ_CHECK(IsCleanUtf8(vtt));
        VEMORA_FUZZ_CHECK(IsCleanUtf8(decoded));
    }

    // The wide form in a heap block of exactly its length, with no terminator.
    const std::wstring wide = vemora::Utf8ToWide(bytes);
    const auto length = static_cast<int32_t>(wide.size());
    const auto block = std::make_unique<wchar_t[]>(wide.size() + (wide.empty() ? 1 : 0));
    std::copy(wide.begin(), wide.end(), block.get());
    const std::wstring stripped = vemora::StripAssOverrides(block.get(), length);
    VEMORA_FUZZ_CHECK(stripped.size() <= wide.size());
    // A shorter length reads only that many characters; a negative one none.
    const int32_t shorter = length / 2;
    VEMORA_FUZZ_CHECK(vemora::StripAssOverrides(block.get(), shorter).size() <=
                      static_cast<size_t>(shorter));
    VEMORA_FUZZ_CHECK(vemora::StripAssOverrides(block.get(), -1 - length).empty());
    return 0;
}
