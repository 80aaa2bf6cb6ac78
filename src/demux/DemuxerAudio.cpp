// The audio path of the decode loop: the audio clock, the waits, decoding
// every frame of a packet, conversion to the output format and the hand-over
// to the listener. Runs on the Demuxer's thread.
extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/Log.h"
#include "demux/AudioLayout.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerState.h"
#include "demux/StreamRules.h"

namespace vemora {

namespace {

constexpr int kOutputBytesPerSample = 2;  // AV_SAMPLE_FMT_S16
// After a seek, audio this far past the target without the picture at the
// target means the video ended before it or lags far behind: the picture
// held so far is the one showing there. Interleaved streams stay within a
// second or two of each other.
constexpr double kLandingSlackSeconds = 2.5;
// Audio timestamps closer than this to where the sound before them ended are
// that place (container rounding, a resampler's delay); further off than
// kMaxGapSeconds they have jumped, and the sound is taken as it comes.
constexpr double kMinGapSeconds = 0.010;
constexpr double kMaxGapSeconds = 10.0;

}  // namespace

Demuxer::Flow Demuxer::DecodeAudio(AVPacket* packet) {
    DemuxerState& av = *av_;
    if (av.landing.audioFromStart) {
        Flow flow = CheckAudioFromStart(packet);
        if (flow != Flow::Continue) {
            return flow;
        }
    }
    TimeAudioPacket(packet);
    NoteVideoStillness();
    if (av.landing.byPicture && (av.landing.video || av.landing.check) &&
        av.audio.audioPts > av.landing.target + kLandingSlackSeconds) {
        Flow flow = GiveUpVideoLanding();
        if (flow != Flow::Continue) {
            return flow;
        }
    }
    if (!WantsAudioPacket(packet)) {
        return Flow::Continue;
    }
    // Audio-only files are paced here. Files with video wait here too, so
    // that audio cannot pile up without bound when the pictures stop coming
    // (a single still picture); the listener answers for them by its byte
    // limit. Pictures that the video decoder still holds then go out first.
    if (VideoStalledBehindAudio()) {
        Flow flow = GiveOutHeldPictures();
        if (flow != Flow::Continue) {
            return flow;
        }
    }
    Flow room = WaitForRoom(av.audio.audioPts, PacketHintAudio);
    if (room != Flow::Continue) {
        return room;
    }
    return DecodePacket(AudioStep(), packet);
}

// The audio clock takes the packet's time; the first timed packet since
// Init or a seek starts the video clock there too.
void Demuxer::TimeAudioPacket(const AVPacket* packet) {
    DemuxerState& av = *av_;
    if (packet->pts != AV_NOPTS_VALUE) {
        av.audio.audioPts = TimestampToSeconds(packet->pts, av.audio.audioStream->time_base);
    }
    if (av.audio.audioPts > 0 && av.firstPts < 0) {
        av.firstPts = av.audio.audioPts;
        av.nextVideoPts.store(av.audio.audioPts);  // the video clock starts from the audio time
    }
}

bool Demuxer::WantsAudioPacket(const AVPacket* packet) {
    const DemuxerState& av = *av_;
    // Audio of an exact seek well before its target is not decoded at all:
    // decoding starts the preroll before the target, which gives the decoder
    // what the frame at the target needs, as the seek itself does.
    if (av.landing.audio && packet->pts != AV_NOPTS_VALUE &&
        av.audio.audioPts + TimestampToSeconds(std::max<int64_t>(packet->duration, 0),
                                               av.audio.audioStream->time_base) <
            av.landing.target - kSeekPrerollSeconds) {
        return false;
    }
    return av.input.audioDriven || runListener_->WantsAudio(av.audio.audioPts);
}

Demuxer::FrameOutcome Demuxer::TakeAudioFrame(AVFrame* frame, bool atEnd) {
    DemuxerState& av = *av_;
    if (atEnd) {
        // Frames held back at the end of the input: asked about and waited
        // for one by one, as their packets would have been.
        if (!av.input.audioDriven && !runListener_->WantsAudio(av.audio.audioPts)) {
            return {};
        }
        const Flow room = WaitForRoom(av.audio.audioPts, PacketHintAudio);
        if (room != Flow::Continue) {
            return {room};
        }
    }
    if (!HandleAudioFrame(frame)) {
        return {Flow::Continue, true};  // the rest of this packet is dropped
    }
    return {};
}

// A resampler for the frame's format, made when that format differs from the
// one the current resampler (or the pass-through) was set up for.
bool Demuxer::EnsureResampler(const AVFrame* frame) {
    DemuxerState& av = *av_;
    AudioFormat decoded;
    decoded.sampleFormat = frame->format;
    decoded.sampleRate = frame->sample_rate;
    decoded.channelLayout = DecodedChannelMask(frame->ch_layout);
    decoded.channels = frame->ch_layout.nb_channels;
    if (decoded == av.audio.audioSource) {
        return true;
    }
    av.audio.resampler.reset();
    if (av.audio.audioTarget.channels <= 0 || av.audio.audioTarget.sampleRate <= 0) {
        return false;
    }
    AVChannelLayout out{};
    AVChannelLayout in{};
    MakeChannelLayout(av.audio.audioTarget.channelLayout, av.audio.audioTarget.channels, &out);
    MakeChannelLayout(decoded.channelLayout, decoded.channels, &in);
    SwrContext* made = nullptr;
    int r = swr_alloc_set_opts2(
        &made, &out, static_cast<AVSampleFormat>(av.audio.audioTarget.sampleFormat),
        av.audio.audioTarget.sampleRate, &in, static_cast<AVSampleFormat>(decoded.sampleFormat),
        decoded.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    ResamplerPtr resampler(made);
    if (r < 0 || !resampler || swr_init(resampler.get()) < 0) {
        return false;  // no message; the next frame tries again
    }
    av.audio.resampler = std::move(resampler);
    av.audio.audioSource = decoded;
    return true;
}

bool Demuxer::HandleAudioFrame(AVFrame* frame) {
    DemuxerState& av = *av_;
    int channels = frame->ch_layout.nb_channels;
    int rate = frame->sample_rate;
    int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    if (channels <= 0 || rate <= 0 || bytesPerSample <= 0 || frame->nb_samples <= 0) {
        return true;  // nothing to hand over
    }
    int dataSize = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples,
                                              static_cast<AVSampleFormat>(frame->format), 1);
    if (dataSize <= 0 || !EnsureResampler(frame)) {
        return false;
    }
    // The frame's own time when it has one: it is the packet's, corrected for
    // samples the decoder skipped (encoder priming) and for any delay between
    // packet and frame. Otherwise the clock runs on from the previous frame.
    if (frame->pts != AV_NOPTS_VALUE) {
        av.audio.audioPts = TimestampToSeconds(frame->pts, av.audio.audioStream->time_base);
    }
    if (av.landing.check && !av.landing.byPicture) {
        // The first audio after a seek that lands by its audio.
        if (CorrectLanding(av.audio.audioPts, frame->pkt_pos)) {
            return false;
        }
        EndLandingCheck();
    }
    if (av.audio.resampler) {
        if (!ResampleAndDeliver(frame)) {
            return false;
        }
    } else {
        // Already the output format: the decoder's own buffer, without a copy.
        DeliverAudio(frame->data[0], dataSize, rate, channels, av.audio.audioPts);
    }
    int64_t bytesPerSecond = static_cast<int64_t>(rate) * bytesPerSample * channels;
    av.audio.audioPts += static_cast<double>(dataSize) / static_cast<double>(bytesPerSecond);
    return true;
}

bool Demuxer::ResampleAndDeliver(AVFrame* frame) {
    DemuxerState& av = *av_;
    const AudioFormat& target = av.audio.audioTarget;
    const int capacity = static_cast<int>(
        kAudioBufferBytes / static_cast<unsigned>(target.channels) / kOutputBytesPerSample);
    uint8_t* out[1] = {av.audioBuffer.get()};
    int n = swr_convert(av.audio.resampler.get(), out, capacity,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) {
        return false;
    }
    double pts = av.audio.audioPts;
    DeliverAudio(av.audioBuffer.get(), n * kOutputBytesPerSample * target.channels,
                 target.sampleRate, target.channels, pts);
    // A full buffer may mean the resampler holds more: fetch it as further
    // blocks rather than lose it.
    while (n == capacity) {
        pts += static_cast<double>(n) / target.sampleRate;
        n = swr_convert(av.audio.resampler.get(), out, capacity, nullptr, 0);
        if (n <= 0) {
            break;
        }
        DeliverAudio(av.audioBuffer.get(), n * kOutputBytesPerSample * target.channels,
                     target.sampleRate, target.channels, pts);
    }
    return true;
}

// The host's audio clock is the sound it is handed, so the sound runs on
// without holes or repeats: a block that starts later than the one before
// ended gets silence for the gap first (and the first block, for the time
// since the pictures started); one that starts earlier (recordings joined
// with their priming overlapping) loses the part already heard. Steps below
// kMinGapSeconds are timestamp rounding, those above kMaxGapSeconds a jump of
// the timestamps; both are left as they are. False: nothing of the block is
// left.
bool Demuxer::KeepSoundContinuous(const uint8_t** data, int* size, int sampleRate, int channels,
                                  double* pts) {
    AudioPart& audio = av_->audio;
    const int frameBytes = channels * kOutputBytesPerSample;
    double expected = audio.expectedPts;
    const bool first = !std::isfinite(expected);
    if (first) {
        expected = audio.leadInFrom;
        audio.leadInFrom = std::numeric_limits<double>::quiet_NaN();
    }
    if (std::isfinite(expected)) {
        const double gap = *pts - expected;
        if (gap > kMinGapSeconds && gap <= kMaxGapSeconds) {
            HandOverSilence(expected, gap, sampleRate, channels);
        } else if (!first && gap < -kMinGapSeconds && gap >= -kMaxGapSeconds) {
            const long long heard =
                std::min<long long>(std::llround(-gap * sampleRate), *size / frameBytes);
            *data += heard * frameBytes;
            *size -= static_cast<int>(heard) * frameBytes;
            *pts += static_cast<double>(heard) / sampleRate;
        }
    }
    if (*size <= 0) {
        return false;
    }
    audio.expectedPts = *pts + static_cast<double>(*size / frameBytes) / sampleRate;
    return true;
}

void Demuxer::HandOverSilence(double from, double seconds, int sampleRate, int channels) {
    const int frameBytes = channels * kOutputBytesPerSample;
    long long left = std::llround(seconds * sampleRate);
    static constexpr int kSilenceFrames = 4096;
    std::vector<uint8_t> silence(static_cast<size_t>(kSilenceFrames) * frameBytes, 0);
    double at = from;
    while (left > 0 && stopRequested.load() == 0 && !SeekPending()) {
        const int frames = static_cast<int>(std::min<long long>(left, kSilenceFrames));
        runListener_->OnAudioFrame(silence.data(), static_cast<uint32_t>(frames * frameBytes),
                                   sampleRate, channels, at);
        left -= frames;
        at += static_cast<double>(frames) / sampleRate;
    }
}

void Demuxer::DeliverAudio(const uint8_t* data, int size, int sampleRate, int channels,
                           double pts) {
    DemuxerState& av = *av_;
    SeekLanding& landing = av.landing;
    const int frameBytes = channels * kOutputBytesPerSample;
    if (size <= 0 || frameBytes <= 0 || sampleRate <= 0) {
        return;
    }
    if (landing.audio) {
        // Before the target: dropped; across it: cut at the target's sample.
        const int samples = size / frameBytes;
        const double end = pts + static_cast<double>(samples) / sampleRate;
        if (end <= landing.target) {
            return;
        }
        const long long skip =
            std::clamp<long long>(std::llround((landing.target - pts) * sampleRate), 0, samples);
        if (skip > 0) {
            data += skip * frameBytes;
            size -= static_cast<int>(skip) * frameBytes;
            pts += static_cast<double>(skip) / sampleRate;
        }
        landing.audio = false;
        if (size <= 0) {
            return;
        }
    }
    if (landing.check) {
        // Waits until the first picture has shown the seek needs no
        // correction.
        WaitingAudio block;
        block.data.assign(data, data + size);
        block.sampleRate = sampleRate;
        block.channels = channels;
        block.pts = pts;
        landing.waitingAudio.push_back(std::move(block));
        return;
    }
    if (SeekPending() || !KeepSoundContinuous(&data, &size, sampleRate, channels, &pts)) {
        return;
    }
    runListener_->OnAudioFrame(data, static_cast<uint32_t>(size), sampleRate, channels, pts);
    if (landing.open && !landing.byPicture) {
        landing.open = false;
        landingOpen_.store(false);
    }
}

}  // namespace vemora
