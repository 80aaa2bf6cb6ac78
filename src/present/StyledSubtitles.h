// Styled subtitles (ASS and SSA) drawn by libass: the script of a subtitle
// file beside the media, or an embedded ASS track's header and events, with
// the fonts a Matroska file carries. Each picture is drawn for its own time,
// so a move, a fade or a karaoke sweep changes from picture to picture, at
// the size of the picture's active area (never into the letterbox rows).
//
// Owns the libass library, renderer and track. One source at a time: a
// script, or the embedded track of one stream; a new source replaces the old.
//
// Threads: the subtitle worker loads a script, the Demuxer's thread begins a
// track and adds its events, the host threads configure and reset it, and
// the clock thread draws. Every operation takes lock_, so libass is never
// used by two threads at once. Font discovery (the slow part: fontconfig)
// runs when a source is loaded, never on the clock thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct ass_library;
struct ass_renderer;
struct ass_track;

namespace vemora {

class StyledSubtitles {
public:
    // A font file a media file carries (a Matroska attachment).
    struct Font {
        std::string name;
        std::vector<uint8_t> data;
    };
    // Which source is loaded: none, the file beside the media, or the
    // embedded track of stream (index + kFirstStreamSource).
    static constexpr int32_t kNoSource = -1;
    static constexpr int32_t kScriptSource = 0;
    static constexpr int32_t kFirstStreamSource = 1;

    StyledSubtitles();
    ~StyledSubtitles();
    StyledSubtitles(const StyledSubtitles&) = delete;
    StyledSubtitles& operator=(const StyledSubtitles&) = delete;

    // The picture: width x height shown on a canvas of width x padded rows,
    // the picture top rows down. Before drawing; Open calls it.
    void SetPicture(int32_t width, int32_t height, int32_t padded, int32_t top);

    // Loads a whole script (UTF-8) as the source. offsetSec: the picture
    // time of the script's 0 (the container's start time). False when libass
    // reads no script from it (the source is then none).
    bool LoadScript(std::string_view script, double offsetSec);

    // Makes the embedded track of source (kFirstStreamSource + its stream
    // index) the source, with its header (the track's codec private data)
    // and the file's fonts; nothing happens when it already is.
    void BeginTrack(int32_t source, std::string_view header, const std::vector<Font>& fonts);
    // One event of that track, as a Matroska block carries it
    // ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"),
    // at startMs for durationMs on the picture clock. Ignored unless source
    // is the current one. libass keeps each event once (by ReadOrder), so an
    // event read again after a seek is not doubled.
    void AddEvent(int32_t source, std::string_view event, int64_t startMs, int64_t durationMs);

    // No source any more: nothing is drawn until the next one.
    void Reset();
    int32_t Source() const;

    // Draws what is on screen at picture time t (seconds) into the I420
    // picture of width x padded (the geometry of SetPicture; any other size
    // is left alone). True when something was drawn.
    bool Draw(uint8_t* picture, int32_t width, int32_t padded, double t);

private:
    bool EnsureRenderer();
    void LoadFonts(const std::vector<Font>& fonts);
    void FreeTrack();

    mutable std::mutex lock_;
    ass_library* library_ = nullptr;
    ass_renderer* renderer_ = nullptr;
    ass_track* track_ = nullptr;
    bool fontsSet_ = false;
    std::vector<std::string> fontNames_;  // fonts given to the library
    int32_t source_ = kNoSource;
    double offsetSec_ = 0.0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t padded_ = 0;
    int32_t top_ = 0;
};

}  // namespace vemora
