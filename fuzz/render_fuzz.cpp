// The subtitle text renderer as the engine drives it, over long texts. The
// first bytes of an input pick the picture width, the font height, the entry
// point (an external file's text, or embedded text that is cleaned first) and
// how often the rest repeats; the rest, repeated, is the text: up to 64 KiB,
// as much as a subtitle file's line holds. The text is cut as the engine cuts
// it before layout, then drawn and turned into a rect. The cut keeps within
// its bounds at a character boundary, the rect matches the bitmap, every
// index lies inside the palette, and a raised stop flag draws nothing. The
// work per input stays bounded by the cut, whatever the input asks for (the
// run's timeout watches it).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "platform/CodePage.h"
#include "present/SubtitleRender.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kMaxTextBytes = 64 * 1024;

size_t CountLines(std::string_view text) {
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    return lines;
}

size_t CountCharacters(std::string_view text) {
    size_t chars = 0;
    for (char c : text) {
        chars += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size <= kHeaderBytes) {
        return 0;
    }
    // Widths from a sliver to a wide picture, font heights around what
    // pictures give (0 is the renderer's default).
    const int32_t maxWidth = 8 + (data[0] | (data[1] & 0x07) << 8);
    const int32_t fontHeight = data[2] % 97;
    const bool embedded = (data[3] & 0x80) != 0;
    const size_t repeats = 1 + (data[3] & 0x7F) * 8;
    const std::string_view piece(reinterpret_cast<const char*>(data + kHeaderBytes),
                                 size - kHeaderBytes);
    std::string text;
    for (size_t i = 0; i < repeats && text.size() < kMaxTextBytes; ++i) {
        text.append(piece.substr(0, kMaxTextBytes - text.size()));
    }
    const std::string clean = vemora::SanitizeUtf8(text);

    const std::string_view bounded = vemora::BoundedSubtitleText(clean);
    VEMORA_FUZZ_CHECK(clean.compare(0, bounded.size(), bounded) == 0);
    VEMORA_FUZZ_CHECK(CountCharacters(bounded) <= vemora::kMaxSubtitleTextChars);
    VEMORA_FUZZ_CHECK(CountLines(bounded) <= vemora::kMaxSubtitleTextLines);
    VEMORA_FUZZ_CHECK(bounded.size() == clean.size() ||
                      (static_cast<uint8_t>(clean[bounded.size()]) & 0xC0) != 0x80);

    const std::wstring wide = vemora::Utf8ToWide(bounded);
    const auto length = static_cast<int32_t>(wide.size());
    const std::unique_ptr<vemora::DibSection> bitmap =
        embedded ? vemora::RenderEmbeddedSubtitleText(wide.data(), length, maxWidth, fontHeight)
                 : vemora::RenderSubtitleText(wide.data(), length, maxWidth, fontHeight);
    if (bitmap) {
        VEMORA_FUZZ_CHECK(bitmap->Width() <= maxWidth);
        AVSubtitleRect rect{};
        if (vemora::BitmapToSubtitleRect(*bitmap, &rect)) {
            VEMORA_FUZZ_CHECK(rect.w == bitmap->Width() && rect.h == bitmap->Height());
            VEMORA_FUZZ_CHECK(rect.nb_colors >= 1 && rect.nb_colors <= 256);
            for (int64_t i = 0; i < int64_t{rect.w} * rect.h; ++i) {
                VEMORA_FUZZ_CHECK(rect.data[0][i] < rect.nb_colors);
            }
            av_freep(&rect.data[0]);
            av_freep(&rect.data[1]);
        }
    }

    // A stop raised before the drawing: a text drawn in one piece is drawn
    // all the same; one laid out line by line is given up, never drawn in
    // part.
    if (!embedded) {
        const std::atomic<uint8_t> stop{1};
        const std::unique_ptr<vemora::DibSection> stopped =
            vemora::RenderSubtitleText(wide.data(), length, maxWidth, fontHeight, &stop);
        VEMORA_FUZZ_CHECK(stopped == nullptr ||
                          (bitmap != nullptr && stopped->Width() == bitmap->Width() &&
                           stopped->Height() == bitmap->Height()));
    }
    return 0;
}
