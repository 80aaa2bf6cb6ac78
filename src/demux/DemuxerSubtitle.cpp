// The embedded subtitle path of the decode loop: each packet of the chosen
// subtitle stream is decoded into a SubtitleOverlay and handed to the
// listener. A text track's rects carry the drawn dialogue text, placed by the
// blend; a bitmap track's (Blu-ray PGS, DVD, DVB) carry the track's own
// pictures, converted and placed where the track puts them. Runs on the
// Demuxer's thread.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "demux/DemuxerState.h"
#include "demux/DialogueText.h"
#include "platform/CodePage.h"
#include "present/Letterbox.h"
#include "present/StyledSubtitles.h"
#include "present/SubtitleBitmap.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"

namespace vemora {

namespace {

constexpr AVRational kMilliseconds = {1, 1000};

// Drops an item the decoder filled: its AVSubtitle (the decoder's rects and
// any bitmaps drawn into them, all from FFmpeg's allocator) goes back through
// FFmpeg's own call, then the item itself.
void DropItem(SubtitleOverlayPtr item) {
    avsubtitle_free(&item->sub);
}

// FFmpeg derives a text event's end from the packet's duration in the
// decoder's packet time base; a decoder that still gives none (or a packet
// that arrived without a time base) takes it from the packet here.
void TakeEndFromPacket(AVSubtitle* sub, const AVPacket* packet, AVRational timeBase) {
    if (sub->num_rects == 0 || sub->end_display_time != 0 || packet->duration <= 0 ||
        timeBase.num <= 0 || timeBase.den <= 0) {
        return;
    }
    int64_t end = av_rescale_q(packet->duration, timeBase, kMilliseconds);
    constexpr int64_t kMaxEnd = std::numeric_limits<uint32_t>::max();
    sub->end_display_time = static_cast<uint32_t>(end > kMaxEnd ? kMaxEnd : end);
}

// DVB tracks without a display definition count in the standard's canvas.
constexpr int32_t kDvbCanvasWidth = 720;
constexpr int32_t kDvbCanvasHeight = 576;
// FFmpeg's PGS decoder turns palettes of taller canvases to RGB with BT.709,
// of this height or less with BT.601.
constexpr int32_t kLargestStandardDefinitionHeight = 576;

bool IsBitmapTrack(const AVCodecContext& decoder) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(decoder.codec_id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB) != 0;
}

// The track's canvas over the decoded picture: the size its decoder learnt
// from the stream (PGS presentation, DVD "size:" line, DVB display
// definition), else the DVB standard's for DVB and the picture's own for the
// others, which are authored for the picture they come with.
SubtitleCanvas CanvasOf(const AVCodecContext& track, const AVCodecContext& video) {
    SubtitleCanvas canvas;
    canvas.pictureWidth = video.width;
    canvas.pictureHeight = video.height;
    canvas.pictureTop = LetterboxTop(video.width, video.height);
    if (track.width > 0 && track.height > 0) {
        canvas.width = track.width;
        canvas.height = track.height;
    } else if (track.codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
        canvas.width = kDvbCanvasWidth;
        canvas.height = kDvbCanvasHeight;
    } else {
        canvas.width = video.width;
        canvas.height = video.height;
    }
    return canvas;
}

SubtitleColourMatrix PaletteMatrixOf(const AVCodecContext& track, const SubtitleCanvas& canvas) {
    return track.codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE &&
                   canvas.height > kLargestStandardDefinitionHeight
               ? SubtitleColourMatrix::Bt709
               : SubtitleColourMatrix::Bt601;
}

// Where an event's number-pad alignment puts it: 7 to 9 at the top, 4 to 6
// in the middle, everything else (none given included) at the bottom.
OverlayPlacement PlacementOfAlignment(int alignment) {
    constexpr int kFirstMiddle = 4;
    constexpr int kFirstTop = 7;
    if (alignment >= kFirstTop) {
        return OverlayPlacement::Top;
    }
    if (alignment >= kFirstMiddle) {
        return OverlayPlacement::Middle;
    }
    return OverlayPlacement::Bottom;
}

bool IsStyledTrack(const AVCodecContext& decoder) {
    return decoder.codec_id == AV_CODEC_ID_ASS || decoder.codec_id == AV_CODEC_ID_SSA;
}

// A Matroska attachment that is a font, by its MIME type or its name.
bool IsFontAttachment(const AVStream& stream) {
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT ||
        stream.codecpar->extradata == nullptr || stream.codecpar->extradata_size <= 0) {
        return false;
    }
    if (stream.codecpar->codec_id == AV_CODEC_ID_TTF ||
        stream.codecpar->codec_id == AV_CODEC_ID_OTF) {
        return true;
    }
    const AVDictionaryEntry* type = av_dict_get(stream.metadata, "mimetype", nullptr, 0);
    const std::string mime = type != nullptr ? ToLowerAscii(std::string_view(type->value)) : "";
    if (mime.find("font") != std::string::npos || mime.find("truetype") != std::string::npos ||
        mime.find("opentype") != std::string::npos) {
        return true;
    }
    const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
    const std::string file = name != nullptr ? ToLowerAscii(std::string_view(name->value)) : "";
    for (const char* ending : {".ttf", ".otf", ".ttc"}) {
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ending) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<StyledSubtitles::Font> FontsOf(const AVFormatContext& context) {
    std::vector<StyledSubtitles::Font> fonts;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        if (!IsFontAttachment(stream)) {
            continue;
        }
        const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
        StyledSubtitles::Font font;
        font.name = name != nullptr ? name->value : "attachment" + std::to_string(i);
        font.data.assign(stream.codecpar->extradata,
                         stream.codecpar->extradata + stream.codecpar->extradata_size);
        fonts.push_back(std::move(font));
    }
    return fonts;
}

}  // namespace

void Demuxer::PrepareStyledTrack() {
    const DemuxerState& av = *av_;
    if (subtitleOpen_ && av.subtitle.subtitleDecoder &&
        IsStyledTrack(*av.subtitle.subtitleDecoder)) {
        BeginStyledTrack();
    }
}

// The track's header is the ASS header its decoder holds (from the track's
// codec private data); the fonts are every font the file carries.
void Demuxer::BeginStyledTrack() {
    const DemuxerState& av = *av_;
    const int32_t source = StyledSubtitles::kFirstStreamSource + av.subtitle.subtitleIndex;
    if (styled_ == nullptr || styled_->Source() == source) {
        return;
    }
    const AVCodecContext& decoder = *av.subtitle.subtitleDecoder;
    std::string_view header;
    if (decoder.subtitle_header != nullptr && decoder.subtitle_header_size > 0) {
        header = std::string_view(reinterpret_cast<const char*>(decoder.subtitle_header),
                                  static_cast<size_t>(decoder.subtitle_header_size));
    }
    styled_->BeginTrack(source, header, FontsOf(*av.input.context));
}

bool Demuxer::DeliverStyledSubtitle(const AVSubtitle& sub, double packetPts) {
    const DemuxerState& av = *av_;
    if (styled_ == nullptr || !IsStyledTrack(*av.subtitle.subtitleDecoder)) {
        return false;
    }
    BeginStyledTrack();
    const int32_t source = StyledSubtitles::kFirstStreamSource + av.subtitle.subtitleIndex;
    const int64_t startMs = std::llround(packetPts * 1000.0) + sub.start_display_time;
    const int64_t durationMs = int64_t{sub.end_display_time} - sub.start_display_time;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* rect = sub.rects[i];
        if (rect != nullptr && rect->ass != nullptr) {
            styled_->AddEvent(source, rect->ass, startMs, durationMs);
        }
    }
    return true;
}

// The loop releases the packet afterwards; nothing of it is kept.
void Demuxer::DecodeSubtitle(AVPacket* packet) {
    DemuxerState& av = *av_;
    // Without a picture to draw on, embedded subtitles are ignored.
    if (av.subtitle.subtitleStream == nullptr || !av.subtitle.subtitleDecoder ||
        av.video.videoStream == nullptr || !av.video.videoDecoder) {
        return;
    }
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    if (!item) {
        return;
    }
    const AVRational timeBase = av.subtitle.subtitleStream->time_base;
    const double packetPts = packet->pts == AV_NOPTS_VALUE
                                 ? 0.0
                                 : static_cast<double>(packet->pts) * timeBase.num / timeBase.den;
    // The result is not examined: a packet that yields nothing leaves the
    // subtitle without rects, and the item is handed on showing nothing.
    int gotSubtitle = 0;
    avcodec_decode_subtitle2(av.subtitle.subtitleDecoder.get(), &item->sub, &gotSubtitle, packet);
    TakeEndFromPacket(&item->sub, packet, timeBase);
    item->pts = packetPts;
    item->seek = CarriedSeek();
    if (DeliverStyledSubtitle(item->sub, packetPts)) {
        DropItem(std::move(item));
        return;
    }
    if (IsBitmapTrack(*av.subtitle.subtitleDecoder)) {
        DeliverBitmapSubtitle(std::move(item), gotSubtitle != 0);
    } else {
        DeliverTextSubtitle(std::move(item));
    }
}

// A text track's rects each carry an event: its dialogue text is drawn into
// the rect, and the first event that names an alignment places the item.
void Demuxer::DeliverTextSubtitle(SubtitleOverlayPtr item) {
    const int32_t maxWidth = av_->video.videoDecoder->width;
    const unsigned rects = std::min<unsigned>(item->sub.num_rects, kMaxOverlayRects);
    int alignment = 0;  // the first event's that names one
    for (unsigned i = 0; i < rects; ++i) {
        AVSubtitleRect* rect = item->sub.rects[i];
        // A rect without event text (a bitmap subtitle) drops the whole item.
        if (rect == nullptr || rect->ass == nullptr) {
            DropItem(std::move(item));
            return;
        }
        const std::string_view event = ExtractDialogueText(rect->ass);
        if (alignment == 0) {
            alignment = AssAlignmentOf(event);
        }
        // A packet may carry any amount of text: it is cut to what one
        // subtitle draws at most before it is converted and laid out. Override
        // blocks count towards the bound; one cut open hides the rest, as an
        // unclosed block does.
        std::wstring text = Utf8ToWide(BoundedSubtitleText(event));
        if (text.empty()) {
            continue;
        }
        std::unique_ptr<DibSection> bitmap = RenderEmbeddedSubtitleText(
            text.data(), static_cast<int32_t>(text.size()), maxWidth, fontHeight_, &stopRequested);
        // The bitmap is the renderer's and goes when it leaves this scope;
        // the rect now holds a copy made with FFmpeg's allocator.
        item->draw[i] = bitmap && BitmapToSubtitleRect(*bitmap, rect) ? 1 : 0;
    }
    item->placement = PlacementOfAlignment(alignment);
    // A seek makes this item stale: its time belongs before the jump. The
    // owner may have turned embedded subtitles off meanwhile.
    if (SeekPending() || !subtitleOpen_) {
        DropItem(std::move(item));
        return;
    }
    runListener_->OnSubtitle(item.release());
}

// A bitmap track's packets build up a picture over several segments; only
// the packet that completes it gives a subtitle, and only that one becomes an
// item. It starts at the time the decoder gives the subtitle (the time of
// the packet that began it), shows its rects where the track puts them and
// lasts until its end or the next item, which for PGS is the display set
// that clears it: an item without rects.
void Demuxer::DeliverBitmapSubtitle(SubtitleOverlayPtr item, bool complete) {
    DemuxerState& av = *av_;
    if (!complete) {
        DropItem(std::move(item));
        return;
    }
    if (item->sub.pts != AV_NOPTS_VALUE) {
        item->pts = static_cast<double>(item->sub.pts) / AV_TIME_BASE;
    }
    item->placement = OverlayPlacement::AsPlaced;
    const SubtitleCanvas canvas = CanvasOf(*av.subtitle.subtitleDecoder, *av.video.videoDecoder);
    const SubtitleColourMatrix matrix = PaletteMatrixOf(*av.subtitle.subtitleDecoder, canvas);
    const unsigned rects = std::min<unsigned>(item->sub.num_rects, kMaxOverlayRects);
    for (unsigned i = 0; i < rects; ++i) {
        item->draw[i] = PlaceBitmapSubtitleRect(item->sub.rects[i], canvas, matrix) ? 1 : 0;
    }
    if (SeekPending() || !subtitleOpen_) {
        DropItem(std::move(item));
        return;
    }
    runListener_->OnSubtitle(item.release());
}

}  // namespace vemora
