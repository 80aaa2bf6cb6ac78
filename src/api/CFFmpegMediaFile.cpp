#include "api/CFFmpegMediaFile.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/Boundary.h"
#include "base/InstanceRegistry.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/Threads.h"
#include "subtitle/Subtitle.h"

namespace vemora {

namespace {

constexpr auto kLockPollStep = std::chrono::milliseconds(1);

// Takes lock (re-entrant: at once on the thread that holds it) when it comes
// free within timeout; false otherwise. It polls rather than waits with a
// deadline: a timed wait on a mutex is pthread_mutex_clocklock, which
// ThreadSanitizer does not see, and one on the system clock would stretch
// with the clock. Only for waits on a host that may be stuck, never on the
// engine's own paths.
bool TryLockFor(std::recursive_mutex& lock, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLockPollStep);
    }
    return true;
}

}  // namespace

CFFmpegMediaFile::CFFmpegMediaFile(const wchar_t* path, IMediaFileSink* sink,
                                   uint8_t pictureForAudio)
    : shared(std::make_unique<MediaFileShared>()),
      sink(sink),
      path(path),
      pictureForAudio(pictureForAudio),
      renderTick(*this, state, presentationClock, queues, styled, pictureForAudio) {
    shared->videoModel = std::make_unique<CVideoModel>();
    shared->demuxer = std::make_unique<Demuxer>();
    // The workers' messages name this instance (EventLog's param2).
    shared->videoModel->SetLogOrigin(static_cast<IMediaFile*>(this));
    shared->demuxer->SetLogOrigin(static_cast<IMediaFile*>(this));
    shared->demuxer->SetStyledSubtitles(&styled);
    // What the clock and the host take off the queues wakes a Demuxer that
    // waits for room.
    queues.SetRoomHook([](void* demuxer) { static_cast<Demuxer*>(demuxer)->WakeLoop(); },
                       shared->demuxer.get());

    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockExclusive();
    registry.Insert(static_cast<IMediaFile*>(this), static_cast<DemuxerInterface*>(this));
    registry.Lock().Unlock();

    Init(0);
}

CFFmpegMediaFile::~CFFmpegMediaFile() {
    Teardown();
    shared.reset();
}

CFFmpegMediaFile::Destroyed CFFmpegMediaFile::Destroy(IMediaFile* instance) {
    auto* self = static_cast<CFFmpegMediaFile*>(instance);
    if (RefusedInsideNotify(instance, L"DestroyInstance")) {
        return Destroyed::Refused;
    }
    self->Teardown();
    if (self->HasRunawayThread() || self->stillEntered) {
        KeepForProcess(self);
        return Destroyed::Kept;
    }
    delete self;
    return Destroyed::Freed;
}

bool CFFmpegMediaFile::HasRunawayThread() const {
    return shared->videoModel->IsRunaway() || shared->demuxer->IsRunaway() ||
           (shared->subtitle != nullptr && shared->subtitle->IsRunaway());
}

// Bounded, whatever the host does. The sink is cleared without waiting for
// notifyLock: a Notify stuck on another thread holds it, and waiting there
// would make DestroyInstance wait for the host (the instance's own threads
// are waited for, bounded, by Close). What may still be inside the instance
// afterwards is waited for, bounded, at the end: log deliveries pinned to it
// by other instances' threads, and any Notify still running (notifyLock).
// When those waits run out, the instance is kept instead of freed
// (stillEntered), as for a runaway thread.
void CFFmpegMediaFile::Teardown() {
    if (tornDown) {
        return;
    }
    tornDown = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kTeardownWaitMs);
    LogOrigin origin(static_cast<IMediaFile*>(this));
    // No notification starts after this; one in progress goes on, and is
    // waited for below.
    sink.store(nullptr);
    if (IsOpen() == 1) {
        Close();
    }
    if (shared->videoModel->IsRunning()) {
        shared->videoModel->Stop();
    }
    shared->videoModel->SetRenderer(nullptr);
    shared->demuxer->SetListener(nullptr);

    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockExclusive();
    registry.Remove(static_cast<IMediaFile*>(this));
    registry.Lock().Unlock();

    // The last waits get what is left of the deadline, and at least the
    // time a log delivery waits for this lock: after a stuck thread's stop
    // has spent the deadline, they only make sure.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(kLogWaitMs));
    stillEntered = !WaitForDeliveries(left) || !TryLockFor(shared->notifyLock, left);
    if (!stillEntered) {
        shared->notifyLock.unlock();
    }

    // A runaway thread may still be using what the queues hold (and may
    // still call the room hook, whose Demuxer is kept with it).
    if (!HasRunawayThread()) {
        queues.FlushQueues(false);
        queues.SetRoomHook(nullptr, nullptr);
    }
}

int32_t CFFmpegMediaFile::DoInit(uint32_t flag) {
    shared->videoModel->SetRenderer(this);
    shared->demuxer->SetListener(this);
    return 1;
}

void CFFmpegMediaFile::CallSink(IMediaFileSink* target, uint32_t code, uintptr_t param1,
                                uintptr_t param2, uintptr_t param3, uintptr_t param4) {
    platform::HostCallScope inHost;
    // What the host throws is the host's; the engine's thread goes on.
    AtBoundary(L"FFmpegMediaFile: the host's Notify",
               [&] { target->Notify(this, code, param1, param2, param3, param4); });
}

void CFFmpegMediaFile::NotifyHost(uint32_t code, uintptr_t param1, uintptr_t param2,
                                  uintptr_t param3, uintptr_t param4) {
    std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
    if (IMediaFileSink* target = sink.load()) {
        CallSink(target, code, param1, param2, param3, param4);
    }
}

bool CFFmpegMediaFile::DeliverLog(int32_t kind, const wchar_t* text) {
    if (!TryLockFor(shared->notifyLock, std::chrono::milliseconds(kLogWaitMs))) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(shared->notifyLock, std::adopt_lock);
    if (IMediaFileSink* target = sink.load()) {
        // param2: the instance whose work produced the message (0 for a
        // process-wide one), which need not be this one.
        CallSink(target, EventLog, kind == DemuxerEventLogInfo ? LogInfo : LogError,
                 reinterpret_cast<uintptr_t>(LogOrigin::Current()),
                 reinterpret_cast<uintptr_t>(text), 0);
    }
    return true;
}

void CFFmpegMediaFile::OnEvent(int32_t kind, intptr_t value, double extra) {
    if (kind == DemuxerEventLogInfo || kind == DemuxerEventLogError) {
        DeliverLog(kind, reinterpret_cast<const wchar_t*>(value));
    } else if (kind == DemuxerEventEndOfInput) {
        state.ended.store(1);
        if (state.audioOnly.load() == 0) {
            shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
        }
        NotifyHost(EventEndOfStream, 0, 0, 0, 0);
    } else if (kind == DemuxerEventSeekFailed) {
        // The input stayed where it was: the clocks follow what comes next,
        // as after a seek to a key frame, rather than hold at the target.
        // A later request (the queues accept it already) keeps its own.
        if (static_cast<uint64_t>(value) == queues.AcceptedSeek()) {
            state.seekFloorSec.store(0.0);
            state.seekFloorMs.store(0.0);
        }
    }
}

uint32_t CFFmpegMediaFile::OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                    int32_t* height) {
    return renderTick.OnRender(buffer, bufferSize, width, height);
}

// The PictureHost side of the render tick (clock thread).

std::recursive_mutex& CFFmpegMediaFile::NotifyLock() {
    return shared->notifyLock;
}

bool CFFmpegMediaFile::HostAttached() {
    return sink.load() != nullptr;
}

// The teardown may clear the sink between HostAttached and here.
void CFFmpegMediaFile::SendStarted() {
    if (IMediaFileSink* target = sink.load()) {
        CallSink(target, EventStarted, 0, 0, 0, 0);
    }
}

void CFFmpegMediaFile::NotePresentedPicture(int64_t position, double pts) {
    shared->demuxer->NotePresentedPicture(position, pts);
}

bool CFFmpegMediaFile::SubtitlesSettled() {
    const Subtitle* worker = shared->subtitle.get();
    return worker == nullptr || worker->HasFinished() || worker->SeekSettled();
}

void CFFmpegMediaFile::IdleClock() {
    shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
}

// The DemuxerInterface and SubtitleInterface receivers: the queues take
// what the workers hand over (each queue's header says which lock guards what).

void CFFmpegMediaFile::OnVideoFrame(const DecodedPicture* picture, uint32_t size, int32_t width,
                                    int32_t height, double pts) {
    if (isOpen.load() == 0) {
        return;
    }
    // An instance that shows no pictures for an audio-only file does not keep
    // its cover picture: queued for ever, it would hold the queues undrained
    // and the end of the stream would never be reported.
    if (state.audioOnly.load() != 0 && pictureForAudio == 0) {
        return;
    }
    if (picture == nullptr) {
        return;
    }
    // Numbered with the seek it was decoded after: the queue refuses it when
    // the host has asked for a later one meanwhile.
    const uint64_t seek = shared->demuxer->CarriedSeek();
    // The decoder's own frame is queued by reference (the render tick packs
    // it straight into the presentation buffer, the one copy of the picture);
    // the scaler's output, overwritten by the next picture, is packed now.
    queues.video.PushPicture(*picture, size, pts, seek);
    // The first picture after a seek goes out on a tick of its own, now,
    // rather than at the end of the clock's current sleep.
    if (state.seekPicturesShown.load() != state.seeksAsked.load() && state.audioOnly.load() == 0) {
        shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
    }
}

void CFFmpegMediaFile::OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                                    int32_t channels, double pts) {
    if (isOpen.load() == 0) {
        return;
    }
    queues.audio.Append(data, size, sampleRate, channels, pts, shared->demuxer->CarriedSeek());
}

void CFFmpegMediaFile::OnSubtitle(SubtitleOverlay* item) {
    if (subtitlesOff.load() != 0) {
        SubtitleOverlayPtr dropped(item);
        return;
    }
    queues.overlays.Push(item);
}

void CFFmpegMediaFile::OnInputClosed() {
    inputOpen.store(0);
}

bool CFFmpegMediaFile::CanAcceptFrames(double pts, int32_t hint) {
    return queues.CanAcceptFrames(state.audioOnly.load() != 0, state.videoOnly.load() != 0, hint);
}

// Every packet of audio is wanted: audio that lies behind the last picture
// is still the host's to play (the pictures wait for it under audio sync),
// and dropping it would lose sound whenever the host pulls faster than the
// pictures follow.
bool CFFmpegMediaFile::WantsAudio(double pts) {
    return true;
}

// The queues are drained only once the last picture taken from them has also
// reached the host, so that the end of the stream is never reported before
// the last picture. The tick raises `rendering` before it takes a picture, so
// a queue found empty here, then `rendering` found clear, means that picture
// has been sent.
bool CFFmpegMediaFile::IsDrained() {
    if (!queues.IsEmpty() || state.rendering.load() != 0) {
        return false;
    }
    return queues.IsDrained();
}

bool CFFmpegMediaFile::TakeStyledScript(std::string_view script, double offsetSec) {
    if (subtitlesOff.load() != 0) {
        return true;  // nothing is shown: the script is not wanted
    }
    if (!styled.LoadScript(script, offsetSec)) {
        Log(LogError, L"FFmpegMediaFile: the styled subtitle script cannot be read");
        return false;
    }
    return true;
}

bool CFFmpegMediaFile::CanAcceptSubtitle() {
    return queues.overlays.HasRoom();
}

}  // namespace vemora
