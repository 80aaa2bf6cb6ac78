#include "Session.h"

#include <cstring>

#include "Crc32.h"
#include "Text.h"

namespace vplay {

PlayerSession::PlayerSession(std::string path)
    : path_(std::move(path)), start_(std::chrono::steady_clock::now()) {}

PlayerSession::~PlayerSession() {
    std::string ignored;
    Finish(&ignored);
}

bool PlayerSession::OpenOutputs(const Outputs& outputs, std::string* error) {
    if (!outputs.eventsPath.empty() && !events_.Open(outputs.eventsPath, error)) {
        return false;
    }
    if (!outputs.videoOutPath.empty()) {
        if (!videoOut_.Open(outputs.videoOutPath, error)) {
            return false;
        }
        videoOutEnabled_ = true;
    }
    if (!outputs.audioOutPath.empty()) {
        if (!audioOut_.Open(outputs.audioOutPath, error)) {
            return false;
        }
        audioOutEnabled_ = true;
    }
    return true;
}

bool PlayerSession::CreateMedia() {
    if (media_ != nullptr) {
        return true;
    }
    const std::wstring widePath = Utf8ToWide(path_);
    CreateParams params{};
    params.size = sizeof(CreateParams);
    params.path = widePath.c_str();
    params.sink = this;
    // CreateInstanceEx: an audio-only file gets pictures too (its cover, or
    // the engine's music-note picture), so the window has something to show.
    media_ = CreateInstanceEx(&params);
    return media_ != nullptr;
}

PlayerSession::OpenResult PlayerSession::Open() {
    if (!CreateMedia()) {
        return OpenResult::NoInstance;
    }
    start_ = std::chrono::steady_clock::now();
    lastProgressMs_ = 0;
    opened_ = true;
    if (media_->Open() == 0) {
        return openFailedSeen_ ? OpenResult::OpenFailed : OpenResult::Refused;
    }
    audioOnly_ = media_->IsAudioOnly() != 0;
    uint32_t ao = 0;
    // On an open instance GetMediaInfo reads the input playback holds. A file
    // whose probe fails here still plays; pull audio to be safe.
    hasAudio_ = media_->GetMediaInfo(0, &ao, &info_) == 0 || info_.audioCodecName[0] != '\0';
    return OpenResult::Opened;
}

PlayerSession::OpenResult PlayerSession::Probe(MediaInfo* info, bool* audioOnly) {
    if (!CreateMedia()) {
        return OpenResult::NoInstance;
    }
    uint32_t ao = 0;
    std::memset(info, 0, sizeof *info);
    if (media_->GetMediaInfo(0, &ao, info) != 0) {
        *audioOnly = ao != 0;
        return OpenResult::Opened;
    }
    // GetMediaInfo says only "no"; Open tells a refused extension (no event)
    // from a file the engine cannot play (EventOpenFailed).
    opened_ = true;
    const int32_t opened = media_->Open();
    media_->Close();
    if (opened != 0) {
        return OpenResult::NoInstance;  // the probe failed but playback would not: odd
    }
    return openFailedSeen_ ? OpenResult::OpenFailed : OpenResult::Refused;
}

std::string PlayerSession::lastEngineError() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

// The engine logs why it refuses a file at level 1 directly before
// EventOpenFailed: "Open refused PATH: REASON". The reason alone, else the
// whole line.
std::string PlayerSession::openFailureReason() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    const std::string prefix = "Open refused " + path_ + ": ";
    if (openFailure_.compare(0, prefix.size(), prefix) == 0) {
        return openFailure_.substr(prefix.size());
    }
    return openFailure_;
}

long long PlayerSession::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

std::chrono::steady_clock::time_point PlayerSession::lastProgress() const {
    return start_ + std::chrono::milliseconds(lastProgressMs_.load());
}

void PlayerSession::Touch() {
    lastProgressMs_ = ElapsedMs();
}

// ---- transport ------------------------------------------------------------------

void PlayerSession::Pause() {
    if (media_ == nullptr) {
        return;
    }
    paused_ = true;
    media_->Pause();
}

void PlayerSession::Resume() {
    if (media_ == nullptr) {
        return;
    }
    media_->Resume();
    paused_ = false;
    Touch();  // a long pause is not a stall
}

void PlayerSession::SeekSeconds(int64_t seconds) {
    if (media_ == nullptr) {
        return;
    }
    media_->SetPos(seconds);
    // The engine stops re-sending once SetPos has cleared its end state;
    // pictures of the new position need a decode first, so they come later.
    atEnd_ = false;
    Touch();
}

void PlayerSession::SeekMs(int64_t ms) {
    if (media_ == nullptr) {
        return;
    }
    media_->SetPosEx(ms);
    atEnd_ = false;
    Touch();
}

void PlayerSession::FlushAudio() {
    if (media_ != nullptr) {
        media_->FlushAudio();
    }
}

bool PlayerSession::Position(int64_t* positionMs, int64_t* durationMs) const {
    return media_ != nullptr && media_->GetPosEx(positionMs, durationMs) != 0;
}

void PlayerSession::LogPosition() {
    int64_t pos = 0;
    int64_t dur = 0;
    if (Position(&pos, &dur)) {
        LogLine("\"action\":\"pos\",\"pos_ms\":" + std::to_string(pos) +
                ",\"duration_ms\":" + std::to_string(dur));
    } else {
        LogLine("\"action\":\"pos\",\"error\":\"GetPosEx returned 0\"");
    }
}

void PlayerSession::LogLine(const std::string& fields) {
    events_.Write(ElapsedMs(), fields);
}

// ---- audio ----------------------------------------------------------------------

bool PlayerSession::PullAudio(AudioBlock* block) {
    block->bytes = 0;
    if (media_ == nullptr) {
        return false;
    }
    uint32_t size = 0;  // an output: dest holds the largest block
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t n = media_->GetAudioData(block->data, &size, &rate, &channels, 0, 0);
    if (n == 0 || rate == 0 || channels == 0) {
        return false;
    }
    if (n > AudioBlock::kCapacity) {
        n = AudioBlock::kCapacity;
    }
    n -= n % (2 * channels);  // whole sample frames only
    block->bytes = n;
    block->sampleRate = rate;
    block->channels = channels;
    const uint64_t frames = n / (2 * channels);
    audioUs_ += (frames * 1000000 + rate / 2) / rate;
    if (audioOutEnabled_) {
        std::lock_guard<std::mutex> lock(audioOutMutex_);
        audioOut_.Write(block->data, n, rate, channels);
    }
    Touch();
    return n > 0;
}

// ---- notifications ----------------------------------------------------------------

// Which pictures are new. The engine re-sends its last picture on every tick
// while it is paused and after it reported the end of the stream, until a
// seek; before the first decoded picture (announced by EventStarted) it shows
// a black still. So a picture is new when EventStarted has been seen, the
// instance is not paused (asked inside Notify, where IsPaused is allowed) and
// no end of stream is pending. Comparing picture bytes alone would be wrong:
// a still scene gives equal pictures that are each new.
//
// One race is closed by a byte comparison: the last decoded picture can be
// taken off the queue just before the decode thread sees the queues drained
// and sends EventEndOfStream, and then reach us after it. The end is only
// reported once the subtitle overlays are released, so a real re-delivery
// after the end repeats the last picture byte for byte; the first picture
// after the end is new when its bytes differ from the one before.
//
// Audio-only files have no decoded pictures: their stills (cover picture or
// music note) are re-sent unchanged, so there a picture is new when it
// differs from the one before.
bool PlayerSession::IsNewPicture(IMediaFile* sender, const VideoFrameInfo& info, bool haveCrc,
                                 uint32_t crc) {
    const bool differs = !haveLast_ || info.size != lastSize_ || info.width != lastWidth_ ||
                         info.height != lastHeight_ || (haveCrc && crc != lastCrc_);
    if (audioOnly_) {
        return newPictures_ == 0 || differs;
    }
    if (!started_ || sender->IsPaused() != 0) {
        return false;
    }
    if (atEnd_) {
        return firstAfterEnd_.exchange(false) && haveCrc && differs;
    }
    return true;
}

void PlayerSession::OnPicture(IMediaFile* sender, const VideoFrameInfo* info, long long ms) {
    if (info == nullptr || info->data == nullptr) {
        events_.Write(ms, "\"code\":2049,\"error\":\"no picture\"");
        return;
    }
    const bool wantCrc = events_.enabled() || videoOutEnabled_ || audioOnly_;
    const uint32_t crc = wantCrc ? Crc32(0, info->data, info->size) : 0;
    const bool isNew = IsNewPicture(sender, *info, wantCrc, crc);
    haveLast_ = true;
    lastCrc_ = crc;
    lastSize_ = info->size;
    lastWidth_ = info->width;
    lastHeight_ = info->height;
    uint64_t number = newPictures_;
    if (isNew) {
        number = ++newPictures_;
        Touch();
        if (videoOutEnabled_) {
            std::lock_guard<std::mutex> lock(videoOutMutex_);
            videoOut_.Write(info->data, info->size, info->width, info->height);
        }
    }
    if (events_.enabled()) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "\"code\":2049,\"width\":%d,\"height\":%d,\"size\":%u,\"crc32\":%u,"
                      "\"new\":%s,\"picture\":%llu,\"audio_ms\":%.0f",
                      info->width, info->height, info->size, crc, isNew ? "true" : "false",
                      static_cast<unsigned long long>(number), audioMs());
        events_.Write(ms, buf);
    }
    if (pictureHook_) {
        pictureHook_(*info, isNew, number);
    }
}

int32_t PlayerSession::Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                              uintptr_t param3, uintptr_t param4) {
    const long long ms = ElapsedMs();
    switch (code) {
        case EventVideoFrame:
            OnPicture(sender, reinterpret_cast<const VideoFrameInfo*>(param1), ms);
            return 0;
        case EventEndOfStream:
            firstAfterEnd_ = true;
            atEnd_ = true;
            endReached_ = true;
            Touch();
            events_.Write(ms, "\"code\":2050");
            {
                std::lock_guard<std::mutex> lock(endMutex_);
                ++endCount_;
                endChanged_.notify_all();
            }
            if (endHook_) {
                endHook_();
            }
            return 0;
        case EventOpenFailed:
            openFailedSeen_ = true;
            {
                std::lock_guard<std::mutex> lock(errorMutex_);
                openFailure_ = lastError_;
            }
            events_.Write(ms, "\"code\":2053");
            return 0;
        case EventStarted:
            started_ = true;
            events_.Write(ms, "\"code\":2054");
            return 0;
        case EventLog: {
            const auto* text = reinterpret_cast<const wchar_t*>(param3);
            const std::string utf8 = text != nullptr ? WideToUtf8(text) : std::string();
            if (param1 == 1) {
                std::lock_guard<std::mutex> lock(errorMutex_);
                lastError_ = utf8;
            }
            events_.Write(ms, "\"code\":2055,\"level\":" + std::to_string(param1) +
                                  ",\"text\":" + JsonString(utf8));
            return 0;
        }
        default:
            events_.Write(ms, "\"code\":" + std::to_string(code) + ",\"unknown\":true");
            return 0;
    }
}

void PlayerSession::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(endMutex_);
    const uint64_t seen = endCount_;
    endChanged_.wait_for(lock, timeout, [&] { return endCount_ != seen; });
}

// ---- the end ------------------------------------------------------------------------

std::string PlayerSession::Summary() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%llu pictures, %.0f ms audio, end %s",
                  static_cast<unsigned long long>(newPictures()), audioMs(),
                  endReached() ? "reached" : "not reached");
    return buf;
}

bool PlayerSession::Finish(std::string* error) {
    if (finished_) {
        return true;
    }
    finished_ = true;
    if (media_ != nullptr) {
        media_->Close();
        DestroyInstance(media_);  // no Notify arrives after this returns
        media_ = nullptr;
    }
    bool ok = true;
    std::string err;
    if (!videoOut_.Close(&err)) {
        ok = false;
        *error = err;
    }
    if (!audioOut_.Close(&err)) {
        ok = false;
        *error = err;
    }
    if (opened_) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "\"summary\":true,\"pictures\":%llu,\"audio_ms\":%.0f,\"end_reached\":%s",
                      static_cast<unsigned long long>(newPictures()), audioMs(),
                      endReached() ? "true" : "false");
        events_.Write(ElapsedMs(), buf);
    }
    if (!events_.Close(&err)) {
        ok = false;
        *error = err;
    }
    return ok;
}

}  // namespace vplay
