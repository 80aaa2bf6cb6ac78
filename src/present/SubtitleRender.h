// Subtitle text rendering: draws a subtitle's text white on black into a
// 32-bit bitmap (the text layer's DibSection), centred and word-wrapped to the
// picture width, and turns that bitmap into a palettised FFmpeg rect ready for
// a SubtitleOverlay.
//
// Threads: every function here may run on several threads at once (the
// demuxer thread and the subtitle worker do); each call makes and frees its
// own drawing context and bitmap and shares no state.
//
// Text is wchar_t (UTF-32 on this platform). The engine's 8-bit text is UTF-8:
// convert it to wchar_t before calling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextDraw.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vemora {

// Font height used when the caller passes 0.
inline constexpr int kDefaultSubtitleFontHeight = 60;
// A cleaned embedded text that begins with this character is not drawn.
inline constexpr wchar_t kNoSubtitleMark = L'\u25A0';
// Palette block of a rect: 256 entries of 32 bits.
inline constexpr int kSubtitlePaletteEntries = 256;
inline constexpr int kSubtitlePaletteBytes = kSubtitlePaletteEntries * 4;

// The font height for pictures of the given padded height: 18 pixels per 240
// rows, truncated (720 gives 54, 480 gives 36).
int SubtitleFontHeightFor(int paddedPictureHeight);

// Removes ASS override blocks ("{...}" with their braces), turns "\N" and "\n"
// into CR LF and "\h" into a non-breaking space, drops the drawing commands
// between {\p1} and {\p0} (the codes of base/AssOverrides.h, which the file
// reader shares), and drops a final CR or CR LF together with one space
// before it.
// Reads exactly `length` characters (a negative length counts as 0).
std::wstring StripAssOverrides(const wchar_t* text, int32_t length);

// Draws the text of an external subtitle file unchanged. Returns the bitmap
// (owned by the caller; its pixels are DibSection::Bits()), or null when
// nothing is drawn: empty text, a bitmap of zero width or height, a
// fontHeight below 0, or no font. fontHeight 0 means kDefaultSubtitleFontHeight.
std::unique_ptr<DibSection> RenderSubtitleText(const wchar_t* text, int32_t length,
                                               int32_t maxWidth, int32_t fontHeight);

// The same for the text of a subtitle event embedded in the container: the
// text is first cleaned with StripAssOverrides, and a cleaned text starting
// with U+25A0 gives null.
std::unique_ptr<DibSection> RenderEmbeddedSubtitleText(const wchar_t* text, int32_t length,
                                                       int32_t maxWidth, int32_t fontHeight);

// Fills rect from a bitmap drawn by the renderer: w, h, type SUBTITLE_BITMAP,
// nb_colors, data[0] (w x h index bytes, top row first, linesize[0] = w) and
// data[1] (the 1024-byte palette, entries (A << 24) | (Y << 16) | (U << 8) | V;
// the renderer's white becomes opaque, everything else stays transparent).
// Both blocks come from av_malloc, so ReleaseSubtitleOverlay frees them; any
// data blocks the rect held before are freed first. x and y are left alone.
// False, with the rect's data blocks freed and nb_colors 0, when memory cannot
// be had; the caller then leaves the rect undrawn.
bool BitmapToSubtitleRect(const DibSection& bitmap, AVSubtitleRect* rect);

// How a text is placed in its bitmap; RenderSubtitleText draws exactly this.
struct SubtitleLineRecord {
    std::wstring text;  // the line, without its break
    int rows = 0;       // rows it takes when word-wrapped to maxWidth; 0 when empty
    int top = 0;        // first pixel row, the font height times the rows above it
};
struct SubtitleTextPlan {
    int width = 0;
    int height = 0;
    // False: the text is drawn once into width x height, its measured size.
    // True: it was wider than maxWidth and each line record is drawn on its own.
    bool wrapped = false;
    std::vector<SubtitleLineRecord> lines;  // only when wrapped
};
// The plan for text drawn with dc's font within maxWidth. Every line of the
// text gets a record, however many there are.
SubtitleTextPlan PlanSubtitleText(const TextDrawContext& dc, std::wstring_view text,
                                  int32_t maxWidth);

}  // namespace vemora
