// Subtitle text rendering: draws a subtitle's text white on black into a
// 32-bit bitmap (the text layer's DibSection), centred and word-wrapped to the
// picture width, edges every glyph with a black outline so that the text reads
// on bright and dark pictures alike, and turns that bitmap into a palettised
// FFmpeg rect ready for a SubtitleOverlay.
//
// Threads: every function here may run on several threads at once (the
// demuxer thread and the subtitle worker do); each call makes and frees its
// own drawing context and bitmap and shares no state.
//
// Text is wchar_t (UTF-32 on this platform). The engine's 8-bit text is UTF-8:
// convert it to wchar_t before calling.
#pragma once

#include <atomic>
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

// Width in pixels of the black outline round the glyphs of text drawn at this
// font height: a 18th of it, at least kMinSubtitleOutline (54 gives 3, 81
// gives 4, 36 gives 2) and at most kMaxSubtitleOutline (a font over 2000
// pixels high, taller than any picture). fontHeight 0 means
// kDefaultSubtitleFontHeight.
inline constexpr int kMinSubtitleOutline = 2;
inline constexpr int kMaxSubtitleOutline = 126;
int SubtitleOutlineWidth(int32_t fontHeight);

// Edges the glyphs of a drawn text bitmap (kDibWhite glyphs on kDibBlack) in
// black, in place: every background pixel within `width` pixels of a glyph
// pixel (centre to centre) becomes opaque black, and those less than one
// pixel further out black with a partial alpha, so that the outline's outer
// edge is smooth. An edge pixel's value is its alpha in the top byte over
// black (alpha << 24), which BitmapToSubtitleRect keeps; glyph pixels stay
// kDibWhite, the rest kDibBlack. The outline follows the glyph shapes, never
// a box; glyphs nearer than `width` to a side have their outline cut there.
// Width 0 or less changes nothing; a width above kMaxSubtitleOutline counts
// as that.
void DrawSubtitleOutline(DibSection& bitmap, int width);

// Removes ASS override blocks ("{...}" with their braces), turns "\N" and "\n"
// into CR LF and "\h" into a non-breaking space, drops the drawing commands
// between {\p1} and {\p0} (the codes of base/AssOverrides.h, which the file
// reader shares), and drops a final CR or CR LF together with one space
// before it.
// Reads exactly `length` characters (a negative length counts as 0).
std::wstring StripAssOverrides(const wchar_t* text, int32_t length);

// A flag the caller raises to have a drawing given up (a worker's
// stopRequested); looked at between the lines of a text. Null: never.
using RenderStopFlag = const std::atomic<uint8_t>*;

// Draws the text of an external subtitle file unchanged. Returns the bitmap
// (owned by the caller; its pixels are DibSection::Bits()), or null when
// nothing is drawn: empty text, a bitmap of zero width or height, a
// fontHeight below 0, no font, or stop raised before the last line was
// drawn. fontHeight 0 means kDefaultSubtitleFontHeight. The caller bounds
// the text (base/Text.h): the work grows with it.
// The text is laid out as PlanSubtitleText plans it for maxWidth less the
// outline on both sides, drawn that far in from the bitmap's sides and
// outlined with DrawSubtitleOutline: the bitmap is the plan's size plus the
// outline on each side, never wider than maxWidth, so no glyph or edge of it
// is cut at the picture's sides.
std::unique_ptr<DibSection> RenderSubtitleText(const wchar_t* text, int32_t length,
                                               int32_t maxWidth, int32_t fontHeight,
                                               RenderStopFlag stop = nullptr);

// The same for the text of a subtitle event embedded in the container: the
// text is first cleaned with StripAssOverrides, and a cleaned text starting
// with U+25A0 gives null.
std::unique_ptr<DibSection> RenderEmbeddedSubtitleText(const wchar_t* text, int32_t length,
                                                       int32_t maxWidth, int32_t fontHeight,
                                                       RenderStopFlag stop = nullptr);

// Fills rect from a bitmap drawn by the renderer: w, h, type SUBTITLE_BITMAP,
// nb_colors, data[0] (w x h index bytes, top row first, linesize[0] = w) and
// data[1] (the 1024-byte palette, entries (A << 24) | (Y << 16) | (U << 8) | V;
// the renderer's white becomes opaque, every other value keeps its alpha
// byte: the background stays transparent, the outline black at its alpha).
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
// text gets a record, however many there are. With stop raised between two
// lines the plan is cut short: nothing is to be drawn (width and height 0).
SubtitleTextPlan PlanSubtitleText(const TextDrawContext& dc, std::wstring_view text,
                                  int32_t maxWidth, RenderStopFlag stop = nullptr);

}  // namespace vemora
