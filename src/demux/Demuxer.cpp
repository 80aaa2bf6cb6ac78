// Demuxer setup: opening the input and its decoders, closing them, and what
// the owner may ask about the opened streams.
#include "demux/Demuxer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include "base/Log.h"
#include "demux/AudioLayout.h"
#include "demux/DemuxerState.h"
#include "demux/StreamRules.h"
#include "platform/CodePage.h"
#include "vemora/vemora.h"

namespace vemora {

namespace {

// FFmpeg's no-timestamp value (-2^63) as a double: no timed packet yet.
constexpr double kNoTimestampSeconds = -9223372036854775808.0;
constexpr size_t kCodecNameBytes = sizeof(MediaInfo::videoCodecName);
// How long Init waits, in all, for an input that stops delivering while it is
// probed. Probing needs data and cannot be stopped by the owner, so a host's
// Open is bounded by this (the same bound the engine's thread stops use);
// once it has passed, the reads of the probe give up and the probe decides
// with what it has read.
constexpr auto kProbeWaitLimit = std::chrono::milliseconds(5000);

// The subtitle stream to show: FFmpeg's best one when it is text, else the
// first text stream of the file, and the best (a bitmap track) only when the
// file has no text track.
// The protocols an input may open in turn: local files, and the local-only
// layers over them (decryption of an HLS segment, inline data).
constexpr const char* kLocalProtocols = "file,crypto,data";

DictionaryPtr LocalInputOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kLocalProtocols, 0);
    return DictionaryPtr(options);
}

std::wstring SystemErrorText(int code) {
    char text[128];
    return Utf8ToWide(strerror_r(code, text, sizeof text));
}

// Why the file system did not open a path: a URL gets its own reason (the
// engine plays local files only), anything else what the system says.
std::wstring WhyNotOpened(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        const int error = errno;
        const char* protocol = avio_find_protocol_name(path);
        const bool url = std::strncmp(path, "file:", 5) == 0 ||
                         (protocol != nullptr && std::strcmp(protocol, "file") != 0) ||
                         std::strstr(path, "://") != nullptr;
        if (url) {
            return L"URLs are not supported: play a local file";
        }
        return L"the file cannot be opened (" + SystemErrorText(error) + L")";
    }
    if (S_ISDIR(status.st_mode)) {
        return L"a folder, not a media file";
    }
    if (::access(path, R_OK) != 0) {
        return L"the file cannot be opened (" + SystemErrorText(errno) + L")";
    }
    return L"the file cannot be opened";
}

// The most pixels a decoder of this stream may make of one picture.
int64_t MaxPixelsFor(const AVStream* stream) {
    const bool still =
        IsStillPictureStream(stream->avg_frame_rate, stream->r_frame_rate, stream->disposition);
    return still ? kMaxCoverPixels : kMaxVideoPixels;
}

int ChooseSubtitleStream(const AVFormatContext* context, int best) {
    if (best >= 0 && static_cast<unsigned>(best) < context->nb_streams &&
        IsTextSubtitleStream(context->streams[best])) {
        return best;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (IsTextSubtitleStream(context->streams[i])) {
            return static_cast<int>(i);
        }
    }
    return best;
}

void CopyCodecName(char (&field)[kCodecNameBytes], const char* name) {
    if (name == nullptr) {
        return;
    }
    // As strncpy does: zero-padded, and not terminated when the name has 32
    // bytes or more.
    size_t i = 0;
    for (; i < kCodecNameBytes && name[i] != '\0'; ++i) {
        field[i] = name[i];
    }
    for (; i < kCodecNameBytes; ++i) {
        field[i] = '\0';
    }
}

// FFmpeg's words for an error code, as wide text.
std::wstring FfmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Utf8ToWide(text);
}

std::wstring CodecNameText(AVCodecID id) {
    const char* name = avcodec_get_name(id);
    return Utf8ToWide(name != nullptr ? name : "unknown");
}

// Audio and no real video: no video stream, or only a still picture.
bool IsAudioOnlyStreams(const DemuxerState& av) {
    if (av.audio.audioStream == nullptr) {
        return false;
    }
    if (av.video.videoStream == nullptr) {
        return true;
    }
    return IsStillPictureStream(av.video.videoStream->avg_frame_rate,
                                av.video.videoStream->r_frame_rate,
                                av.video.videoStream->disposition);
}

// A video stream with audio that is one picture for the whole file, as its
// frame count or its duration tag tells.
bool IsStillVideo(const AVStream* video, const AVFormatContext* context, double frameRate) {
    const AVDictionaryEntry* frames = av_dict_get(video->metadata, "NUMBER_OF_FRAMES", nullptr, 0);
    const AVDictionaryEntry* length = av_dict_get(video->metadata, "DURATION", nullptr, 0);
    int64_t frameCount = video->nb_frames;
    if (frameCount <= 0 && frames != nullptr) {
        frameCount = std::strtoll(frames->value, nullptr, 10);
    }
    const double fileSeconds = context->duration != AV_NOPTS_VALUE
                                   ? static_cast<double>(context->duration) / AV_TIME_BASE
                                   : 0.0;
    return IsSingleFrameVideo(frameCount,
                              length != nullptr ? ParseDurationTag(length->value) : -1.0,
                              frameRate > 0.0 ? 1.0 / frameRate : 0.0, fileSeconds);
}

}  // namespace

bool IsTextSubtitleStream(const AVStream* stream) {
    if (stream->codecpar == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        return false;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

OpenedDecoder OpenDecoder(const AVStream* stream, int threads) {
    OpenedDecoder opened;
    if (stream == nullptr || stream->codecpar == nullptr) {
        return opened;
    }
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return opened;
    }
    context->pkt_timebase = stream->time_base;
    opened.streamCodec = context->codec_id;
    opened.codec = avcodec_find_decoder(context->codec_id);
    if (opened.codec == nullptr) {
        opened.status = OpenedDecoder::Status::NoDecoder;
        return opened;
    }
    context->thread_count = threads;
    if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
        context->max_pixels = MaxPixelsFor(stream);
    }
    if (avcodec_open2(context.get(), opened.codec, nullptr) < 0) {
        opened.status = OpenedDecoder::Status::CannotOpen;
        return opened;
    }
    opened.status = OpenedDecoder::Status::Open;
    opened.decoder = std::move(context);
    return opened;
}

DemuxerState::DemuxerState() : audioBuffer(std::make_unique<uint8_t[]>(kAudioBufferBytes)) {
    Reset();
}

void DemuxerState::Reset() {
    // The decoders first: nothing of theirs refers to the input, but a
    // subtitle decoder may hold a reference to the streams' side data. Then
    // the context, then the I/O it reads through.
    video = VideoPart{};
    audio = AudioPart{};
    subtitle = SubtitlePart{};
    input.context.reset();
    input = InputPart{};
    firstPts = 0.0;
    decodersAtEnd = false;
    landing = SeekLanding{};
    nextVideoPts.store(0.0);
    readPosition.store(0);
    seek.Reset();
}

Demuxer::Demuxer() : av_(std::make_unique<DemuxerState>()) {}

Demuxer::~Demuxer() {
    // The thread runs this object's Run: it must end before anything goes.
    Stop();
    Close();
}

int Demuxer::InterruptCallback(void* opaque) {
    const auto* self = static_cast<const Demuxer*>(opaque);
    // Outside Run (Init, Close, a probe) stopRequested is 1 by default: only a
    // stop asked of the running loop interrupts a read.
    return self->loopRunning_.load(std::memory_order_acquire) && self->stopRequested.load() != 0
               ? 1
               : 0;
}

int32_t Demuxer::Init(std::wstring path) {
    // Init on an open Demuxer would lose its input: release it first, and
    // never reset the state under a running loop.
    Stop();
    Close();
    // A loop that outlived its forced end may still use the state.
    if (IsRunaway()) {
        return -1;
    }
    StartAfresh();
    if (!OpenInput(path)) {
        return -1;
    }
    ChooseStreams();
    if (!OpenDecoders()) {
        av_->Reset();
        return -1;
    }
    TakeSnapshot();
    // A file whose sound starts after its pictures gets silence from the
    // pictures' start: the host's audio clock then runs from there.
    if (av_->audio.audioStream != nullptr && av_->video.videoStream != nullptr &&
        !IsAudioOnlyStreams(*av_) && av_->video.videoStream->start_time != AV_NOPTS_VALUE) {
        av_->audio.leadInFrom = TimestampToSeconds(av_->video.videoStream->start_time,
                                                   av_->video.videoStream->time_base);
    }
    TakeTrackSnapshot();
    const AVInputFormat* format = av_->input.context->iformat;
    av_->input.audioDriven = av_->input.audioOnly;
    av_->input.seekByBytes = format != nullptr && (format->flags & AVFMT_TS_DISCONT) != 0 ? 1 : 0;
    initialized_ = true;
    return 0;
}

void Demuxer::StartAfresh() {
    av_->Reset();
    subtitleOpen_ = false;
    endOfInput_.store(false);
    landingOpen_.store(false);
    // Frames of this input count as decoded after every earlier request.
    carriedSeek_.store(av_->seek.Last());
    {
        std::lock_guard<std::mutex> lock(referenceLock_);
        presented_ = ByteReference{};
        requested_ = ByteReference{};
    }
    av_->firstPts = kNoTimestampSeconds;
    failure_.clear();
}

bool Demuxer::OpenInput(const std::wstring& path) {
    char name[kPathBufferBytes];
    if (!WidePathToFileName(path, name)) {
        failure_ = L"the path is empty or too long";
        return false;
    }
    // Only what the file system opens is played, through our own I/O, whose
    // waits a stop can cut short. Nothing is left to FFmpeg's network
    // protocols: the engine plays local files.
    InputPart& input = av_->input;
    input.reader = MediaInput::Open(name, &Demuxer::InterruptCallback, this);
    if (!input.reader) {
        failure_ = WhyNotOpened(name);
        return false;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        input.reader.reset();
        failure_ = L"out of memory";
        return false;
    }
    raw->interrupt_callback.callback = &Demuxer::InterruptCallback;
    raw->interrupt_callback.opaque = this;
    raw->pb = input.reader->Io();
    input.reader->LimitWaitsUntil(std::chrono::steady_clock::now() + kProbeWaitLimit);
    // A format that opens further inputs itself (an HLS or DASH playlist, a
    // concat list) may open local files only, whatever the file lists.
    DictionaryPtr options = LocalInputOptions();
    AVDictionary* rawOptions = options.release();
    // avformat_open_input frees the context when it fails (never a custom I/O).
    const int opened = avformat_open_input(&raw, name, nullptr, &rawOptions);
    options.reset(rawOptions);
    if (opened < 0) {
        input.reader.reset();
        failure_ = L"not a media file FFmpeg can read (" + FfmpegErrorText(opened) + L")";
        return false;
    }
    input.context.reset(raw);
    if (!input.context) {
        Log(LogInfo, L"Demuxer::Init: Could not deduce input format from file extension: %ls",
            path.c_str());
        failure_ = L"the input format is unknown";
        av_->Reset();
        return false;
    }
    return ProbeStreams(path);
}

bool Demuxer::ProbeStreams(const std::wstring& path) {
    InputPart& input = av_->input;
    AVFormatContext* context = input.context.get();
    // The probe decodes pictures: it is held to the sizes the engine plays,
    // so that a file declaring a huge picture is refused before the probe
    // allocates and decodes pictures of that size.
    std::vector<AVDictionary*> streamOptions(context->nb_streams, nullptr);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        av_dict_set_int(&streamOptions[i], "max_pixels", MaxPixelsFor(context->streams[i]), 0);
    }
    const int r = avformat_find_stream_info(context, streamOptions.data());
    for (AVDictionary*& options : streamOptions) {
        av_dict_free(&options);
    }
    if (r < 0) {
        Log(LogInfo, L"avformat_find_stream_info error: %d, %ls", r, path.c_str());
        failure_ = L"its streams cannot be read (" + FfmpegErrorText(r) + L")";
        av_->Reset();
        return false;
    }
    if (input.reader) {
        // The loop's reads wait for data as long as it takes; a stop ends them.
        input.reader->LiftWaitLimit();
        if (input.reader->WaitLimitReached() && context->pb != nullptr) {
            // The probe gave up on a stalled input, which FFmpeg took for its
            // end: let the loop read on once data comes again.
            context->pb->eof_reached = 0;
            context->pb->error = 0;
        }
    }
    return true;
}

void Demuxer::ChooseStreams() {
    DemuxerState& av = *av_;
    AVFormatContext* context = av.input.context.get();
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    const int subtitle =
        ChooseSubtitleStream(context, av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1,
                                                          audio >= 0 ? audio : video, nullptr, 0));
    auto keep = [context](int index, AVMediaType type) -> AVStream* {
        if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams) {
            return nullptr;
        }
        AVStream* stream = context->streams[index];
        return stream->codecpar != nullptr && stream->codecpar->codec_type == type ? stream
                                                                                   : nullptr;
    };
    if ((av.video.videoStream = keep(video, AVMEDIA_TYPE_VIDEO)) != nullptr) {
        av.video.videoIndex = video;
    }
    if ((av.audio.audioStream = keep(audio, AVMEDIA_TYPE_AUDIO)) != nullptr) {
        av.audio.audioIndex = audio;
    }
    if ((av.subtitle.subtitleStream = keep(subtitle, AVMEDIA_TYPE_SUBTITLE)) != nullptr) {
        av.subtitle.subtitleIndex = subtitle;
    }
}

bool Demuxer::OpenDecoders() {
    DemuxerState& av = *av_;
    if (av.video.videoStream != nullptr && !OpenVideo(av.video.videoStream)) {
        return false;
    }
    if (av.audio.audioStream != nullptr && !OpenAudio(av.audio.audioStream)) {
        return false;
    }
    if (av.video.videoStream == nullptr && av.audio.audioStream == nullptr) {
        failure_ = L"no decodable stream";
        return false;
    }
    // Embedded subtitles are not needed: without their decoder the file
    // plays without them.
    if (av.subtitle.subtitleStream != nullptr) {
        subtitleOpen_ = OpenSubtitle(av.subtitle.subtitleStream);
    }
    return true;
}

// What host threads may ask while the loop runs is taken once here, so that
// they never read what the decoders change as they go (sizes, I/O state).
void Demuxer::TakeSnapshot() {
    DemuxerState& av = *av_;
    AVFormatContext* context = av.input.context.get();
    StreamInfo& info = av.input.info;
    info = StreamInfo{};
    if (av.video.videoStream != nullptr && av.video.videoDecoder) {
        info.width = av.video.videoDecoder->width;
        info.height = av.video.videoDecoder->height;
        if (IsAudioOnlyStreams(av)) {
            // A cover is shown scaled to fit (ToYuv420p), and presented so.
            const PictureSize shown = FitCoverPicture(info.width, info.height);
            info.width = shown.width;
            info.height = shown.height;
        }
        FrameRate rate = ChooseFrameRate(av.video.videoStream->avg_frame_rate,
                                         av.video.videoStream->r_frame_rate);
        info.frameRate = rate.whole;
        info.exactFrameRate = rate.exact;
    }
    if (av.audio.audioStream != nullptr && av.audio.audioDecoder) {
        info.sampleRate = av.audio.audioDecoder->sample_rate;
        info.channels = av.audio.audioDecoder->ch_layout.nb_channels;
    }
    StartTimes start = SplitStartTime(context->start_time);
    info.startTimeSec = start.seconds;
    info.startTimeMs = start.milliseconds;

    av.input.startTimeMicroseconds = context->start_time;
    av.input.durationMicroseconds = context->duration;
    av.input.bitRate = context->bit_rate;
    av.input.fileSize = context->pb != nullptr ? avio_size(context->pb) : 0;
    if (av.input.fileSize < 0) {
        av.input.fileSize = 0;
    }
    av.input.videoOnly = av.video.videoStream != nullptr && av.audio.audioStream == nullptr;
    av.input.audioOnly = IsAudioOnlyStreams(av);
    if (av.video.videoStream != nullptr && av.audio.audioStream != nullptr && !av.input.audioOnly) {
        av.video.stillVideo = IsStillVideo(av.video.videoStream, context, info.exactFrameRate);
    }
}

bool Demuxer::CheckOpened(const OpenedDecoder& opened, const DecoderMessages& messages) {
    switch (opened.status) {
        case OpenedDecoder::Status::Open:
            return true;
        case OpenedDecoder::Status::NoContext:
            return false;
        case OpenedDecoder::Status::NoDecoder:
            Log(LogInfo, messages.unsupported, opened.streamCodec);
            if (messages.kind != nullptr) {
                failure_ = std::wstring(L"no decoder for its ") + messages.kind + L" (" +
                           CodecNameText(opened.streamCodec) + L")";
            }
            return false;
        case OpenedDecoder::Status::CannotOpen:
            if (messages.cannotOpen != nullptr) {
                Log(LogInfo, messages.cannotOpen, opened.streamCodec, opened.codec->id);
            }
            if (messages.kind != nullptr) {
                failure_ = std::wstring(L"its ") + messages.kind + L" decoder cannot be opened (" +
                           CodecNameText(opened.codec->id) + L")";
            }
            return false;
    }
    return false;
}

bool Demuxer::OpenVideo(AVStream* stream) {
    static constexpr DecoderMessages kMessages{L"Demuxer::OpenVideo: unsupported codec: %d",
                                               L"Demuxer::OpenVideo: could not open codec: %d, %d",
                                               L"video"};
    // A declared size beyond what a decoder may make is refused by its size,
    // before a decoder is opened for it.
    const int64_t pixels = int64_t{stream->codecpar->width} * stream->codecpar->height;
    if (pixels > MaxPixelsFor(stream)) {
        wchar_t text[128];
        std::swprintf(text, std::size(text), L"picture size %dx%d outside 1-%d x 1-%d",
                      stream->codecpar->width, stream->codecpar->height, kMaxPictureWidth,
                      kMaxPictureHeight);
        failure_ = text;
        return false;
    }
    // As many threads as the picture size and rate need to decode in time
    // (VideoDecoderThreads, with the measurements). Frame threads hold each
    // picture back by a packet per thread, which the drain at the end of the
    // input gives out; a still picture (a cover image) decodes on one.
    const bool still =
        IsStillPictureStream(stream->avg_frame_rate, stream->r_frame_rate, stream->disposition);
    const FrameRate rate = ChooseFrameRate(stream->avg_frame_rate, stream->r_frame_rate);
    int threads =
        still ? kSingleDecoderThread
              : VideoDecoderThreads(stream->codecpar->width, stream->codecpar->height, rate.exact);
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer FFmpeg's frame threads allocate each picture in
    // their pool and hand it over with atomics the sanitizer cannot see, so
    // every 8 bytes of a picture read afterwards is a (suppressed) race report:
    // minutes for one 4K picture. The sanitizer build decodes on the loop's
    // own thread.
    threads = kSingleDecoderThread;
#endif
    OpenedDecoder opened = OpenDecoder(stream, threads);
    if (!CheckOpened(opened, kMessages)) {
        return false;
    }
    av_->video.videoDecoder = std::move(opened.decoder);
    return true;
}

bool Demuxer::OpenAudio(AVStream* stream) {
    static constexpr DecoderMessages kMessages{L"Demuxer::OpenAudio: unsupported codec: %d",
                                               L"Demuxer::OpenAudio: could not open codec: %d, %d",
                                               L"audio"};
    OpenedDecoder opened = OpenDecoder(stream, kSingleDecoderThread);
    if (!CheckOpened(opened, kMessages)) {
        return false;
    }
    AudioPart& audio = av_->audio;
    audio.audioDecoder = std::move(opened.decoder);
    // The output keeps the decoder's rate and channels, as 16-bit interleaved
    // PCM, until the owner overrides them. A decoder that already delivers
    // that format needs no resampler.
    const AVCodecContext& decoder = *audio.audioDecoder;
    AudioFormat format;
    format.sampleFormat = AV_SAMPLE_FMT_S16;
    format.sampleRate = decoder.sample_rate;
    format.channelLayout = OutputChannelMask(decoder.ch_layout);
    format.channels = decoder.ch_layout.nb_channels;
    audio.audioSource = format;
    audio.audioTarget = format;
    return true;
}

bool Demuxer::RenewAudioDecoder() {
    OpenedDecoder opened = OpenDecoder(av_->audio.audioStream, kSingleDecoderThread);
    if (opened.status != OpenedDecoder::Status::Open) {
        return false;
    }
    av_->audio.audioDecoder = std::move(opened.decoder);
    return true;
}

bool Demuxer::OpenSubtitle(AVStream* stream) {
    // Not Init's failure: a file whose subtitles cannot be decoded plays
    // without them.
    static constexpr DecoderMessages kMessages{L"Demuxer::OpenSubtitle: unsupported codec: %d",
                                               nullptr, nullptr};
    OpenedDecoder opened = OpenDecoder(stream, kSingleDecoderThread);
    if (!CheckOpened(opened, kMessages)) {
        return false;
    }
    av_->subtitle.subtitleDecoder = std::move(opened.decoder);
    return true;
}

int32_t Demuxer::Close() {
    // Nothing is released under a running loop, nor under one that outlived
    // its forced end: that one keeps the state for the life of the process.
    Stop();
    if (!initialized_ || IsRunaway()) {
        return 0;
    }
    initialized_ = false;
    subtitleOpen_ = false;
    ClearTrackSnapshot();
    // Every decoder (the subtitle decoder included), the buffers, the scaler,
    // the resampler and the input.
    av_->Reset();
    return 0;
}

int32_t Demuxer::GetStreamInfo(StreamInfo* info) {
    if (info == nullptr) {
        return -1;
    }
    *info = StreamInfo{};
    if (!initialized_) {
        return -1;
    }
    *info = av_->input.info;
    return 0;
}

int32_t Demuxer::FillMediaInfo(MediaInfo* info) {
    if (info == nullptr) {
        return -1;
    }
    std::memset(info, 0, sizeof(*info));
    if (!initialized_) {
        return -1;
    }
    if (av_->video.videoStream != nullptr) {
        info->videoWidth = static_cast<uint32_t>(av_->input.info.width);
        info->videoHeight = static_cast<uint32_t>(av_->input.info.height);
        const AVCodecContext* decoder = av_->video.videoDecoder.get();
        CopyCodecName(info->videoCodecName, decoder != nullptr && decoder->codec != nullptr
                                                ? decoder->codec->name
                                                : nullptr);
    }
    // The audio decoder's name (none without audio): a track switch on the
    // decode thread may change it, so it is read from its atomic, not from
    // the audio part.
    CopyCodecName(info->audioCodecName, audioCodecName_.load());
    info->fileSize = av_->input.fileSize;
    return 0;
}

bool Demuxer::IsVideoOnly() {
    return initialized_ && av_->input.videoOnly;
}

bool Demuxer::IsAudioOnly() {
    return initialized_ && av_->input.audioOnly;
}

void Demuxer::SetListener(DemuxerInterface* listener) {
    listener_.store(listener);
}

void Demuxer::SetOutputRate44100() {
    constexpr int32_t kForcedRate = 44100;
    av_->audio.audioSource.sampleRate = kForcedRate;
    av_->audio.audioTarget.sampleRate = kForcedRate;
}

void Demuxer::SetOutputStereo() {
    uint64_t stereo = DefaultChannelMask(2);
    av_->audio.audioSource.channelLayout = av_->audio.audioTarget.channelLayout = stereo;
    av_->audio.audioSource.channels = av_->audio.audioTarget.channels = 2;
}

void Demuxer::SetFontHeight(int32_t height) {
    fontHeight_ = height;
}

void Demuxer::DisableEmbeddedSubtitles() {
    subtitleOpen_ = false;
    subtitleShown_ = false;
}

int32_t Demuxer::GetDuration() {
    if (!initialized_) {
        Log(LogInfo, L"Demuxer::GetDuration error: av->context is null");
        return kDurationUnknown;
    }
    return DurationInUnits(av_->input.durationMicroseconds, 1000000);
}

int32_t Demuxer::GetDurationMs() {
    if (!initialized_) {
        Log(LogInfo, L"Demuxer::GetDuration error: av->context is null");
        return kDurationUnknown;
    }
    return DurationInUnits(av_->input.durationMicroseconds, 1000);
}

void Demuxer::SetVideoClock(double seconds) {
    av_->nextVideoPts.store(seconds);
}

}  // namespace vemora
