// The decode loop: reads one packet at a time and hands it to its path,
// honours pause, stop and seek requests between packets, waits for room in the
// owner's queues, and reports the end of the input once the decoders and the
// queues have drained. Runs on the Demuxer's thread.
#include "base/Log.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerState.h"

namespace vemora {

namespace {

// The loop sleeps on its wake event (WakeLoop) instead of polling: the end
// of a pause, a stop, a seek, and the owner's queues drained to their
// low-water mark each wake it at once, so neither side trades latency for
// CPU. The times below only bound a wait for a change that sends no wake: a
// listener that does not call WakeLoop (room and drain), room that comes
// above the low-water mark, or a flag written without SetPaused. While paused
// (and after the end of the input) nothing is taken off the queues, so those
// waits wake once a second, nearly silent.
constexpr uint32_t kQuietWaitMs = 1000;
constexpr uint32_t kDrainPollMs = 20;
constexpr uint32_t kRoomPollMs = 50;
constexpr uint32_t kRunFailed = 0xFFFFFFFFu;

// Marks Run as executing for the input's interrupt callback.
class RunningMark {
public:
    explicit RunningMark(std::atomic<bool>& flag) : flag_(flag) {
        flag_.store(true, std::memory_order_release);
    }
    ~RunningMark() { flag_.store(false, std::memory_order_release); }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

uint32_t Demuxer::Run() {
    runListener_ = listener_.load();
    if (!initialized_ || runListener_ == nullptr) {
        return kRunFailed;
    }
    RunningMark running(loopRunning_);
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return kRunFailed;
    }
    for (;;) {
        if (stopRequested.load() != 0) {
            break;
        }
        WaitWhilePaused();
        if (stopRequested.load() != 0) {
            break;
        }
        if (SeekPending() && !CarryOutSeek()) {
            // A seek cut short by a stop is a stop, not a failure.
            if (stopRequested.load() != 0) {
                break;
            }
            return kRunFailed;
        }
        SwitchTracks();
        if (endOfInput_.load(std::memory_order_acquire)) {
            // Idle until a seek (which wakes the loop) or a stop.
            Nap(kQuietWaitMs);
            continue;
        }
        const Flow flow = ReadPacket(packet.get());
        if (flow == Flow::Stop) {
            break;
        }
        if (flow == Flow::Fail) {
            return kRunFailed;
        }
    }
    av_packet_unref(packet.get());
    runListener_->OnInputClosed();
    return 0;
}

// The loop's waits: a seek request ends one at once, so that a seek is
// carried out as soon as it is asked, not after the rest of a poll interval.
void Demuxer::Nap(uint32_t ms) {
    Wait(ms);
}

Demuxer::Flow Demuxer::ReadPacket(AVPacket* packet) {
    AVFormatContext* context = av_->input.context.get();
    if (av_read_frame(context, packet) < 0) {
        // End of file or any read error.
        return AtEndOfInput();
    }
    if (context->pb != nullptr) {
        av_->readPosition.store(avio_tell(context->pb));
    }
    const Flow flow = Dispatch(packet);
    av_packet_unref(packet);
    return flow;
}

Demuxer::Flow Demuxer::Dispatch(AVPacket* packet) {
    int index = packet->stream_index;
    if (index == av_->video.videoIndex) {
        return DecodeVideo(packet);
    }
    if (index == av_->audio.audioIndex) {
        return DecodeAudio(packet);
    }
    if (index == av_->subtitle.subtitleIndex && subtitleOpen_) {
        DecodeSubtitle(packet);
    }
    return Flow::Continue;
}

Demuxer::Flow Demuxer::WaitForRoom(double pts, int32_t hint) {
    while (!runListener_->CanAcceptFrames(pts, hint)) {
        if (stopRequested.load() != 0) {
            return Flow::Stop;
        }
        if (SeekPending()) {
            return Flow::Abandon;
        }
        // Room comes when the owner takes from its queues, which wakes the
        // loop; while paused nothing is taken.
        Nap(paused.load() != 0 ? kQuietWaitMs : kRoomPollMs);
    }
    return Flow::Continue;
}

void Demuxer::WaitWhilePaused() {
    // A seek asked while paused is carried out, and reading goes on until its
    // first picture has been handed over.
    while (paused.load() != 0 && stopRequested.load() == 0 && !SeekPending() && !LandingOpen()) {
        Nap(kQuietWaitMs);
    }
}

Demuxer::Flow Demuxer::AtEndOfInput() {
    // A stop interrupts a read: it is not an end to drain and report.
    if (stopRequested.load() != 0) {
        return Flow::Stop;
    }
    Flow flow = DrainDecoders();
    if (flow != Flow::Continue) {
        return flow == Flow::Abandon ? Flow::Continue : flow;
    }
    while (!runListener_->IsDrained()) {
        if (stopRequested.load() != 0) {
            return Flow::Stop;
        }
        if (SeekPending()) {
            return Flow::Continue;  // the seek is carried out at the top of the next pass
        }
        // The last picture taken may still be on its way to the host (the
        // listener's IsDrained says so), which sends no wake: poll, except
        // while paused.
        Nap(paused.load() != 0 ? kQuietWaitMs : kDrainPollMs);
    }
    if (SeekPending()) {
        return Flow::Continue;  // this end is abandoned: no report
    }
    runListener_->OnEvent(DemuxerEventEndOfInput, 0, 0.0);
    endOfInput_.store(true, std::memory_order_release);
    return Flow::Continue;
}

// The decoders hold back pictures (reordering, frame threads) and audio until
// they are told the input has ended: fetch all of it through the usual paths.
Demuxer::Flow Demuxer::DrainDecoders() {
    av_->decodersAtEnd = true;
    if (av_->video.videoDecoder) {
        Flow flow = DrainDecoder(VideoStep(), true);
        if (flow != Flow::Continue) {
            return flow;
        }
        // A seek's target past the last picture: that picture is the one
        // showing there.
        if (av_->landing.video || av_->landing.check) {
            flow = GiveUpVideoLanding();
            if (flow != Flow::Continue) {
                return flow;
            }
        }
    }
    if (av_->audio.audioDecoder) {
        return DrainDecoder(AudioStep(), true);
    }
    return Flow::Continue;
}

}  // namespace vemora
