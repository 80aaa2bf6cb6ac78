// The decode state of one Demuxer: the open input, the chosen streams and
// their decoders, the audio buffer handed to the listener, the clocks and the
// seek hand-over. Owned by the Demuxer and reused across Init/Close cycles.
//
// Threads: Init and Close fill and empty it on the owner's thread while the
// decode thread is stopped. While the loop runs it alone touches the decode
// fields; the fields marked "fixed" do not change between Init and Close and
// are read by host threads without a lock; the atomics are the only fields
// both sides write or read while the loop runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "demux/AvHandles.h"
#include "demux/Demuxer.h"
#include "demux/MediaInput.h"
#include "demux/SeekHandOver.h"

namespace vemora {

// A PCM format: FFmpeg sample format, rate, channel mask (0 when the layout
// has none) and channel count.
struct AudioFormat {
    int32_t sampleFormat = AV_SAMPLE_FMT_NONE;
    int32_t sampleRate = 0;
    uint64_t channelLayout = 0;
    int32_t channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

// A decoder context of our own, made from the stream's codec parameters, with
// the stream's time base as its packet time base. Null when it cannot be made.
CodecContextPtr MakeDecoderContext(const AVStream* stream);

// Bytes of the resampler's output buffer.
constexpr size_t kAudioBufferBytes = 768000;

// The hints passed with CanAcceptFrames before a video and an audio packet.
constexpr int32_t kVideoRoomHint = 5000;
constexpr int32_t kAudioRoomHint = 7000;

struct DemuxerState {
    DemuxerState();

    // Every field back to its reset value, except audioSource, audioTarget and
    // audioBuffer. Only while the decode thread is stopped.
    void Reset();

    // Fixed: the input and the chosen streams (owned by context). A local
    // file is read through input, which context uses as its I/O and which
    // must outlive it (declared first, so destroyed last).
    std::unique_ptr<MediaInput> input;
    FormatContextPtr context;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVStream* subtitleStream = nullptr;
    int32_t videoIndex = -1;
    int32_t audioIndex = -1;
    int32_t subtitleIndex = -1;

    // One decoder context per chosen stream, made from its codec parameters.
    CodecContextPtr videoDecoder;
    CodecContextPtr audioDecoder;
    CodecContextPtr subtitleDecoder;

    // Fixed: what the host may ask about while the loop runs, taken at Init.
    StreamInfo info;
    bool audioOnly = false;
    bool videoOnly = false;
    int64_t fileSize = 0;
    int64_t durationMicroseconds = AV_NOPTS_VALUE;
    int64_t startTimeMicroseconds = AV_NOPTS_VALUE;
    int64_t bitRate = 0;
    // -1 not yet decided, 0 seek by time, 1 seek by byte position.
    int32_t seekByBytes = -1;
    // The file is audio-only: the loop paces audio packets.
    bool audioDriven = false;

    // Video path (decode thread).
    FramePtr videoFrame;
    FramePtr convertedFrame;  // the scaler's output, over convertedBuffer
    AvBuffer convertedBuffer;
    int32_t convertedSize = 0;
    ScalerPtr scaler;
    // What the scaler and convertedFrame were made for.
    int32_t scalerWidth = 0;
    int32_t scalerHeight = 0;
    int32_t scalerFormat = AV_PIX_FMT_NONE;
    bool skipNextVideoFrame = false;
    // The decoder has taken a packet since it last gave out a picture: it
    // holds pictures back (reordering, frame threads) until later packets
    // come, or its input ends.
    bool picturesHeld = false;
    // Time of the last video packet, in seconds.
    double lastVideoPacketPts = 0.0;
    // The decoder was drained before the end of the input, because the audio
    // ran far ahead while it held its pictures (GiveOutHeldPictures); it is
    // flushed before it takes another packet.
    bool videoDrainedEarly = false;

    // Audio path (decode thread).
    FramePtr audioFrame;
    AudioFormat audioSource;                 // the decoded format the resampler was made for
    AudioFormat audioTarget;                 // the format handed to the listener
    std::unique_ptr<uint8_t[]> audioBuffer;  // kAudioBufferBytes, the resampler's output
    ResamplerPtr resampler;

    // Clocks, in seconds. firstPts < 0: no timed packet since Init or the
    // last seek. Decode thread only, except nextVideoPts.
    double firstPts = 0.0;
    double audioPts = 0.0;
    double subtitlePts = 0.0;
    // The video clock; SetVideoClock writes it from a host thread.
    std::atomic<double> nextVideoPts{0.0};

    // Byte positions for seeks by bytes: the packet of the last decoded
    // picture (-1 unknown) and the input's position after the last packet
    // read. Written by the loop, read by RequestSeek on a host thread.
    std::atomic<int64_t> lastVideoPos{0};
    std::atomic<int64_t> readPosition{0};

    // Set when the loop has sent the flush packet to the decoders at the end
    // of the input; the next seek then resets every decoder.
    bool decodersAtEnd = false;

    SeekHandOver seek;
    // Sequence number of the request being carried out.
    uint64_t seekInProgress = 0;
};

}  // namespace vemora
