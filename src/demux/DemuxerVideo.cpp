// The video path of the decode loop: picture times and the video clock,
// conversion to YUV 4:2:0 and the hand-over of the decoded planes to the
// listener, together with the decoder's frame when they are one: the listener
// keeps a reference to that frame, or packs the planes into its own buffer
// (PackDecodedPicture). Runs on the Demuxer's thread.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "base/Log.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerState.h"
#include "demux/StreamRules.h"

namespace vemora {

namespace {

// The frame duration of a stream that gives no frame rate and whose pictures
// carry no duration of their own: it only predicts the time of a following
// picture without a timestamp, and 25 frames per second is the commonest rate.
constexpr double kFallbackFrameDuration = 0.04;

// Audio this far past the last video packet, with the queues full, means the
// video has stopped coming (one still picture for the whole file, or a video
// stream that ends long before the audio): interleaved streams stay within a
// second or two of each other.
constexpr double kStalledVideoSeconds = 30.0;

// The longest key-frame interval an input is credited with.
constexpr double kMaxKeyIntervalSeconds = 30.0;
// Timestamps within this of an exact seek's target count as at the target.
constexpr double kTargetToleranceSeconds = 0.0005;
// Row alignment of the scaler's target: the widest vector libswscale writes.
constexpr int kScalerTargetAlign = 64;

bool BothNonZero(AVRational r) {
    return r.num != 0 && r.den != 0;
}

}  // namespace

Demuxer::Flow Demuxer::DecodeVideo(AVPacket* packet) {
    DemuxerState& av = *av_;
    const double t = TimeVideoPacket(packet);
    Flow room = WaitForRoom(t, PacketHintVideo);
    if (room != Flow::Continue) {
        return room;
    }
    if (av.video.videoDrainedEarly) {
        // More video after all: the drained decoder takes packets again.
        avcodec_flush_buffers(av.video.videoDecoder.get());
        av.video.videoDrainedEarly = false;
    }
    av.video.lastVideoPacketPts = t;
    // Before an exact seek's target, pictures that no other picture refers
    // to are not decoded at all: they are never shown. One that may still be
    // the picture at the target (within two frames of it) is decoded.
    const bool beforeTarget = av.landing.video && packet->pts != AV_NOPTS_VALUE &&
                              t + 2.0 * NominalFrameDuration() < av.landing.target;
    av.video.videoDecoder->skip_frame = beforeTarget ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    return DecodePacket(VideoStep(), packet);
}

// The packet's time (the video clock's when it has none; the first timed
// packet since Init or a seek starts the clock), counted, and the key-frame
// interval learnt from it.
double Demuxer::TimeVideoPacket(const AVPacket* packet) {
    DemuxerState& av = *av_;
    AVRational timeBase = av.video.videoStream->time_base;
    double t = TimestampToSeconds(packet->pts, timeBase);
    if (av.firstPts < 0) {
        if (t == 0 && av.input.videoOnly && packet->dts != AV_NOPTS_VALUE && packet->dts > 0) {
            t = TimestampToSeconds(packet->dts, timeBase);
        }
        if (t > 0) {
            av.firstPts = t;
            av.nextVideoPts.store(t);
        }
    }
    if (t == 0) {
        t = av.nextVideoPts.load();
    }
    ++av.video.videoPacketsRead;
    if (av.video.videoPacketsRead > 1 && av.video.stillPicture && !av.video.stillVideo) {
        av.video.stillPicture.reset();  // more than one picture after all
    }
    if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->pts != AV_NOPTS_VALUE) {
        if (av.video.lastKeyPts >= 0 && t > av.video.lastKeyPts) {
            av.video.keyInterval = std::min(std::max(av.video.keyInterval, t - av.video.lastKeyPts),
                                            kMaxKeyIntervalSeconds);
        }
        av.video.lastKeyPts = t;
    }
    return t;
}

// Asked before the audio path waits for room. A decoder gives out a picture
// only once later packets (or the end of the input) let it; when the queues
// have filled with audio far past the last video packet, those packets are
// not coming soon, and the pictures it holds (a still picture that stands for
// the whole file) would reach the host only at the end of the input.
bool Demuxer::VideoStalledBehindAudio() {
    const DemuxerState& av = *av_;
    return av.video.videoDecoder && av.video.picturesHeld && !av.video.videoDrainedEarly &&
           !av.input.audioDriven &&
           av.audio.audioPts - av.video.lastVideoPacketPts > kStalledVideoSeconds &&
           !runListener_->CanAcceptFrames(av.audio.audioPts, PacketHintAudio);
}

void Demuxer::NoteVideoStillness() {
    DemuxerState& av = *av_;
    if (!av.video.stillVideo && av.video.videoPacketsRead == 1 && av.video.stillPicture &&
        av.audio.audioPts - av.video.lastVideoPacketPts > kStalledVideoSeconds) {
        av.video.stillVideo = true;
    }
}

// Drains the video decoder as the end of the input would, so that what it
// holds reaches the queues now; it is flushed before any later video packet.
Demuxer::Flow Demuxer::GiveOutHeldPictures() {
    av_->video.videoDrainedEarly = true;
    return DrainDecoder(VideoStep(), false);
}

Demuxer::FrameOutcome Demuxer::TakePicture(AVFrame* frame, bool atEnd) {
    if (atEnd) {
        // Held-back pictures at the end of the input wait for room one by
        // one, as their packets would have.
        const Flow room = WaitForRoom(av_->nextVideoPts.load(), PacketHintVideo);
        if (room != Flow::Continue) {
            return {room};
        }
    }
    return {HandlePicture(frame)};
}

Demuxer::Flow Demuxer::HandlePicture(AVFrame* frame) {
    const double p = TimePicture(frame);
    SeekLanding& landing = av_->landing;
    if (landing.check && landing.byPicture) {
        // The first picture after the seek: one after the target means the
        // seek started after the key frame the target needs.
        if (CorrectLanding(p, frame->pkt_pos)) {
            return Flow::Abandon;
        }
        EndLandingCheck();
    }
    if (landing.video) {
        return LandPicture(frame, p);
    }
    return HandOverPicture(frame, p);
}

// A picture with a timestamp sets the video clock; one without gets the
// clock's prediction. The decoder's best-effort timestamp stands in for a
// missing one (inputs that give decode times only). A timestamp of exactly 0
// is a timestamp: with frame threads the first picture leaves the decoder
// only after later packets have moved the clock on, and would otherwise take
// a later time. The clock then moves on by the picture's duration.
double Demuxer::TimePicture(const AVFrame* frame) {
    DemuxerState& av = *av_;
    const int64_t stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    double p = TimestampToSeconds(stamp, av.video.videoStream->time_base);
    if (stamp != AV_NOPTS_VALUE) {
        av.nextVideoPts.store(p);
    } else {
        p = av.nextVideoPts.load();
    }
    const double d = FrameDuration(frame);
    av.nextVideoPts.store(av.nextVideoPts.load() + d + frame->repeat_pict * d * 0.5);
    return p;
}

Demuxer::Flow Demuxer::LandPicture(AVFrame* frame, double p) {
    SeekLanding& landing = av_->landing;
    VideoPart& video = av_->video;
    if (p > landing.target + kTargetToleranceSeconds) {
        // A picture after the target: the one held is the one showing at it.
        landing.video = false;
        const Flow flow = ReleaseHeldPicture();
        return flow != Flow::Continue ? flow : HandOverPicture(frame, p);
    }
    // A picture whose own duration (as its packet gives it) reaches past the
    // target is the one on screen there: no later picture needs to be waited
    // for.
    const double own = frame->pkt_duration > 0
                           ? TimestampToSeconds(frame->pkt_duration, video.videoStream->time_base)
                           : 0.0;
    if (own > 0.0 && p + own > landing.target + kTargetToleranceSeconds) {
        landing.video = false;
        if (video.heldPicture) {
            av_frame_unref(video.heldPicture.get());
        }
        video.holding = false;
        return HandOverPicture(frame, p);
    }
    // The latest picture at or before the target so far.
    if (!video.heldPicture) {
        video.heldPicture.reset(av_frame_alloc());
        if (!video.heldPicture) {
            return Flow::Continue;
        }
    }
    av_frame_unref(video.heldPicture.get());
    video.holding = av_frame_ref(video.heldPicture.get(), frame) == 0;
    if (video.holding) {
        video.heldPts = p;
    }
    return Flow::Continue;
}

Demuxer::Flow Demuxer::ReleaseHeldPicture() {
    DemuxerState& av = *av_;
    if (!av.video.holding) {
        return Flow::Continue;
    }
    av.video.holding = false;
    Flow flow = HandOverPicture(av.video.heldPicture.get(), av.video.heldPts);
    av_frame_unref(av.video.heldPicture.get());
    return flow;
}

Demuxer::Flow Demuxer::HandOverPicture(AVFrame* frame, double p) {
    bool fatal = false;
    const AVFrame* source = ToYuv420p(frame, &fatal);
    if (fatal) {
        return Flow::Fail;
    }
    if (source == nullptr || SeekPending()) {
        return Flow::Continue;
    }
    KeepStillPicture(frame);
    // The picture's own size: the context may already describe a later one.
    DecodedPicture picture;
    for (int plane = 0; plane < 3; ++plane) {
        picture.data[plane] = source->data[plane];
        picture.linesize[plane] = source->linesize[plane];
    }
    picture.width = source->width;
    picture.height = source->height;
    if (source == frame && frame->buf[0] != nullptr) {
        picture.frame = frame;  // the decoder's own, reference-counted frame
    }
    picture.position = frame->pkt_pos;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, picture.width, picture.height, 1);
    runListener_->OnVideoFrame(size > 0 ? &picture : nullptr,
                               size > 0 ? static_cast<uint32_t>(size) : 0, picture.width,
                               picture.height, p);
    SeekLanding& landing = av_->landing;
    if (landing.open && landing.byPicture) {
        landing.open = false;
        landingOpen_.store(false);
    }
    return Flow::Continue;
}

// The only picture so far may stand for the whole file: it is kept, so that
// a seek can show it again.
void Demuxer::KeepStillPicture(AVFrame* frame) {
    VideoPart& video = av_->video;
    if (video.videoPacketsRead > 1 || frame == video.stillPicture.get()) {
        return;
    }
    if (!video.stillPicture) {
        video.stillPicture.reset(av_frame_alloc());
    }
    if (video.stillPicture) {
        av_frame_unref(video.stillPicture.get());
        if (av_frame_ref(video.stillPicture.get(), frame) < 0) {
            video.stillPicture.reset();
        }
    }
}

namespace {

// The stream's frame rate: its average rate, else its base rate; 0/0 when
// it gives neither.
AVRational StreamRate(const AVStream* stream) {
    if (BothNonZero(stream->avg_frame_rate)) {
        return stream->avg_frame_rate;
    }
    if (BothNonZero(stream->r_frame_rate)) {
        return stream->r_frame_rate;
    }
    return AVRational{0, 0};
}

}  // namespace

// The frame duration of the stream by its rate (the fallback without one).
double Demuxer::NominalFrameDuration() const {
    const AVRational rate = StreamRate(av_->video.videoStream);
    return BothNonZero(rate) ? static_cast<double>(rate.den) / static_cast<double>(rate.num)
                             : kFallbackFrameDuration;
}

double Demuxer::FrameDuration(const AVFrame* frame) const {
    const AVStream* stream = av_->video.videoStream;
    const AVRational rate = StreamRate(stream);
    if (BothNonZero(rate)) {
        return static_cast<double>(rate.den) / static_cast<double>(rate.num);
    }
    // No rate at all: the picture's own duration, else a common default.
    double own =
        frame->pkt_duration > 0 ? TimestampToSeconds(frame->pkt_duration, stream->time_base) : 0.0;
    return own > 0 ? own : kFallbackFrameDuration;
}

namespace {

// A bicubic scaler to YUV420P of size out. fullRange: the source is yuv420p
// holding full-range values, which the format itself does not say (the yuvj
// formats do); the range is set before the scaler is made, since a scaler
// made for equal ranges copies YUV420P to YUV420P unchanged.
SwsContext* MakeScaler(int width, int height, AVPixelFormat format, bool fullRange,
                       PictureSize out) {
    SwsContext* scaler = sws_alloc_context();
    if (scaler == nullptr) {
        return nullptr;
    }
    av_opt_set_int(scaler, "srcw", width, 0);
    av_opt_set_int(scaler, "srch", height, 0);
    av_opt_set_int(scaler, "src_format", format, 0);
    av_opt_set_int(scaler, "dstw", out.width, 0);
    av_opt_set_int(scaler, "dsth", out.height, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
    if (fullRange) {
        av_opt_set_int(scaler, "src_range", 1, 0);
        av_opt_set_int(scaler, "dst_range", 0, 0);
    }
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return nullptr;
    }
    return scaler;
}

}  // namespace

// Pictures in any format but YUV 4:2:0 go through a bicubic scaler into
// convertedFrame, and so does the cover of an audio-only file that is larger
// than it is shown (FitCoverPicture), which is scaled down on the way. The
// scaler and its target are made for the first picture that needs them and
// made again only when a picture of another size, format or range arrives, so that
// neither is ever used past what it was made for.
const AVFrame* Demuxer::ToYuv420p(AVFrame* frame, bool* fatal) {
    VideoPart& video = av_->video;
    const int width = frame->width;
    const int height = frame->height;
    const PictureSize out =
        av_->input.audioOnly ? FitCoverPicture(width, height) : PictureSize{width, height};
    // YUV 4:2:0 that says it is full range (VP9, AV1 and others decode it so,
    // where H.264 and MJPEG use the yuvj formats) is brought to limited range
    // like yuvj420p: the host receives limited-range I420 from every file.
    const bool fullRange =
        frame->format == AV_PIX_FMT_YUV420P && frame->color_range == AVCOL_RANGE_JPEG;
    if (frame->format == AV_PIX_FMT_YUV420P && !fullRange && out.width == width &&
        out.height == height) {
        return frame;
    }
    const bool fits = video.scaler && video.scalerWidth == width && video.scalerHeight == height &&
                      video.scalerFormat == frame->format && video.scalerFullRange == fullRange;
    if (!fits && !PrepareConversion(frame, fullRange, out, fatal)) {
        return nullptr;
    }
    AVFrame* converted = video.convertedFrame.get();
    sws_scale(video.scaler.get(), frame->data, frame->linesize, 0, height, converted->data,
              converted->linesize);
    return converted;
}

bool Demuxer::PrepareConversion(const AVFrame* frame, bool fullRange, PictureSize out,
                                bool* fatal) {
    VideoPart& video = av_->video;
    video.scaler.reset(MakeScaler(frame->width, frame->height,
                                  static_cast<AVPixelFormat>(frame->format), fullRange, out));
    if (!video.scaler) {
        *fatal = true;
        return false;
    }
    video.scalerWidth = frame->width;
    video.scalerHeight = frame->height;
    video.scalerFormat = frame->format;
    video.scalerFullRange = fullRange;
    // libswscale writes whole vectors: up to a vector past a row's end, and
    // past the end of the last row. The target is FFmpeg's own frame buffer,
    // whose rows are aligned and padded and whose planes end in padding, so
    // that even a picture a few pixels wide is written within it.
    if (!video.convertedFrame) {
        video.convertedFrame.reset(av_frame_alloc());
    }
    if (!video.convertedFrame) {
        video.scaler.reset();  // try again with the next picture
        return false;
    }
    AVFrame* converted = video.convertedFrame.get();
    av_frame_unref(converted);
    converted->width = out.width;
    converted->height = out.height;
    converted->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(converted, kScalerTargetAlign) < 0) {
        av_frame_unref(converted);
        video.scaler.reset();  // try again with the next picture
        return false;
    }
    return true;
}

}  // namespace vemora
