// The decode step that the video and audio paths share, as ffplay's
// decoder_decode_frame serves every stream: a packet goes to the stream's
// decoder, and every frame the decoder gives out for it goes to the stream's
// handler (TakePicture, TakeAudioFrame). The end of the input drains a decoder
// through the same step. Runs on the Demuxer's thread. Embedded subtitles
// keep their own path (DemuxerSubtitle.cpp): FFmpeg decodes them a packet at a
// time, without the send/receive pair.
#include "base/Log.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerState.h"

namespace vemora {

Demuxer::DecodeStep Demuxer::VideoStep() {
    VideoPart& video = av_->video;
    return DecodeStep{&video.videoDecoder, &video.videoFrame, &video.picturesHeld, nullptr,
                      &Demuxer::TakePicture};
}

Demuxer::DecodeStep Demuxer::AudioStep() {
    AudioPart& audio = av_->audio;
    return DecodeStep{&audio.audioDecoder, &audio.audioFrame, nullptr,
                      L"Error while decoding audio: %d", &Demuxer::TakeAudioFrame};
}

Demuxer::Flow Demuxer::DecodePacket(const DecodeStep& step, AVPacket* packet) {
    int r = avcodec_send_packet(step.decoder->get(), packet);
    if (r == AVERROR(EAGAIN)) {
        // The decoder wants its output read first; every frame is read after
        // each packet, so this is a safety net.
        Flow flow = ReceiveFrames(step, false);
        if (flow != Flow::Continue) {
            return flow;
        }
        r = avcodec_send_packet(step.decoder->get(), packet);
    }
    if (r < 0) {
        // A broken packet is dropped.
        if (step.errorFormat != nullptr) {
            Log(LogInfo, step.errorFormat, r);
        }
        return Flow::Continue;
    }
    if (step.holdsFrames != nullptr) {
        *step.holdsFrames = true;
    }
    return ReceiveFrames(step, false);
}

Demuxer::Flow Demuxer::DrainDecoder(const DecodeStep& step, bool atEnd) {
    avcodec_send_packet(step.decoder->get(), nullptr);
    return ReceiveFrames(step, atEnd);
}

Demuxer::Flow Demuxer::ReceiveFrames(const DecodeStep& step, bool atEnd) {
    FramePtr& slot = *step.frame;
    if (!slot) {
        slot.reset(av_frame_alloc());
        if (!slot) {
            return Flow::Continue;
        }
    }
    AVFrame* frame = slot.get();
    bool dropRest = false;
    for (;;) {
        const int r = avcodec_receive_frame(step.decoder->get(), frame);
        if (r < 0) {
            // No more frames for now, the end, or an error.
            if (r != AVERROR(EAGAIN) && r != AVERROR_EOF && step.errorFormat != nullptr) {
                Log(LogInfo, step.errorFormat, r);
            }
            return Flow::Continue;
        }
        if (step.holdsFrames != nullptr) {
            *step.holdsFrames = false;
        }
        FrameOutcome outcome;
        if (!dropRest) {
            outcome = (this->*step.handle)(frame, atEnd);
        }
        av_frame_unref(frame);
        if (outcome.flow != Flow::Continue) {
            return outcome.flow;
        }
        dropRest = dropRest || outcome.dropRest;
    }
}

}  // namespace vemora
