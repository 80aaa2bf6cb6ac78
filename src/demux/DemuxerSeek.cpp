// Seeking: the requests (host threads), carrying them out on the decode
// thread, and the landing of an exact seek.
//
// An exact seek goes to the key frame before the target and decodes forward
// from there without handing anything over until the target: the pictures
// before it are dropped (the non-reference ones are not even decoded), the
// last picture at or before the target is held until a later one (or the end
// of the input) shows that it is the one on screen at the target, and the
// audio frame that crosses the target is cut at the target's sample. The
// first picture decoded after the seek is checked: one after the target (the
// seek went to a packet after the key frame the target needs) makes the seek
// again, further back, a few times at most.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Log.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerState.h"
#include "demux/StreamRules.h"

namespace vemora {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// At most this many correction seeks per request.
constexpr int kMaxLandingCorrections = 3;
// A time seek that landed after its target aims this much further back with
// each correction (seconds, at least the key-frame interval seen).
constexpr double kFirstBackoffSeconds = 1.0;
// Timestamps within this of the target count as at the target.
constexpr double kLandingToleranceSeconds = 0.0005;

int64_t SecondsToMicroseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * kMicrosecondsPerSecond));
}

}  // namespace

bool Demuxer::SeekPending() const {
    return av_->seek.Pending();
}

bool Demuxer::LandingOpen() const {
    return av_->landing.open;
}

uint64_t Demuxer::RequestSeek(int64_t targetSec, int64_t currentSec) {
    return RequestSeekIn(targetSec, currentSec, kMicrosecondsPerSecond);
}

uint64_t Demuxer::RequestSeekMs(int64_t targetMs, int64_t currentMs) {
    return RequestSeekIn(targetMs, currentMs, 1000);
}

bool Demuxer::SetSeekMode(int32_t mode) {
    if (mode != SeekModeExact && mode != SeekModeKeyframe) {
        return false;
    }
    seekMode_.store(mode);
    return true;
}

void Demuxer::NotePresentedPicture(int64_t position, double pts) {
    std::lock_guard<std::mutex> lock(referenceLock_);
    presented_.position = position;
    presented_.seconds = pts;
}

uint64_t Demuxer::RequestSeekIn(int64_t target, int64_t current, int64_t microsecondsPerUnit) {
    SeekInput input;
    input.target = target;
    input.current = current;
    input.microsecondsPerUnit = microsecondsPerUnit;
    input.byBytes = av_->input.seekByBytes == 1;
    input.startTimeMicroseconds = av_->input.startTimeMicroseconds;
    input.mode = seekMode_.load();
    std::lock_guard<std::mutex> lock(referenceLock_);
    if (input.byBytes) {
        // The distance counts from a place whose time is known: the byte
        // target of a request still in flight, else the packet of the
        // picture presented last, else (nothing presented yet) where reading
        // has got to, at the owner's position.
        ByteReference reference = presented_;
        if ((SeekPending() || landingOpen_.load()) && requested_.position >= 0) {
            reference = requested_;
        }
        if (reference.position >= 0) {
            double start =
                av_->input.startTimeMicroseconds != AV_NOPTS_VALUE &&
                        av_->input.startTimeMicroseconds > 0
                    ? static_cast<double>(av_->input.startTimeMicroseconds) / kMicrosecondsPerSecond
                    : 0.0;
            input.current = static_cast<int64_t>(std::llround(
                (reference.seconds - start) * kMicrosecondsPerSecond / microsecondsPerUnit));
            input.referencePosition = reference.position;
        } else {
            input.referencePosition = av_->readPosition.load();
        }
        input.bitRate = av_->input.bitRate;
        input.fileSize = av_->input.fileSize;
    }
    SeekPlan plan = PlanSeek(input);
    if (input.byBytes) {
        requested_.position = plan.target;
        requested_.seconds = static_cast<double>(plan.timeTarget) / kMicrosecondsPerSecond;
    }
    const uint64_t sequence = av_->seek.Publish(plan);
    // The end of the input is reported again once reached after the seek.
    endOfInput_.store(false, std::memory_order_release);
    Wake();
    return sequence;
}

// A seek by time that must not land after its target; a demuxer that cannot
// meet that gets the whole range (it may know nothing of the stretch of the
// file before the target).
int Demuxer::SeekToTime(int64_t microseconds) {
    AVFormatContext* context = av_->input.context.get();
    int r = avformat_seek_file(context, -1, kInt64Min, microseconds, microseconds, 0);
    if (r < 0) {
        r = avformat_seek_file(context, -1, kInt64Min, microseconds, kInt64Max, 0);
    }
    return r;
}

int Demuxer::SeekToBytes(int64_t position) {
    return avformat_seek_file(av_->input.context.get(), -1, kInt64Min, position, kInt64Max,
                              AVSEEK_FLAG_BYTE);
}

// The start of the file, where every stream's first packet is read again:
// by time, or for inputs read by byte position from the first byte. Some
// demuxers (Matroska) then drop the audio packets before the video's first
// key frame; the first audio packet is checked (CheckAudioFromStart).
int Demuxer::SeekToStart() {
    int r = av_->input.seekByBytes == 1 ? SeekToBytes(0) : -1;
    return r >= 0 ? r : SeekToTime(StartMicroseconds());
}

int64_t Demuxer::StartMicroseconds() const {
    return av_->input.startTimeMicroseconds != AV_NOPTS_VALUE
               ? std::max<int64_t>(av_->input.startTimeMicroseconds, 0)
               : 0;
}

Demuxer::Flow Demuxer::CheckAudioFromStart(const AVPacket* packet) {
    DemuxerState& av = *av_;
    av.landing.audioFromStart = false;
    const AVStream* stream = av.audio.audioStream;
    if (packet->pts == AV_NOPTS_VALUE || stream->start_time == AV_NOPTS_VALUE) {
        return Flow::Continue;
    }
    const double first = TimestampToSeconds(stream->start_time, stream->time_base);
    if (TimestampToSeconds(packet->pts, stream->time_base) <= first + kLandingToleranceSeconds) {
        return Flow::Continue;
    }
    // The audio stream's own seek keeps its first packets.
    if (SeekAudioStream(StartMicroseconds()) < 0) {
        return Flow::Continue;
    }
    SeekLanding& landing = av.landing;
    const int corrections = landing.corrections;
    FlushForSeek(true);
    SeekPlan plan;
    plan.mode = SeekModeExact;
    plan.timeTarget = SecondsToMicroseconds(landing.target);
    BeginLanding(plan, landing.byPicture, StartMicroseconds());
    landing.corrections = corrections;
    landing.audioFromStart = false;
    return Flow::Abandon;
}

int Demuxer::SeekAudioStream(int64_t microseconds) {
    const AVStream* stream = av_->audio.audioStream;
    const int64_t ts = av_rescale_q(microseconds, AV_TIME_BASE_Q, stream->time_base);
    AVFormatContext* context = av_->input.context.get();
    int r = avformat_seek_file(context, av_->audio.audioIndex, kInt64Min, ts, ts, 0);
    if (r < 0) {
        r = avformat_seek_file(context, av_->audio.audioIndex, kInt64Min, ts, kInt64Max, 0);
    }
    return r;
}

// The decoders forget everything before the jump. After the end of the input
// every decoder has seen its flush packet and is reset, whatever the file.
void Demuxer::FlushForSeek(bool atStart) {
    DemuxerState& av = *av_;
    const bool resetAll = av.decodersAtEnd;
    if (av.audio.audioDecoder && (!av.input.videoOnly || resetAll)) {
        if (!atStart || !RenewAudioDecoder()) {
            avcodec_flush_buffers(av.audio.audioDecoder.get());
        }
        // A resampler keeps samples of its own (filter delay): they belong
        // before the jump.
        if (av.audio.resampler) {
            swr_init(av.audio.resampler.get());
        }
    }
    if (!av.input.audioDriven || resetAll) {
        if (av.video.videoDecoder) {
            avcodec_flush_buffers(av.video.videoDecoder.get());
            av.video.videoDecoder->skip_frame = AVDISCARD_DEFAULT;
            av.video.picturesHeld = false;
            av.video.videoDrainedEarly = false;
        }
        if (av.subtitle.subtitleDecoder && subtitleOpen_) {
            avcodec_flush_buffers(av.subtitle.subtitleDecoder.get());
        }
    }
    if (av.video.heldPicture) {
        av_frame_unref(av.video.heldPicture.get());
    }
    av.video.holding = false;
    av.video.lastKeyPts = -1.0;
    av.landing.waitingAudio.clear();
    // The sound after the jump is not continued from the sound before it.
    av.audio.expectedPts = std::numeric_limits<double>::quiet_NaN();
    av.audio.leadInFrom = std::numeric_limits<double>::quiet_NaN();
    av.decodersAtEnd = false;
    av.firstPts = -1.0;
}

void Demuxer::BeginLanding(const SeekPlan& plan, bool byPicture, int64_t aimedAt) {
    SeekLanding& landing = av_->landing;
    const bool exact = plan.mode == SeekModeExact;
    landing.open = true;
    landing.byPicture = byPicture;
    landing.target = static_cast<double>(plan.timeTarget) / kMicrosecondsPerSecond;
    landing.video = exact && byPicture;
    landing.audio = exact && av_->audio.audioDecoder != nullptr && !av_->input.videoOnly;
    landing.check = exact;
    landing.atStart = AimsAtStart(aimedAt);
    landing.audioFromStart = exact && landing.atStart && av_->audio.audioStream != nullptr;
    landingOpen_.store(true);
}

bool Demuxer::AimsAtStart(int64_t microseconds) const {
    return microseconds <= StartMicroseconds();
}

bool Demuxer::CarryOutSeek() {
    DemuxerState& av = *av_;
    SeekPlan plan;
    const uint64_t sequence = av.seek.Read(&plan);
    const int64_t aim = SeekAim(plan);
    // A still picture for the whole file: the audio stream decides where
    // reading goes on, and the picture is handed over again.
    const bool byAudio =
        av.video.stillVideo && av.audio.audioStream != nullptr && av.video.stillPicture;
    bool byBytes = false;
    const int r = MoveInput(plan, aim, byAudio, &byBytes);
    if (r < 0) {
        const int64_t logged = byBytes ? plan.target : plan.timeTarget;
        Log(LogInfo, L"avformat_seek_file error: %d, ts=%lld", r, static_cast<long long>(logged));
        av.seek.MarkDone(sequence);
        // A seek cut short by a stop ends the loop; any other failure leaves
        // the input where it was (a damaged index, an input that cannot seek)
        // and reading goes on from there: what comes is taken as this seek's
        // pictures and audio, and after the end of the input the end is
        // reported again.
        if (stopRequested.load() != 0) {
            return false;
        }
        Log(LogInfo, L"Demuxer::Seek: the input cannot seek there; playing on from where it is");
        carriedSeek_.store(sequence, std::memory_order_release);
        runListener_->OnEvent(DemuxerEventSeekFailed, static_cast<intptr_t>(sequence), 0.0);
        endOfInput_.store(false, std::memory_order_release);
        return true;
    }
    const int64_t aimedAt = byBytes ? kInt64Max : aim;
    FlushForSeek(AimsAtStart(aimedAt));
    carriedSeek_.store(sequence, std::memory_order_release);
    const bool byPicture = !byAudio && av.video.videoDecoder != nullptr && !av.input.audioOnly;
    BeginLanding(plan, byPicture, aimedAt);
    av.landing.corrections = 0;
    av.landing.byBytes = byBytes;
    // Only this request is done: one published meanwhile stays pending.
    av.seek.MarkDone(sequence);
    // A request that arrived while the end was being reported may have
    // cleared the flag before the loop set it; the seek re-arms it here.
    endOfInput_.store(false, std::memory_order_release);
    if (byAudio) {
        // The one picture is shown again at once, at the target.
        if (HandOverPicture(av.video.stillPicture.get(), av.landing.target) == Flow::Fail) {
            return false;
        }
    }
    return true;
}

// Exact seeks start a little before the target; an input whose time seeks
// land on any packet (a transport stream) starts a key-frame interval earlier
// still, so that a key frame lies before the target.
int64_t Demuxer::SeekAim(const SeekPlan& plan) const {
    double back = plan.mode == SeekModeExact ? kSeekPrerollSeconds : 0.0;
    if (av_->input.seekByBytes == 1) {
        back += std::max(av_->video.keyInterval, kFirstBackoffSeconds);
    }
    return plan.timeTarget - SecondsToMicroseconds(back);
}

int Demuxer::MoveInput(const SeekPlan& plan, int64_t aim, bool byAudio, bool* byBytes) {
    const bool exact = plan.mode == SeekModeExact;
    const bool inputByBytes = av_->input.seekByBytes == 1;
    if (byAudio) {
        return SeekAudioStream(aim);
    }
    if (exact && AimsAtStart(aim)) {
        return SeekToStart();
    }
    if (exact || inputByBytes) {
        const int r = SeekToTime(aim);
        if (r >= 0 || !inputByBytes) {
            return r;
        }
        // Timestamps that a time seek cannot use: by bytes, from the
        // estimate, corrected once the landing is known.
        *byBytes = true;
        return SeekToBytes(plan.target);
    }
    // The key frame at or before the target, anywhere in the file.
    return avformat_seek_file(av_->input.context.get(), -1, kInt64Min, plan.timeTarget, kInt64Max,
                              0);
}

bool Demuxer::CorrectLanding(double landed, int64_t position) {
    DemuxerState& av = *av_;
    SeekLanding& landing = av.landing;
    // An input read by byte position whose time seek landed far from the
    // target: its timestamps do not lead there (they jump), so the next
    // step goes by bytes from this landing.
    if (!landing.byBytes && av.input.seekByBytes == 1 && position >= 0 &&
        std::abs(landed - landing.target) > kMaxForwardDecodeSeconds) {
        landing.byBytes = true;
    }
    const bool late = landed > landing.target + kLandingToleranceSeconds;
    const bool farEarly = landing.byBytes && landing.target - landed > kMaxForwardDecodeSeconds;
    if ((!late && !farEarly) || landing.corrections >= kMaxLandingCorrections) {
        return false;
    }
    int64_t aimedAt = kInt64Max;
    if (!SeekAgain(landed, position, &aimedAt)) {
        return false;  // the landing stays as it is
    }
    const int corrections = landing.corrections + 1;
    const bool byBytes = landing.byBytes;
    FlushForSeek(AimsAtStart(aimedAt));
    SeekPlan plan;
    plan.mode = SeekModeExact;
    plan.timeTarget = SecondsToMicroseconds(landing.target);
    BeginLanding(plan, landing.byPicture, aimedAt);
    landing.corrections = corrections;
    landing.byBytes = byBytes;
    return true;
}

bool Demuxer::SeekAgain(double landed, int64_t position, int64_t* aimedAt) {
    const DemuxerState& av = *av_;
    const SeekLanding& landing = av.landing;
    if (landing.byBytes) {
        ByteLanding at{landed, position};
        const int64_t next =
            CorrectedByteTarget(landing.target, at, kLandingToleranceSeconds, av.input.bitRate,
                                av.input.fileSize, landing.corrections);
        if (next < 0 || position < 0) {
            return false;
        }
        *aimedAt = next == 0 ? kInt64Min : kInt64Max;
        return SeekToBytes(next) >= 0;
    }
    if (landing.atStart) {
        return false;  // nothing lies before: the target is before the first picture
    }
    const double back = std::max(av.video.keyInterval, kFirstBackoffSeconds) *
                        static_cast<double>(int64_t{1} << (2 * landing.corrections));
    *aimedAt = SecondsToMicroseconds(landing.target - back);
    return SeekToTime(*aimedAt) >= 0;
}

void Demuxer::EndLandingCheck() {
    DemuxerState& av = *av_;
    av.landing.check = false;
    std::vector<WaitingAudio> waiting;
    waiting.swap(av.landing.waitingAudio);
    for (const WaitingAudio& block : waiting) {
        DeliverAudio(block.data.data(), static_cast<int>(block.data.size()), block.sampleRate,
                     block.channels, block.pts);
    }
}

Demuxer::Flow Demuxer::GiveUpVideoLanding() {
    DemuxerState& av = *av_;
    SeekLanding& landing = av.landing;
    if (!landing.byPicture) {
        return Flow::Continue;
    }
    landing.video = false;
    Flow flow = ReleaseHeldPicture();
    if (landing.check) {
        EndLandingCheck();
    }
    if (!av.video.holding) {
        landing.open = false;
        landingOpen_.store(false);
    }
    return flow;
}

}  // namespace vemora
