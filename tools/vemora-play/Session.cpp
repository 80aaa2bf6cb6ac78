#include "Session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Crc32.h"
#include "Options.h"
#include "Text.h"

namespace vplay {

namespace {

// Commands of the engine beyond the original slots (vemora.h lists them).
constexpr uint32_t kCommandSeekMode = 103;
constexpr uint32_t kCommandOpenRules = CommandSetOpenFlags;
constexpr uint32_t kCommandAudioTrack = CommandSelectAudioTrack;
constexpr uint32_t kCommandSubtitles = CommandSelectSubtitles;
constexpr uint32_t kCommandAudioLatency = CommandSetAudioLatency;
// 108's kinds.
constexpr uintptr_t kSubtitlesOff = 0;
constexpr uintptr_t kSubtitlesTrack = 1;
constexpr uintptr_t kSubtitlesFile = 2;
constexpr uintptr_t kSubtitlesAuto = 3;
constexpr uint32_t kCommandPictureTime = CommandGetPicturePts;
constexpr uintptr_t kOpenAudioFiles = OpenFlagAudioWithoutPicture;
constexpr uintptr_t kOpenMoreExtensions = OpenFlagMoreExtensions;

constexpr std::chrono::seconds kStepLimit{3};
constexpr int kStepTries = 3;
constexpr double kDefaultFrameMs = 40;

}  // namespace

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
    const std::wstring widePath = FileNameToWide(path_);
    CreateParams params{};
    params.size = sizeof(CreateParams);
    params.path = widePath.c_str();
    params.sink = this;
    // CreateInstanceEx: an audio-only file gets pictures too (its cover, or
    // the engine's music-note picture), so the window has something to show.
    media_ = CreateInstanceEx(&params);
    if (media_ == nullptr) {
        return false;
    }
    // A player opens what people play: plain audio files and the common
    // extensions too. An engine without the command keeps its own rules.
    media_->Command(kCommandOpenRules, kOpenAudioFiles | kOpenMoreExtensions, 0, 0, 0);
    return true;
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
    const std::string prefix = "Open refused " + ShownText(path_) + ": ";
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
    stepping_ = false;  // pause and resume end a frame step under way
    stepLate_ = false;
    paused_ = true;
    media_->Pause();
}

void PlayerSession::Resume() {
    if (media_ == nullptr) {
        return;
    }
    stepping_ = false;
    stepLate_ = false;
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

void PlayerSession::SetSeekMode(int mode) {
    Command(kCommandSeekMode, static_cast<uintptr_t>(mode));
}

void PlayerSession::SeekMsWithMode(int64_t ms, int mode) {
    if (media_ == nullptr) {
        return;
    }
    SetSeekMode(mode);
    SeekMs(ms);
}

void PlayerSession::SetVolume(int volume) {
    volume_ = std::clamp(volume, 0, 100);
}

double PlayerSession::frameMs() const {
    if (frameMs_ > 0) {
        return frameMs_;
    }
    return measuredFrameMs_ > 0 ? measuredFrameMs_.load() : kDefaultFrameMs;
}

void PlayerSession::StepFrame(bool back) {
    if (media_ == nullptr || audioOnly_ || stepping_) {
        return;
    }
    paused_ = true;
    stepStart_ = std::chrono::steady_clock::now();
    if (back) {
        const int64_t shown = lastPictureMs_;
        if (shown <= 0) {
            return;  // nothing before the first picture
        }
        // The picture before the one shown covers [shown - frame, shown):
        // an exact seek to its middle shows it. Pictures of the old place (at
        // or after shown) and the ones a key-frame seek passes on its way
        // there (before the middle of the picture before that) do not count:
        // a seek that lands early plays on, silent, to the picture; one that
        // lands late (an engine that drops the pictures before its target)
        // is tried again a picture earlier.
        const double frame = frameMs();
        stepAfterMs_ = std::max<int64_t>(0, std::llround(shown - frame * 1.5));
        stepBeforeMs_ = shown;
        stepTargetMs_ = std::max<int64_t>(0, std::llround(shown - frame / 2));
        stepTries_ = 1;
        stepping_ = true;
        SeekMsWithMode(stepTargetMs_, 0);
    } else {
        stepAfterMs_ = -1;
        stepBeforeMs_ = -1;
        stepping_ = true;
    }
    media_->Resume();
    Touch();
}

void PlayerSession::CheckStep() {
    if (stepLate_.exchange(false) && media_ != nullptr) {
        if (stepTries_ < kStepTries && stepTargetMs_ > 0) {
            ++stepTries_;
            stepTargetMs_ = std::max<int64_t>(0, std::llround(stepTargetMs_ - frameMs()));
            stepping_ = true;
            SeekMsWithMode(stepTargetMs_, 0);
            media_->Resume();
            return;
        }
        stepping_ = false;  // paused on the picture it reached
    }
    if (stepping_ && std::chrono::steady_clock::now() - stepStart_ > kStepLimit) {
        if (media_ != nullptr) {
            media_->Pause();
        }
        stepping_ = false;
    }
}

int32_t PlayerSession::Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                               uintptr_t d) {
    return media_ == nullptr ? 0 : media_->Command(command, a, b, c, d);
}

bool PlayerSession::VideoProps(VideoProperties* out) {
    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    out->durationMs = -1;
    // Command 104 fills nothing and logs when it cannot: a record still
    // holding its size and nothing else was not filled.
    const bool known = Command(CommandGetVideoProperties, reinterpret_cast<uintptr_t>(out)) != 0;
    return known && out->sarDen != 0;
}

bool PlayerSession::Tracks(TrackList* out) {
    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    const bool known = Command(CommandGetTrackList, reinterpret_cast<uintptr_t>(out)) != 0;
    out->count = std::min<uint32_t>(out->count, VEMORA_MAX_TRACKS);
    return known;
}

bool PlayerSession::ReadProperties(VideoProperties* props, TrackList* tracks) {
    if (!CreateMedia()) {
        return false;
    }
    opened_ = true;
    if (media_->Open() == 0) {
        return false;
    }
    const bool haveProps = VideoProps(props);
    Tracks(tracks);
    media_->Close();
    return haveProps;
}

int32_t PlayerSession::SelectAudioTrack(int index) {
    return Command(kCommandAudioTrack, static_cast<uintptr_t>(std::max(0, index)));
}

int32_t PlayerSession::SelectSubtitles(const std::string& choice) {
    if (choice == "off") {
        return Command(kCommandSubtitles, kSubtitlesOff);
    }
    if (choice == "auto") {
        return Command(kCommandSubtitles, kSubtitlesAuto);
    }
    if (!choice.empty() && choice.size() <= 4 &&
        std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Command(kCommandSubtitles, kSubtitlesTrack, std::stoul(choice));
    }
    const std::wstring path = FileNameToWide(choice);  // the engine reads it during the call
    return Command(kCommandSubtitles, kSubtitlesFile, reinterpret_cast<uintptr_t>(path.c_str()));
}

void PlayerSession::SetAudioLatency(int ms) {
    const int32_t known = Command(kCommandAudioLatency, static_cast<uintptr_t>(std::max(0, ms)));
    LogLine("\"action\":\"audio-latency\",\"ms\":" + std::to_string(ms) +
            ",\"known\":" + (known != 0 ? "true" : "false"));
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
    const bool silent = muted_ || stepping_;
    const int volume = volume_;
    if (silent || volume < 100) {
        const double gain = silent ? 0.0 : VolumeGain(volume);
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            int16_t sample;
            std::memcpy(&sample, block->data + i, 2);
            sample = static_cast<int16_t>(std::lround(sample * gain));
            std::memcpy(block->data + i, &sample, 2);
        }
    }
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
    // The picture's time (command 110); -1 for the engine's own stills and
    // from an engine that does not tell.
    int64_t ptsMs = -1;
    if (sender->Command(kCommandPictureTime, reinterpret_cast<uintptr_t>(&ptsMs), 0, 0, 0) == 0) {
        ptsMs = -1;
    }
    int64_t pictureMs = -1;
    uint64_t number = newPictures_;
    if (isNew) {
        number = ++newPictures_;
        Touch();
        // The picture's own time when the engine tells it, else the position.
        pictureMs = ptsMs;
        if (pictureMs < 0) {
            int64_t duration = 0;
            pictureMs = sender->GetPosEx(&pictureMs, &duration) != 0 ? pictureMs : -1;
        }
        const int64_t previous = lastPictureMs_.exchange(pictureMs);
        if (previous >= 0 && pictureMs > previous && pictureMs - previous < 1000) {
            // A running estimate of the picture interval, for stepping back.
            // The shortest interval seen: a late picture that was dropped
            // makes one interval longer, never shorter.
            const double measured = measuredFrameMs_;
            const double step = static_cast<double>(pictureMs - previous);
            if (measured <= 0 || step < measured) {
                measuredFrameMs_ = step;
            }
        }
        const bool stepLands = pictureMs < 0 || ((stepAfterMs_ < 0 || pictureMs >= stepAfterMs_) &&
                                                 (stepBeforeMs_ < 0 || pictureMs < stepBeforeMs_));
        if (stepping_ && stepLands) {
            // Pause is allowed inside Notify; the next picture stays out.
            sender->Pause();
            stepping_ = false;
        } else if (stepping_ && stepBeforeMs_ >= 0 && pictureMs > stepBeforeMs_) {
            // Landed past the picture it left (that one itself may come once
            // more from before the seek): paused here, the main thread seeks
            // again (a seek is not allowed inside Notify).
            sender->Pause();
            stepLate_ = true;
        }
        if (videoOutEnabled_) {
            std::lock_guard<std::mutex> lock(videoOutMutex_);
            videoOut_.Write(info->data, info->size, info->width, info->height);
        }
    }
    if (events_.enabled()) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "\"code\":2049,\"width\":%d,\"height\":%d,\"size\":%u,\"crc32\":%u,"
                      "\"new\":%s,\"picture\":%llu,\"audio_ms\":%.0f,\"pts_ms\":%lld",
                      info->width, info->height, info->size, crc, isNew ? "true" : "false",
                      static_cast<unsigned long long>(number), audioMs(),
                      static_cast<long long>(ptsMs));
        events_.Write(ms, buf);
    }
    if (pictureHook_) {
        pictureHook_(*info, isNew, number, ptsMs);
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
