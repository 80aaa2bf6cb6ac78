// The embedded subtitle path of the decode loop: each packet of the chosen
// text subtitle stream is decoded into a SubtitleOverlay whose rects carry the
// drawn dialogue text, and handed to the listener. Runs on the Demuxer's
// thread.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "demux/DemuxerState.h"
#include "demux/DialogueText.h"
#include "platform/CodePage.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"

namespace vemora {

namespace {

// The longest dialogue text drawn, in UTF-16 units (a character beyond the
// Basic Multilingual Plane counts two). A longer text leaves its rect undrawn.
constexpr size_t kMaxDialogueUnits = 1024;
constexpr AVRational kMilliseconds = {1, 1000};
constexpr char32_t kFirstSupplementaryCharacter = 0x10000;

size_t Utf16Units(std::wstring_view text) {
    size_t units = 0;
    for (wchar_t c : text) {
        units += static_cast<char32_t>(c) >= kFirstSupplementaryCharacter ? 2 : 1;
    }
    return units;
}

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

}  // namespace

// The loop releases the packet afterwards; nothing of it is kept.
void Demuxer::DecodeSubtitle(AVPacket* packet) {
    DemuxerState& av = *av_;
    // Without a picture to draw on, embedded subtitles are ignored.
    if (av.subtitleStream == nullptr || !av.subtitleDecoder || av.videoStream == nullptr ||
        !av.videoDecoder) {
        return;
    }
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    if (!item) {
        return;
    }
    const AVRational timeBase = av.subtitleStream->time_base;
    av.subtitlePts = packet->pts == AV_NOPTS_VALUE
                         ? 0.0
                         : static_cast<double>(packet->pts) * timeBase.num / timeBase.den;
    // The result is not examined: a packet that yields nothing leaves the
    // subtitle without rects, and the item is handed on showing nothing.
    int gotSubtitle = 0;
    avcodec_decode_subtitle2(av.subtitleDecoder.get(), &item->sub, &gotSubtitle, packet);
    TakeEndFromPacket(&item->sub, packet, timeBase);
    item->pts = av.subtitlePts;
    item->seek = CarriedSeek();

    const int32_t maxWidth = av.videoDecoder->width;
    const unsigned rects = std::min<unsigned>(item->sub.num_rects, kMaxOverlayRects);
    for (unsigned i = 0; i < rects; ++i) {
        AVSubtitleRect* rect = item->sub.rects[i];
        // A rect without event text (a bitmap subtitle) drops the whole item.
        if (rect == nullptr || rect->ass == nullptr) {
            DropItem(std::move(item));
            return;
        }
        std::wstring text = Utf8ToWide(ExtractDialogueText(rect->ass));
        if (text.empty() || Utf16Units(text) > kMaxDialogueUnits) {
            continue;
        }
        std::unique_ptr<DibSection> bitmap = RenderEmbeddedSubtitleText(
            text.data(), static_cast<int32_t>(text.size()), maxWidth, fontHeight_);
        // The bitmap is the renderer's and goes when it leaves this scope;
        // the rect now holds a copy made with FFmpeg's allocator.
        item->draw[i] = bitmap && BitmapToSubtitleRect(*bitmap, rect) ? 1 : 0;
    }
    // A seek makes this item stale: its time belongs before the jump.
    if (SeekPending()) {
        DropItem(std::move(item));
        return;
    }
    runListener_->OnSubtitle(item.release());
}

}  // namespace vemora
