// The window mode: WindowPlayer, SDL2 video and sound around one
// PlayerSession.
//
// Threads. Everything SDL (window, renderer, texture, device open and close)
// runs on the main thread. Pictures arrive in Notify on the engine's clock
// thread and are copied into a FrameStore there; the main thread swaps them
// out and uploads them. SDL's audio thread runs SoundOutput's callback, which
// pulls the engine's audio. Engine threads wake the main thread with SDL user
// events (SDL_PushEvent is thread-safe).

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AudioPuller.h"
#include "FrameStore.h"
#include "MediaWriters.h"
#include "Modes.h"
#include "Script.h"
#include "SdlSupport.h"
#include "SoundOutput.h"
#include "Text.h"

namespace vplay {

namespace {

constexpr int kSeekShortMs = 5000;
constexpr int kSeekLongMs = 60000;
constexpr int kBarHeight = 4;         // progress bar, in window pixels
constexpr int kBarHitHeight = 16;     // clicks this close to the bottom seek
constexpr double kScreenShare = 0.9;  // the window takes at most this much of the screen
constexpr Uint32 kTitleRefreshMs = 250;
constexpr Uint32 kIdleWaitMs = 50;
constexpr int kFallbackWidth = 640;
constexpr int kFallbackHeight = 360;

std::string FormatTime(int64_t ms) {
    if (ms < 0) {
        return "?";
    }
    const int64_t s = ms / 1000;
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    }
    return buf;
}

// Position and length in milliseconds for display and seeking. GetPosEx
// reports the duration minus one (a 10 s file says 9999) and -2 when it is
// unknown; the length here is the duration itself, or -1 when unknown.
struct MediaTimes {
    int64_t position = 0;
    int64_t length = -1;
    bool known() const { return length > 0; }
};

MediaTimes ReadTimes(const PlayerSession& session) {
    MediaTimes t;
    int64_t duration = -2;
    if (session.Position(&t.position, &duration) && duration >= 0) {
        t.length = duration + 1;
    }
    return t;
}

SDL_Keycode KeyFromName(const std::string& name) {
    if (name == "space")
        return SDLK_SPACE;
    if (name == "left")
        return SDLK_LEFT;
    if (name == "right")
        return SDLK_RIGHT;
    if (name == "up")
        return SDLK_UP;
    if (name == "down")
        return SDLK_DOWN;
    if (name == "f")
        return SDLK_f;
    if (name == "q")
        return SDLK_q;
    return SDLK_ESCAPE;
}

class WindowPlayer {
public:
    WindowPlayer(const Options& options) : o_(options), session_(options.file), puller_(session_) {}
    ~WindowPlayer() {
        std::string ignored;
        Shutdown(&ignored);
    }

    int Run();

private:
    bool CreateWindow();
    void StartSound();
    void OnFirstBlock();
    void OnReopen();
    void PlayMuted(const std::string& why);
    void HandleEvent(const SDL_Event& e);
    void HandleKey(SDL_Keycode key, bool repeat);
    void HandleClick(int x, int y, int clicks);
    void SeekBy(int64_t deltaMs);
    void SeekToFraction(double fraction);
    void TogglePause();
    void ToggleFullscreen();
    void UploadNewPicture();
    void SizeWindowTo(int width, int height);
    SDL_Rect PictureRect() const;
    void Render();
    void UpdateTitle();
    void WindowStep(const ScriptAction& step);
    void Screenshot(const std::string& path);
    bool Shutdown(std::string* error);

    const Options& o_;
    PlayerSession session_;
    AudioPuller puller_;
    std::unique_ptr<SoundOutput> sound_;
    FrameStore frames_;
    std::atomic<bool> picturePending_{false};  // a picture event is in the queue

    Uint32 pictureEvent_ = 0;
    Uint32 endEvent_ = 0;
    Uint32 firstBlockEvent_ = 0;
    Uint32 reopenEvent_ = 0;
    std::mutex firstBlockMutex_;  // guards firstBlock_ between puller and main thread
    AudioBlock firstBlock_;

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    std::vector<uint8_t> picture_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    uint64_t pictureNumber_ = 0;
    bool sizedToPicture_ = false;
    bool fullscreen_ = false;
    int windowedWidth_ = 0;  // the window's size before full screen
    int windowedHeight_ = 0;
    bool quit_ = false;
    bool outputFailed_ = false;
    bool audioInit_ = false;
    bool shutDown_ = false;
    std::string lastTitle_;
};

int WindowPlayer::Run() {
    if (const int status = CheckReadable(o_.file)) {
        return status;
    }
    // SDL's own signal handlers turn SIGINT and SIGTERM into SDL_QUIT, which
    // ends the session cleanly like q does.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    int videoInit = 0;
    {
        QuietStderr quiet;
        videoInit = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    if (videoInit != 0 || !HasRealDisplay()) {
        const std::string why = videoInit != 0 ? SDL_GetError() : "no X11 or Wayland display";
        SDL_Quit();
        return Fail(kExitNoDisplay, "no display to open a window on (" + why +
                                        "); to play without a window: vemora-play --headless " +
                                        o_.file);
    }
    {
        QuietStderr quiet;
        audioInit_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    const std::string audioInitError = audioInit_ ? "" : SDL_GetError();

    std::string error;
    if (!session_.OpenOutputs({o_.eventsPath, o_.videoOutPath, o_.audioOutPath}, &error)) {
        return Fail(kExitError, error);
    }
    const Uint32 first = SDL_RegisterEvents(4);
    if (first == static_cast<Uint32>(-1)) {
        return Fail(kExitError, "SDL has no user events left");
    }
    pictureEvent_ = first;
    endEvent_ = first + 1;
    firstBlockEvent_ = first + 2;
    reopenEvent_ = first + 3;
    session_.SetPictureHook([this](const VideoFrameInfo& info, bool isNew, uint64_t number) {
        frames_.Put(info, number);
        if (!picturePending_.exchange(true)) {
            SDL_Event e{};
            e.type = pictureEvent_;
            SDL_PushEvent(&e);
        }
    });
    session_.SetEndHook([this] {
        SDL_Event e{};
        e.type = endEvent_;
        SDL_PushEvent(&e);
    });

    const PlayerSession::OpenResult result = session_.Open();
    if (result != PlayerSession::OpenResult::Opened) {
        const int status = ReportOpenFailure(result, session_, o_.file);
        Shutdown(&error);
        return status;
    }
    if (!CreateWindow()) {
        const std::string why = SDL_GetError();
        Shutdown(&error);
        return Fail(kExitNoDisplay, "cannot open a window (" + why +
                                        "); to play without a window: vemora-play --headless " +
                                        o_.file);
    }
    if (session_.hasAudio()) {
        if (audioInit_) {
            StartSound();
        } else {
            PlayMuted(audioInitError);
        }
    }

    ScriptRunner script(o_.script);
    int status = kExitOk;
    Uint32 lastTitle = 0;
    while (!quit_) {
        const double now = session_.ElapsedSeconds();
        Uint32 wait = kIdleWaitMs;
        const double untilStep = script.nextAt() - now;
        if (untilStep < wait / 1000.0) {
            wait = untilStep <= 0 ? 0 : static_cast<Uint32>(untilStep * 1000) + 1;
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>(wait)) != 0) {
            HandleEvent(e);
            while (!quit_ && SDL_PollEvent(&e) != 0) {
                HandleEvent(e);
            }
        }
        UploadNewPicture();
        script.RunDue(session_.ElapsedSeconds(), session_,
                      [this](const ScriptAction& step) { WindowStep(step); });
        if (script.quitRequested()) {
            break;
        }
        if (o_.duration >= 0 && session_.ElapsedSeconds() >= o_.duration) {
            break;
        }
        if (session_.atEnd() && script.done() && !o_.keepOpen) {
            break;
        }
        Render();
        SDL_RenderPresent(renderer_);
        if (SDL_GetTicks() - lastTitle >= kTitleRefreshMs) {
            UpdateTitle();
            lastTitle = SDL_GetTicks();
        }
    }
    if (outputFailed_) {
        status = kExitError;
    }
    const bool finished = Shutdown(&error);
    PrintSummary(session_);
    if (!finished) {
        return Fail(kExitError, error);
    }
    return status;
}

bool WindowPlayer::CreateWindow() {
    int w = static_cast<int>(session_.mediaInfo().videoWidth);
    int h = static_cast<int>(session_.mediaInfo().videoHeight);
    if (w <= 0 || h <= 0) {
        w = kFallbackWidth;
        h = kFallbackHeight;
    }
    // GL drivers that cannot reach the graphics hardware complain on stderr
    // before SDL falls back; the outcome is what counts.
    QuietStderr quiet;
    window_ =
        SDL_CreateWindow(("vemora-play - " + BaseName(o_.file)).c_str(), SDL_WINDOWPOS_CENTERED,
                         SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) {
        return false;
    }
    SizeWindowTo(w, h);
    renderer_ =
        SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr) {
        return false;
    }
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    if (o_.fullscreen) {
        ToggleFullscreen();
    }
    SDL_ShowWindow(window_);
    return true;
}

// Sizes the window to the picture, scaled down to fit the screen.
void WindowPlayer::SizeWindowTo(int width, int height) {
    if (window_ == nullptr || fullscreen_ || width <= 0 || height <= 0) {
        return;
    }
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
    if (SDL_GetDisplayUsableBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        bounds = {0, 0, width, height};
    }
    const double scale =
        std::min({1.0, kScreenShare * bounds.w / width, kScreenShare * bounds.h / height});
    const int w = std::max(1, static_cast<int>(width * scale));
    const int h = std::max(1, static_cast<int>(height * scale));
    SDL_SetWindowSize(window_, w, h);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

// The device format is that of the first block, so a puller fetches it first
// and hands it over; the device's callback pulls from then on.
void WindowPlayer::StartSound() {
    sound_ = std::make_unique<SoundOutput>(session_, reopenEvent_);
    puller_.Start(1.0, [this](const AudioBlock& block) {
        {
            std::lock_guard<std::mutex> lock(firstBlockMutex_);
            firstBlock_ = block;
        }
        SDL_Event e{};
        e.type = firstBlockEvent_;
        SDL_PushEvent(&e);
        return false;
    });
}

void WindowPlayer::OnFirstBlock() {
    puller_.Stop();
    AudioBlock first;
    {
        std::lock_guard<std::mutex> lock(firstBlockMutex_);
        first = firstBlock_;
    }
    std::string error;
    if (!sound_->Open(first, &error)) {
        PlayMuted(error);
    }
}

void WindowPlayer::OnReopen() {
    if (!sound_) {
        return;
    }
    sound_->Close();  // the callback is not running after this
    const AudioBlock next = sound_->pendingBlock();
    std::string error;
    if (!sound_->Open(next, &error)) {
        PlayMuted(error);
    }
}

// Without a device the audio is still taken at the real-time pace: the
// engine's audio clock and its end of stream follow the pulls.
void WindowPlayer::PlayMuted(const std::string& why) {
    Fail(0, "no audio device (" + why + "); playing muted");
    if (sound_) {
        sound_->Close();
    }
    puller_.Stop();
    puller_.Start(1.0);
}

void WindowPlayer::HandleEvent(const SDL_Event& e) {
    if (e.type == pictureEvent_) {
        picturePending_ = false;
        return;
    }
    if (e.type == endEvent_) {
        UpdateTitle();
        return;
    }
    if (e.type == firstBlockEvent_) {
        OnFirstBlock();
        return;
    }
    if (e.type == reopenEvent_) {
        OnReopen();
        return;
    }
    switch (e.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_KEYDOWN:
            HandleKey(e.key.keysym.sym, e.key.repeat != 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                HandleClick(e.button.x, e.button.y, e.button.clicks);
            }
            break;
        default:
            break;
    }
}

void WindowPlayer::HandleKey(SDL_Keycode key, bool repeat) {
    switch (key) {
        case SDLK_SPACE:
            if (!repeat)
                TogglePause();
            break;
        case SDLK_LEFT:
            SeekBy(-kSeekShortMs);
            break;
        case SDLK_RIGHT:
            SeekBy(kSeekShortMs);
            break;
        case SDLK_DOWN:
            SeekBy(-kSeekLongMs);
            break;
        case SDLK_UP:
            SeekBy(kSeekLongMs);
            break;
        case SDLK_f:
            if (!repeat)
                ToggleFullscreen();
            break;
        case SDLK_q:
        case SDLK_ESCAPE:
            quit_ = true;
            break;
        default:
            break;
    }
}

void WindowPlayer::HandleClick(int x, int y, int clicks) {
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w > 0 && y >= h - kBarHitHeight) {
        SeekToFraction(static_cast<double>(x) / w);
    } else if (clicks == 2) {
        ToggleFullscreen();
    }
}

void WindowPlayer::SeekBy(int64_t deltaMs) {
    const MediaTimes t = ReadTimes(session_);
    int64_t target = std::max<int64_t>(0, t.position + deltaMs);
    if (t.known()) {
        target = std::min(target, t.length - 1);
    }
    session_.SeekMs(target);
    UpdateTitle();
}

void WindowPlayer::SeekToFraction(double fraction) {
    const MediaTimes t = ReadTimes(session_);
    if (!t.known()) {
        return;  // unknown duration: nowhere to point at
    }
    session_.SeekMs(static_cast<int64_t>(std::clamp(fraction, 0.0, 1.0) * (t.length - 1)));
    UpdateTitle();
}

void WindowPlayer::TogglePause() {
    if (session_.paused()) {
        session_.Resume();
    } else {
        session_.Pause();
    }
    puller_.Wake();
    UpdateTitle();
}

void WindowPlayer::ToggleFullscreen() {
    if (!fullscreen_) {
        SDL_GetWindowSize(window_, &windowedWidth_, &windowedHeight_);
    }
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!fullscreen_ && windowedWidth_ > 0 && windowedHeight_ > 0) {
        // Without a window manager nothing restores the size the window had.
        SDL_SetWindowSize(window_, windowedWidth_, windowedHeight_);
    }
}

void WindowPlayer::UploadNewPicture() {
    int w = 0;
    int h = 0;
    uint64_t number = 0;
    if (!frames_.Take(&picture_, &w, &h, &number)) {
        return;
    }
    pictureWidth_ = w;
    pictureHeight_ = h;
    pictureNumber_ = number;
    // Size the window to the first real picture (the black still before it
    // has the engine's own size); audio-only files show stills only.
    if (!sizedToPicture_ && (number > 0 || session_.audioOnly())) {
        sizedToPicture_ = true;
        SizeWindowTo(w, h);
    }
    // I420 with odd sides has chroma planes of the rounded-down size; show
    // the even part so texture and planes agree.
    const int tw = w & ~1;
    const int th = h & ~1;
    if (tw <= 0 || th <= 0) {
        return;
    }
    if (texture_ == nullptr || tw != textureWidth_ || th != textureHeight_) {
        if (texture_ != nullptr) {
            SDL_DestroyTexture(texture_);
        }
        texture_ =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, tw, th);
        textureWidth_ = tw;
        textureHeight_ = th;
        if (texture_ == nullptr) {
            return;
        }
    }
    const uint8_t* y = picture_.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    SDL_UpdateYUVTexture(texture_, nullptr, y, w, u, w / 2, v, w / 2);
}

// Where the picture goes in the renderer's output: as large as fits,
// keeping its aspect ratio, centred.
SDL_Rect WindowPlayer::PictureRect() const {
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    if (textureWidth_ <= 0 || textureHeight_ <= 0 || ow <= 0 || oh <= 0) {
        return {0, 0, 0, 0};
    }
    const double scale =
        std::min(static_cast<double>(ow) / textureWidth_, static_cast<double>(oh) / textureHeight_);
    const int w = std::max(1, static_cast<int>(std::lround(textureWidth_ * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(textureHeight_ * scale)));
    return {(ow - w) / 2, (oh - h) / 2, w, h};
}

void WindowPlayer::Render() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_ != nullptr) {
        const SDL_Rect dst = PictureRect();
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    int ww = 0;
    int wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    const int bar = wh > 0 ? std::max(1, kBarHeight * oh / wh) : kBarHeight;
    const MediaTimes t = ReadTimes(session_);
    if (t.known()) {
        const SDL_Rect track{0, oh - bar, ow, bar};
        SDL_SetRenderDrawColor(renderer_, 64, 64, 64, 160);
        SDL_RenderFillRect(renderer_, &track);
        const double done = std::clamp(static_cast<double>(t.position) / t.length, 0.0, 1.0);
        const SDL_Rect fill{0, oh - bar, static_cast<int>(ow * done), bar};
        SDL_SetRenderDrawColor(renderer_, 60, 140, 230, 255);
        SDL_RenderFillRect(renderer_, &fill);
    }
}

void WindowPlayer::UpdateTitle() {
    if (window_ == nullptr) {
        return;
    }
    const MediaTimes t = ReadTimes(session_);
    std::string title =
        BaseName(o_.file) + "  " + FormatTime(t.position) + " / " + FormatTime(t.length);
    if (session_.atEnd()) {
        title += "  (ended)";
    } else if (session_.paused()) {
        title += "  (paused)";
    }
    title += "  - vemora-play";
    if (title != lastTitle_) {
        SDL_SetWindowTitle(window_, title.c_str());
        lastTitle_ = title;
    }
}

// Script steps that act like the user: keys and clicks go through the same
// handlers as real input.
void WindowPlayer::WindowStep(const ScriptAction& step) {
    switch (step.kind) {
        case ScriptAction::Kind::Key:
            session_.LogLine("\"action\":\"key\",\"key\":" + JsonString(step.text));
            HandleKey(KeyFromName(step.text), false);
            break;
        case ScriptAction::Kind::Click: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "\"action\":\"click\",\"fraction\":%.4f", step.fraction);
            session_.LogLine(buf);
            int w = 0;
            int h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            HandleClick(static_cast<int>(step.fraction * w), h - 1, 1);
            break;
        }
        case ScriptAction::Kind::Screenshot:
            Screenshot(step.text);
            break;
        default:
            break;
    }
}

// Draws the current picture and reads the renderer's output back, before
// the frame is presented (what is on screen after a present is undefined).
void WindowPlayer::Screenshot(const std::string& path) {
    UploadNewPicture();
    Render();
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    std::vector<uint8_t> rgb(size_t(ow) * oh * 3);
    std::string error;
    bool ok =
        ow > 0 && oh > 0 &&
        SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), ow * 3) == 0;
    if (!ok) {
        error = path + ": cannot read the window back (" + std::string(SDL_GetError()) + ")";
    } else {
        ok = WritePng(path, rgb.data(), ow, oh, ow * 3, &error);
    }
    int64_t pos = 0;
    int64_t dur = 0;
    session_.Position(&pos, &dur);
    const SDL_Rect dst = PictureRect();
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  ",\"picture\":%llu,\"pos_ms\":%lld,\"width\":%d,\"height\":%d,"
                  "\"picture_rect\":[%d,%d,%d,%d],\"ok\":%s",
                  static_cast<unsigned long long>(pictureNumber_), static_cast<long long>(pos), ow,
                  oh, dst.x, dst.y, dst.w, dst.h, ok ? "true" : "false");
    session_.LogLine("\"action\":\"screenshot\",\"file\":" + JsonString(path) + buf);
    if (!ok) {
        outputFailed_ = true;
        Fail(0, error);
    }
}

// Stops everything that calls into the engine or SDL, in dependency order:
// the sound device and the puller (they pull audio), then the instance, then
// SDL itself.
bool WindowPlayer::Shutdown(std::string* error) {
    if (shutDown_) {
        return true;
    }
    shutDown_ = true;
    if (sound_) {
        sound_->Close();
    }
    puller_.Stop();
    const bool finished = session_.Finish(error);
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
        texture_ = nullptr;
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    SDL_Quit();
    return finished;
}

}  // namespace

int RunWindow(const Options& options) {
    WindowPlayer player(options);
    return player.Run();
}

}  // namespace vplay
