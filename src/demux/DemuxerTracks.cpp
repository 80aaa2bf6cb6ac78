// The input's tracks: what the picture stream says about its display (taken
// once at Init), the lists of audio and subtitle streams, and the loop's
// step that changes the audio or subtitle track it decodes. The step runs on
// the Demuxer's thread between packets; requests come from host threads.
#include "demux/Demuxer.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
}

#include <cmath>

#include "base/Log.h"
#include "demux/DemuxerState.h"
#include "vemora/vemora.h"

namespace vemora {

namespace {

constexpr double kDegreesPerQuarter = 90.0;
constexpr int32_t kQuartersPerTurn = 4;

// Degrees to turn the picture clockwise so that it shows upright: the display
// matrix turns it counter-clockwise by av_display_rotation_get's angle, so the
// clockwise turn is its negative, taken to the nearest quarter turn.
int32_t ClockwiseRotation(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) {
        return 0;
    }
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterClockwise)) {
        return 0;
    }
    long quarters = std::lround(-counterClockwise / kDegreesPerQuarter) % kQuartersPerTurn;
    if (quarters < 0) {
        quarters += kQuartersPerTurn;
    }
    return static_cast<int32_t>(quarters * kDegreesPerQuarter);
}

uint32_t ColorMatrixOf(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return ColorMatrixBt709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return ColorMatrixBt601;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return ColorMatrixBt2020;
        default:
            return ColorMatrixUnknown;
    }
}

// The range the file states; FFmpeg's yuvj formats are full range by name.
uint32_t ColorRangeOf(AVColorRange range, int pixelFormat) {
    if (range == AVCOL_RANGE_MPEG) {
        return ColorRangeLimited;
    }
    if (range == AVCOL_RANGE_JPEG) {
        return ColorRangeFull;
    }
    switch (pixelFormat) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return ColorRangeFull;
        default:
            return ColorRangeUnknown;
    }
}

std::string Tag(const AVStream* stream, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

TrackDescription Describe(const AVStream* stream, int32_t index) {
    TrackDescription track;
    track.streamIndex = index;
    const char* name = avcodec_get_name(stream->codecpar->codec_id);
    track.codec = name != nullptr ? name : "";
    track.language = Tag(stream, "language");
    track.title = Tag(stream, "title");
    track.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    return track;
}

// A subtitle stream the engine can show: text (drawn by the engine or by
// libass) or bitmap (PGS, DVD, DVB: drawn from the track's own pictures).
bool IsShownSubtitleStream(const AVStream* stream) {
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        return false;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    return descriptor != nullptr &&
           (descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB)) != 0;
}

int32_t TrackOfStream(const std::vector<TrackDescription>& tracks, int32_t streamIndex) {
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].streamIndex == streamIndex) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace

void Demuxer::TakeTrackSnapshot() {
    ClearTrackSnapshot();
    const DemuxerState& av = *av_;
    const AVFormatContext* context = av.input.context.get();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar == nullptr) {
            continue;
        }
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audioTracks_.push_back(Describe(stream, static_cast<int32_t>(i)));
        } else if (IsShownSubtitleStream(stream)) {
            subtitleTracks_.push_back(Describe(stream, static_cast<int32_t>(i)));
        }
    }
    chosenAudio_.store(TrackOfStream(audioTracks_, av.audio.audioIndex));
    initialSubtitle_ =
        subtitleOpen_ ? TrackOfStream(subtitleTracks_, av.subtitle.subtitleIndex) : -1;
    chosenSubtitle_.store(initialSubtitle_);
    subtitleShown_.store(initialSubtitle_ >= 0);
    if (av.audio.audioDecoder && av.audio.audioDecoder->codec != nullptr) {
        audioCodecName_.store(av.audio.audioDecoder->codec->name);
    }

    // A cover picture is no video to describe.
    if (av.video.videoStream == nullptr || !av.video.videoDecoder || av.input.audioOnly) {
        return;
    }
    AVStream* stream = av.video.videoStream;
    picture_.width = av.video.videoDecoder->width;
    picture_.height = av.video.videoDecoder->height;
    picture_.rotation = ClockwiseRotation(stream);
    AVRational sar = av_guess_sample_aspect_ratio(av.input.context.get(), stream, nullptr);
    if (sar.num > 0 && sar.den > 0) {
        av_reduce(&picture_.sarNum, &picture_.sarDen, sar.num, sar.den, INT32_MAX);
    }
    picture_.colorMatrix = static_cast<int32_t>(ColorMatrixOf(stream->codecpar->color_space));
    picture_.colorRange =
        static_cast<int32_t>(ColorRangeOf(stream->codecpar->color_range, stream->codecpar->format));
    picture_.frameRate = av.input.info.exactFrameRate;
}

void Demuxer::ClearTrackSnapshot() {
    picture_ = PictureProperties{};
    audioTracks_.clear();
    subtitleTracks_.clear();
    initialSubtitle_ = -1;
    chosenAudio_.store(-1);
    chosenSubtitle_.store(-1);
    subtitleShown_.store(false);
    requestedAudio_.store(-1);
    requestedSubtitle_.store(-1);
    audioCodecName_.store(nullptr);
}

bool Demuxer::RequestAudioTrack(int32_t track) {
    if (!initialized_ || track < 0 || static_cast<size_t>(track) >= audioTracks_.size()) {
        return false;
    }
    chosenAudio_.store(track);
    requestedAudio_.store(track);
    return true;
}

bool Demuxer::RequestSubtitleTrack(int32_t track) {
    if (!initialized_ || track < 0 || static_cast<size_t>(track) >= subtitleTracks_.size()) {
        return false;
    }
    chosenSubtitle_.store(track);
    subtitleShown_.store(true);
    requestedSubtitle_.store(track);
    return true;
}

// A step of the loop, between packets: a requested track replaces the one in
// use. A request that was published before a seek is seen here at the latest
// in the pass that carries the seek out, so the packets read after the seek
// belong to the new track.
void Demuxer::SwitchTracks() {
    const int32_t audio = requestedAudio_.exchange(-1);
    if (audio >= 0) {
        SwitchAudioTrack(audio);
    }
    const int32_t subtitle = requestedSubtitle_.exchange(-1);
    if (subtitle >= 0) {
        SwitchSubtitleTrack(subtitle);
    }
}

// The old audio decoder is closed and the new one opened; the output format
// (audioTarget) stays as Open fixed it, and the resampler is made anew for
// whatever the new decoder delivers. A track whose decoder cannot be opened
// leaves the old one playing.
bool Demuxer::SwitchAudioTrack(int32_t track) {
    DemuxerState& av = *av_;
    const int32_t index = audioTracks_[static_cast<size_t>(track)].streamIndex;
    if (index == av.audio.audioIndex) {
        return true;
    }
    AVStream* stream = av.input.context->streams[index];
    OpenedDecoder opened = OpenDecoder(stream, kSingleDecoderThread);  // as OpenAudio
    if (opened.status != OpenedDecoder::Status::Open) {
        Log(LogError, L"Demuxer::SwitchAudioTrack: track %d cannot be decoded", track);
        chosenAudio_.store(TrackOfStream(audioTracks_, av.audio.audioIndex));
        return false;
    }
    av.audio.audioDecoder = std::move(opened.decoder);
    av.audio.audioStream = stream;
    av.audio.audioIndex = index;
    av.audio.resampler.reset();
    av.audio.audioSource = av.audio.audioTarget;
    audioCodecName_.store(opened.codec->name);
    Log(LogInfo, L"Demuxer::SwitchAudioTrack: track %d (stream %d)", track, index);
    return true;
}

bool Demuxer::SwitchSubtitleTrack(int32_t track) {
    DemuxerState& av = *av_;
    const int32_t index = subtitleTracks_[static_cast<size_t>(track)].streamIndex;
    if (index == av.subtitle.subtitleIndex && av.subtitle.subtitleDecoder) {
        subtitleOpen_ = true;
        return true;
    }
    AVStream* stream = av.input.context->streams[index];
    OpenedDecoder opened = OpenDecoder(stream, kSingleDecoderThread);  // as OpenSubtitle
    if (opened.status != OpenedDecoder::Status::Open) {
        Log(LogError, L"Demuxer::SwitchSubtitleTrack: track %d cannot be decoded", track);
        // What shows is what was open before, unless a newer request waits.
        if (requestedSubtitle_.load() < 0) {
            subtitleShown_.store(subtitleOpen_.load());
        }
        return false;
    }
    // Off while the decoder changes hands: the loop is the only reader of the
    // decoder, but host threads read the flag.
    subtitleOpen_ = false;
    av.subtitle.subtitleDecoder = std::move(opened.decoder);
    av.subtitle.subtitleStream = stream;
    av.subtitle.subtitleIndex = index;
    subtitleOpen_ = true;
    return true;
}

}  // namespace vemora
