// The decode state of one Demuxer, in four parts (the input, the video, the
// audio and the subtitle stream, each reset by assignment), the loop's own
// fields, the resampler's output buffer and the fields that cross threads.
// Owned by the Demuxer and reused across Init/Close cycles.
//
// Threads: Init and Close fill and empty it on the owner's thread while the
// decode thread is stopped. While the loop runs it alone touches the decode
// fields; the input part and the streams and decoders that Init chose (the
// audio ones excepted, which a track switch replaces) do not change between
// Init and Close and are read by host threads without a lock; the atomics
// and the seek hand-over are the only fields both sides write or read while
// the loop runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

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

// A stream's decoder as OpenDecoder leaves it: open, or why not.
struct OpenedDecoder {
    enum class Status {
        Open,
        NoContext,   // no decoder context could be made from the stream
        NoDecoder,   // FFmpeg has no decoder for the stream's codec
        CannotOpen,  // the decoder refused to open
    };
    Status status = Status::NoContext;
    CodecContextPtr decoder;  // set when Open
    AVCodecID streamCodec = AV_CODEC_ID_NONE;
    const AVCodec* codec = nullptr;  // the decoder found for streamCodec
};

// A subtitle stream of text (not pictures): what the engine draws itself.
bool IsTextSubtitleStream(const AVStream* stream);

// The stream's decoder, open, decoding on `threads` threads: a context of our
// own made from the stream's codec parameters, with the stream's time base as
// its packet time base. Any thread; touches nothing but the stream.
OpenedDecoder OpenDecoder(const AVStream* stream, int threads);

// Decoder threads of the streams whose frames must come out packet by packet:
// audio (frame threads would hold every frame back by several packets, so the
// packet asked about, WantsAudio and the wait for room, would not be the one
// decoded), a still picture (a cover image has a single packet and must come
// out at once) and subtitles.
constexpr int kSingleDecoderThread = 1;

// Bytes of the resampler's output buffer.
constexpr size_t kAudioBufferBytes = 768000;

// Audio decoded after a seek whose first picture has not been checked yet:
// it waits in the Demuxer, so that a correction seek never hands the same
// audio over twice.
struct WaitingAudio {
    std::vector<uint8_t> data;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    double pts = 0.0;
};

// An exact seek aims this far before its target: decoders need the audio
// frames before the one that crosses it (transform overlap, bit reservoir),
// and a key frame's decode time may lie before its display time. Audio
// before target minus this is not decoded at all.
constexpr double kSeekPrerollSeconds = 0.15;

// How the last seek is landing (decode thread only).
struct SeekLanding {
    // Nothing the host is to see first after the seek has been handed over
    // yet: the first picture, or for a landing without pictures the first
    // audio. A paused loop reads on until it has.
    bool open = false;
    // The landing is known by its first picture (else by its first audio).
    bool byPicture = false;
    // Exact seek: pictures up to `target` are decoded, and the last of them
    // is held until a later one shows that it is the one showing at the
    // target (or the input ends).
    bool video = false;
    // Exact seek: audio before `target` is dropped and the frame that
    // crosses it is cut there.
    bool audio = false;
    // The first picture (or audio frame) is still to be checked against the
    // target; audio past the target waits until it has been.
    bool check = false;
    double target = 0.0;  // seconds of the file's clock
    // Correction seeks made for this request, and how the last one went.
    int corrections = 0;
    bool byBytes = false;
    // The last seek aimed at or before the start of the file: a picture
    // after the target cannot be improved on by seeking earlier.
    bool atStart = false;
    // A seek to the start whose first audio packet is still to be checked.
    bool audioFromStart = false;
    std::vector<WaitingAudio> waitingAudio;
};

// The input and what Init learnt of it. Filled by Init and emptied by Close on
// the owner's thread; fixed in between, when host threads read it without a
// lock (seekByBytes and the sizes included).
struct InputPart {
    // The input's own I/O for a local file: context reads through it, so it
    // must outlive the context (declared first, so destroyed last; Reset
    // releases the context before it).
    std::unique_ptr<MediaInput> reader;
    FormatContextPtr context;
    // What the host may ask about while the loop runs.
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
};

// The video stream, its decoder and the decode thread's picture state. The
// stream and decoder are set by Init; everything else is the decode thread's
// while the loop runs.
struct VideoPart {
    AVStream* videoStream = nullptr;  // owned by the input's context
    int32_t videoIndex = -1;
    CodecContextPtr videoDecoder;
    FramePtr videoFrame;  // the decode step's frame, made on first use
    // The decoder has taken a packet since it last gave out a picture: it
    // holds pictures back (reordering, frame threads) until later packets
    // come, or its input ends.
    bool picturesHeld = false;

    // Conversion to YUV 4:2:0 (ToYuv420p): the scaler's output (a frame
    // with its own padded buffer), and what the scaler was made for.
    FramePtr convertedFrame;
    ScalerPtr scaler;
    int32_t scalerWidth = 0;
    int32_t scalerHeight = 0;
    int32_t scalerFormat = AV_PIX_FMT_NONE;
    bool scalerFullRange = false;  // made for full-range YUV420P

    // The picture held by an exact seek (see SeekLanding::video), with its
    // time.
    FramePtr heldPicture;
    bool holding = false;
    double heldPts = 0.0;

    // The video is one still picture for the whole file (not flagged as a
    // cover): known from the stream's frame count or duration at Init, or
    // from the audio running far past its only packet. Seeks then go by the
    // audio stream, and stillPicture, a reference to the one picture, is
    // handed over again at the target.
    bool stillVideo = false;
    FramePtr stillPicture;
    int64_t videoPacketsRead = 0;

    // The longest distance seen between two key frames of the video, in
    // seconds (0 unknown). Inputs whose time seeks land on any packet start
    // that far before the target, so that a key frame lies before it.
    double keyInterval = 0.0;
    double lastKeyPts = -1.0;
    // Time of the last video packet, in seconds.
    double lastVideoPacketPts = 0.0;
    // The decoder was drained before the end of the input, because the audio
    // ran far ahead while it held its pictures (GiveOutHeldPictures); it is
    // flushed before it takes another packet.
    bool videoDrainedEarly = false;
};

// The audio stream, its decoder, the resampler and the audio clock. The
// stream, decoder and formats are set by Init (and the owner's overrides
// before the thread starts); a track switch replaces stream and decoder on
// the decode thread, which alone touches this part while the loop runs.
struct AudioPart {
    AVStream* audioStream = nullptr;  // owned by the input's context
    int32_t audioIndex = -1;
    CodecContextPtr audioDecoder;
    FramePtr audioFrame;      // the decode step's frame, made on first use
    AudioFormat audioSource;  // the decoded format the resampler was made for
    AudioFormat audioTarget;  // the format handed to the listener
    ResamplerPtr resampler;   // made on demand (EnsureResampler)
    // The audio clock: time of the next audio sample, in seconds.
    double audioPts = 0.0;
    // Where the next block handed over should start (seconds): the end of
    // the one before; NaN before the first block since Init or a seek.
    double expectedPts = std::numeric_limits<double>::quiet_NaN();
    // Since Init, until the first block: the time the pictures start, from
    // which silence stands in for sound that starts later. NaN: none.
    double leadInFrom = std::numeric_limits<double>::quiet_NaN();
};

// The embedded subtitle stream and its decoder (Init, a track switch).
struct SubtitlePart {
    AVStream* subtitleStream = nullptr;  // owned by the input's context
    int32_t subtitleIndex = -1;
    CodecContextPtr subtitleDecoder;
};

// One send/receive stream as the Demuxer's decode step drives it.
struct Demuxer::DecodeStep {
    // The stream's decoder, read through its owner at every call: a seek
    // that a frame sets off may renew it (RenewAudioDecoder).
    CodecContextPtr* decoder = nullptr;
    FramePtr* frame = nullptr;  // the stream's frame, made on first use
    // Set when the decoder takes a packet, cleared by each frame it gives
    // out (VideoPart::picturesHeld); null for a stream that does not ask.
    bool* holdsFrames = nullptr;
    // Logged with FFmpeg's code when a packet is refused or a frame cannot be
    // received (not for "later" or the end); null: silent.
    const wchar_t* errorFormat = nullptr;
    FrameHandler handle = nullptr;
};

struct DemuxerState {
    DemuxerState();

    // Every part and every field back to its reset value, except
    // audioBuffer. Only while the decode thread is stopped.
    void Reset();

    InputPart input;
    VideoPart video;
    AudioPart audio;
    SubtitlePart subtitle;

    // The resampler's output, kAudioBufferBytes, made once with the state.
    const std::unique_ptr<uint8_t[]> audioBuffer;

    // The loop's own (decode thread). firstPts < 0: no timed packet since
    // Init or the last seek. decodersAtEnd: the loop has sent the flush
    // packet to the decoders at the end of the input; the next seek then
    // resets every decoder.
    double firstPts = 0.0;
    bool decodersAtEnd = false;
    SeekLanding landing;

    // Crossing threads, as whole values. The video clock, in seconds: the
    // time given to the next picture without a timestamp; SetVideoClock
    // writes it from a host thread.
    std::atomic<double> nextVideoPts{0.0};
    // The input's position after the last packet read: the reference of a
    // byte seek before any picture was presented. Written by the loop, read
    // by RequestSeek on a host thread.
    std::atomic<int64_t> readPosition{0};
    // The seek requests: published by host threads, carried out by the loop.
    SeekHandOver seek;
};

}  // namespace vemora
