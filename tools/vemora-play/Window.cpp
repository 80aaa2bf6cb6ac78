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
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AudioPuller.h"
#include "FrameStore.h"
#include "MediaWriters.h"
#include "Modes.h"
#include "OsdText.h"
#include "Script.h"
#include "SdlSupport.h"
#include "SoundOutput.h"
#include "Text.h"

namespace vplay {

namespace {

constexpr int kSeekShortMs = 5000;
constexpr int kSeekLongMs = 60000;
constexpr int kBarHeight = 4;        // progress bar, in window pixels
constexpr int kBarHoverHeight = 14;  // the bar under the pointer
constexpr int kBarHitHeight = 24;    // the pointer this close to the bottom is on the bar
constexpr Uint32 kOsdShowMs = 1500;  // position and duration after an action
constexpr Uint32 kCursorHideMs = 1000;
constexpr Uint32 kDragSeekMs = 80;  // at most one seek this often while dragging
constexpr Uint32 kFullscreenCheckMs = 700;
constexpr int kVolumeStep = 5;
constexpr Uint32 kPropertiesShowMs = 5000;
constexpr size_t kTextCacheLimit = 48;
constexpr int kSeekExact = 0;
constexpr int kSeekKeyFrame = 1;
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
    if (name == "9")
        return SDLK_9;
    if (name == "0")
        return SDLK_0;
    if (name == "m")
        return SDLK_m;
    if (name == "comma")
        return SDLK_COMMA;
    if (name == "period")
        return SDLK_PERIOD;
    if (name == "hash")
        return SDLK_HASH;
    if (name == "j")
        return SDLK_j;
    if (name == "v")
        return SDLK_v;
    if (name == "i")
        return SDLK_i;
    return SDLK_ESCAPE;
}

bool Turned(int rotation) {
    return rotation == 90 || rotation == 270;
}

// Full-range BT.709 or BT.2020 pictures: SDL's one full-range mode has the
// BT.601 matrix, so these are brought to limited range first (a table per
// plane) and converted with the BT.709 matrix.
bool SqueezeRange(const VideoProperties& p, bool fullRange) {
    return fullRange && (p.colorMatrix == ColorMatrixBt709 || p.colorMatrix == ColorMatrixBt2020);
}

// SDL's YUV to RGB conversion for the file's colours. The range is the
// delivered picture's (its FrameFormat): the engine brings most full-range
// video to limited range on its way. SDL has one full-range mode (JPEG's,
// with the BT.601 matrix) and no BT.2020 one: BT.709 is the nearest there.
// Unknown colours get SDL's guess by the picture's height, BT.601 for SD and
// BT.709 for HD, as players commonly guess.
SDL_YUV_CONVERSION_MODE ConversionMode(const VideoProperties& p, bool fullRange) {
    if (fullRange && !SqueezeRange(p, fullRange)) {
        return SDL_YUV_CONVERSION_JPEG;
    }
    switch (p.colorMatrix) {
        case ColorMatrixBt601:
            return SDL_YUV_CONVERSION_BT601;
        case ColorMatrixBt709:
        case ColorMatrixBt2020:
            return SDL_YUV_CONVERSION_BT709;
        default:
            return SDL_YUV_CONVERSION_AUTOMATIC;
    }
}

class WindowPlayer {
public:
    explicit WindowPlayer(const Options& options)
        : o_(options), session_(options.file), puller_(session_) {}
    WindowPlayer(const WindowPlayer&) = delete;
    WindowPlayer& operator=(const WindowPlayer&) = delete;
    // The members go in the reverse order of their declaration: the sound
    // device, the puller and the engine's instance first (they call into the
    // session and push SDL events), the textures, renderer, window and SDL
    // itself last.
    ~WindowPlayer() = default;

    // Sets up, plays until the end or quit, and returns the exit status.
    int Run();

private:
    // The set-up: SDL, the session's outputs and hooks, the file, the window
    // and the sound, in that order. Each step returns 0, or the exit status
    // after its one line.
    int SetUp();
    int StartSdl();
    int ConnectSession();
    int OpenMedia();
    int OpenWindow();
    // The main loop: events, script steps, drawing; returns the exit status.
    int Loop();
    // Whether the loop ends: quit by the script, --duration reached, or the
    // end of the stream with every script step run (unless --keep-open).
    bool PlaybackOver(const ScriptRunner& script) const;
    // Waits for SDL events until the next script step is due (at most
    // kIdleWaitMs) and handles them.
    void HandleEvents(double nextStepAt);
    // Stops what pulls audio (the device, the puller), then the session; its
    // result says whether the output files were written.
    bool FinishSession(std::string* error);
    bool CreateWindow();
    void StartSound();
    void OnFirstBlock();
    void OnReopen();
    void PlayMuted(const std::string& why);
    void HandleEvent(const SDL_Event& e);
    void HandleKey(SDL_Keycode key, bool repeat);
    void HandleClick(int x, int y, int clicks);
    void HandlePress(int x, int y, int clicks);
    void HandleRelease(int x, int y);
    void HandleMotion(int x, int y);
    void SeekBy(int64_t deltaMs);
    void SeekToFraction(double fraction);
    void DragSeek(int x, int mode);
    double BarFraction(int x) const;
    bool OnBar(int y) const;
    void TogglePause();
    void ToggleFullscreen();
    void CheckFullscreen();
    void ChangeVolume(int delta);
    void ToggleMute();
    void StepFrame(bool back);
    void ToggleSubtitles();
    void NextSubtitles();
    void NextAudioTrack();
    void ShowProperties();
    void ShowOsd();
    void ShowMessage(const std::string& text, bool volumeLevel = false, Uint32 forMs = kOsdShowMs);
    void AfterScriptStep(const ScriptAction& step);
    void UpdateCursor();
    void UploadNewPicture();
    void SizeWindowTo(int width, int height);
    SDL_Rect PictureRect() const;
    // The size a picture of w x h shows at: widened by its pixel aspect
    // ratio, then turned.
    void DisplaySize(int w, int h, int* dw, int* dh) const;
    void ReadProperties();
    // The picture shown is one of the file's (not one of the engine's own
    // stills), so the file's aspect and rotation apply. The engine may have
    // added black rows to it (see VideoFrameInfo).
    bool FilePicture() const { return IsFileSize(pictureWidth_, pictureHeight_); }
    bool IsFileSize(int w, int h) const {
        return haveProps_ && w == props_.width && h >= props_.height;
    }
    void Render();
    void RenderOsd();
    // The output's size in pixels and the on-screen display's measures.
    struct OsdLayout {
        int width = 0;
        int height = 0;
        double scale = 1;  // output pixels per window pixel
        int fontPx = 0;
        int margin = 0;
    };
    void RenderBar(const OsdLayout& l, const MediaTimes& t);
    // Returns where the next line goes below it.
    int RenderPositionBox(const OsdLayout& l, const MediaTimes& t);
    void RenderMessage(const OsdLayout& l, int y);
    struct Text {
        TexturePtr texture;
        int width = 0;
        int height = 0;
    };
    const Text* TextTexture(const std::string& utf8, int pixelHeight);
    void DrawText(const std::string& utf8, int pixelHeight, int x, int y);
    bool osdVisible() const;
    void UpdateTitle();
    void WindowStep(const ScriptAction& step);
    void Screenshot(const std::string& path);

    const Options& o_;
    SdlLibrary sdl_;  // outlives every SDL object below
    WindowPtr window_;
    RendererPtr renderer_;
    TexturePtr texture_;                                 // the picture
    std::map<std::pair<std::string, int>, Text> texts_;  // by text and pixel height
    FrameStore frames_;
    std::atomic<bool> picturePending_{false};  // a picture event is in the queue

    Uint32 pictureEvent_ = 0;
    Uint32 endEvent_ = 0;
    Uint32 firstBlockEvent_ = 0;
    Uint32 reopenEvent_ = 0;
    std::mutex firstBlockMutex_;  // guards firstBlock_ between puller and main thread
    AudioBlock firstBlock_;

    int textureWidth_ = 0;
    int textureHeight_ = 0;
    std::vector<uint8_t> picture_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    uint64_t pictureNumber_ = 0;
    bool sizedToPicture_ = false;
    bool fullscreen_ = false;
    bool borderlessFullscreen_ = false;  // full screen as a borderless window of the screen's size
    bool windowManager_ = true;
    Uint32 fullscreenCheckAt_ = 0;  // when to see whether the desktop's full screen took
    int windowedX_ = 0;             // the window's place and size before full screen
    int windowedY_ = 0;
    int windowedWidth_ = 0;
    int windowedHeight_ = 0;

    // The on-screen display and the pointer.
    Uint32 osdUntil_ = 0;         // position and duration show until then
    std::string message_;         // top left, until messageUntil_
    bool messageVolume_ = false;  // the message has a volume level under it
    Uint32 messageUntil_ = 0;
    std::string subtitleChoice_ = "auto";  // what v turns back on
    bool subtitlesOn_ = true;
    std::string subtitleFile_;      // the choice that shows the subtitle file ("auto" or a path)
    std::string subtitleFileName_;  // its name, for the message
    VideoProperties props_{};       // command 104, when the engine tells it
    bool haveProps_ = false;
    int rotation_ = 0;
    bool fullRangePictures_ = false;  // the engine delivers full-range pictures
    uint8_t lumaToLimited_[256] = {};
    uint8_t chromaToLimited_[256] = {};
    std::string propsSummary_;  // for the title: "1024x576, 90°, BT.709"
    int pointerX_ = -1;         // window coordinates; -1: not in the window
    int pointerY_ = -1;
    Uint32 lastMotion_ = 0;
    bool cursorShown_ = true;
    bool dragging_ = false;
    int dragX_ = 0;
    Uint32 lastDragSeek_ = 0;
    SDL_Rect osdRect_{0, 0, 0, 0};  // where the position box was drawn, output pixels
    bool quit_ = false;
    bool outputFailed_ = false;
    bool audioInit_ = false;
    std::string audioInitError_;  // why SDL's audio did not start
    std::string lastTitle_;

    // Declared last, so gone first: the engine's instance ends before
    // anything its threads reach (the frame store, the event numbers), and
    // what pulls audio from it ends before it.
    PlayerSession session_;
    AudioPuller puller_;
    std::unique_ptr<SoundOutput> sound_;
};

int WindowPlayer::Run() {
    if (const int status = SetUp()) {
        return status;
    }
    const int status = Loop();
    std::string error;
    const bool finished = FinishSession(&error);
    PrintSummary(session_);
    if (!finished) {
        return Fail(kExitError, error);
    }
    return status;
}

int WindowPlayer::SetUp() {
    if (const int status = StartSdl()) {
        return status;
    }
    if (const int status = ConnectSession()) {
        return status;
    }
    if (const int status = OpenMedia()) {
        return status;
    }
    return OpenWindow();
}

int WindowPlayer::StartSdl() {
    if (const int status = CheckReadable(o_.file)) {
        return status;
    }
    // SDL's own signal handlers turn SIGINT and SIGTERM into SDL_QUIT, which
    // ends the session cleanly like q does.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    int videoInit = 0;
    {
        QuietStderr quiet;
        videoInit = sdl_.Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    if (videoInit != 0 || !HasRealDisplay()) {
        const std::string why = videoInit != 0 ? SDL_GetError() : "no X11 or Wayland display";
        return Fail(kExitNoDisplay, "no display to open a window on (" + why +
                                        "); to play without a window: vemora-play --headless " +
                                        o_.file);
    }
    {
        QuietStderr quiet;
        audioInit_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    audioInitError_ = audioInit_ ? "" : SDL_GetError();
    return kExitOk;
}

// The output files, and the hooks by which the engine's threads wake the
// main thread.
int WindowPlayer::ConnectSession() {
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
    session_.SetPictureHook(
        [this](const VideoFrameInfo& info, bool, uint64_t number, int64_t ptsMs) {
            frames_.Put(info, number, ptsMs);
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
    return kExitOk;
}

int WindowPlayer::OpenMedia() {
    const PlayerSession::OpenResult result = session_.Open();
    if (result != PlayerSession::OpenResult::Opened) {
        return ReportOpenFailure(result, session_, o_.file);
    }
    if (const int status = ApplyTrackOptions(session_, o_)) {
        return status;
    }
    session_.SetVolume(o_.volume);
    if (!o_.subPath.empty()) {
        subtitleChoice_ = o_.subPath;
    }
    ReadProperties();
    return kExitOk;
}

// The window, then the sound: the device opens at the format of the first
// block (StartSound).
int WindowPlayer::OpenWindow() {
    if (!CreateWindow()) {
        return Fail(kExitNoDisplay, "cannot open a window (" + std::string(SDL_GetError()) +
                                        "); to play without a window: vemora-play --headless " +
                                        o_.file);
    }
    if (session_.hasAudio()) {
        if (audioInit_) {
            StartSound();
        } else {
            PlayMuted(audioInitError_);
        }
    }
    return kExitOk;
}

int WindowPlayer::Loop() {
    ScriptRunner script(o_.script);
    Uint32 lastTitle = 0;
    while (!quit_) {
        HandleEvents(script.nextAt());
        UploadNewPicture();
        script.RunDue(
            session_.ElapsedSeconds(), session_,
            [this](const ScriptAction& step) { WindowStep(step); },
            [this](const ScriptAction& step) { AfterScriptStep(step); });
        session_.CheckStep();
        CheckFullscreen();
        UpdateCursor();
        if (PlaybackOver(script)) {
            break;
        }
        Render();
        SDL_RenderPresent(renderer_.get());
        if (SDL_GetTicks() - lastTitle >= kTitleRefreshMs) {
            UpdateTitle();
            lastTitle = SDL_GetTicks();
        }
    }
    return outputFailed_ ? kExitError : kExitOk;
}

void WindowPlayer::HandleEvents(double nextStepAt) {
    Uint32 wait = kIdleWaitMs;
    const double untilStep = nextStepAt - session_.ElapsedSeconds();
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
}

bool WindowPlayer::PlaybackOver(const ScriptRunner& script) const {
    return script.quitRequested() ||
           (o_.duration >= 0 && session_.ElapsedSeconds() >= o_.duration) ||
           (session_.atEnd() && script.done() && !o_.keepOpen);
}

bool WindowPlayer::FinishSession(std::string* error) {
    sound_.reset();
    puller_.Stop();
    return session_.Finish(error);
}

const char* MatrixName(uint32_t matrix) {
    switch (matrix) {
        case ColorMatrixBt601:
            return "BT.601";
        case ColorMatrixBt709:
            return "BT.709";
        case ColorMatrixBt2020:
            return "BT.2020";
        default:
            return "";
    }
}

void WindowPlayer::ReadProperties() {
    haveProps_ = session_.VideoProps(&props_) && props_.width > 0 && props_.height > 0;
    if (!haveProps_) {
        return;
    }
    rotation_ = ((props_.rotation % 360) + 360) % 360;
    if (rotation_ % 90 != 0) {
        rotation_ = 0;
    }
    SDL_SetYUVConversionMode(ConversionMode(props_, false));
    for (int i = 0; i < 256; ++i) {
        lumaToLimited_[i] = static_cast<uint8_t>(16 + (i * 219 + 127) / 255);
        chromaToLimited_[i] =
            static_cast<uint8_t>(128 + static_cast<int>(std::lround((i - 128) * 224 / 255.0)));
    }
    int dw = 0;
    int dh = 0;
    DisplaySize(props_.width, props_.height, &dw, &dh);
    propsSummary_ = std::to_string(dw) + "x" + std::to_string(dh);
    if (rotation_ != 0) {
        propsSummary_ += ", " + std::to_string(rotation_) + "\u00b0";
    }
    if (props_.colorMatrix != ColorMatrixUnknown) {
        propsSummary_ += std::string(", ") + MatrixName(props_.colorMatrix);
    }
    if (props_.colorRange == ColorRangeFull) {
        propsSummary_ += " full range";
    }
}

void WindowPlayer::DisplaySize(int w, int h, int* dw, int* dh) const {
    *dw = w;
    *dh = h;
    if (IsFileSize(w, h) && props_.sarNum > 0 && props_.sarDen > 0) {
        // The engine's own stills (black, music note) are square-pixelled;
        // the file's pictures have its aspect.
        *dw = std::max<int>(1, static_cast<int>(std::lround(static_cast<double>(w) * props_.sarNum /
                                                            props_.sarDen)));
        if (Turned(rotation_)) {
            std::swap(*dw, *dh);
        }
    }
}

bool WindowPlayer::CreateWindow() {
    int w = static_cast<int>(session_.mediaInfo().videoWidth);
    int h = static_cast<int>(session_.mediaInfo().videoHeight);
    if (haveProps_) {
        DisplaySize(props_.width, props_.height, &w, &h);
    }
    if (w <= 0 || h <= 0) {
        w = kFallbackWidth;
        h = kFallbackHeight;
    }
    // GL drivers that cannot reach the graphics hardware complain on stderr
    // before SDL falls back; the outcome is what counts.
    QuietStderr quiet;
    window_.reset(SDL_CreateWindow(("vemora-play - " + ShownText(BaseName(o_.file))).c_str(),
                                   SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
    if (window_ == nullptr) {
        return false;
    }
    SizeWindowTo(w, h);
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1,
                                       SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
    if (renderer_ == nullptr) {
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    }
    if (renderer_ == nullptr) {
        return false;
    }
    SDL_SetRenderDrawBlendMode(renderer_.get(), SDL_BLENDMODE_BLEND);
    windowManager_ = HasWindowManager(window_.get());
    if (o_.fullscreen) {
        ToggleFullscreen();
    }
    SDL_ShowWindow(window_.get());
    return true;
}

// Sizes the window to the picture, scaled down to fit the screen.
void WindowPlayer::SizeWindowTo(int width, int height) {
    if (window_ == nullptr || fullscreen_ || width <= 0 || height <= 0) {
        return;
    }
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window_.get()));
    if (SDL_GetDisplayUsableBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        bounds = {0, 0, width, height};
    }
    const double scale =
        std::min({1.0, kScreenShare * bounds.w / width, kScreenShare * bounds.h / height});
    const int w = std::max(1, static_cast<int>(width * scale));
    const int h = std::max(1, static_cast<int>(height * scale));
    SDL_SetWindowSize(window_.get(), w, h);
    SDL_SetWindowPosition(window_.get(), SDL_WINDOWPOS_CENTERED_DISPLAY(display),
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
        return;
    }
    session_.SetAudioLatency(sound_->latencyMs());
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
        return;
    }
    session_.SetAudioLatency(sound_->latencyMs());
}

// Without a device the audio is still taken at the real-time pace: the
// engine's audio clock and its end of stream follow the pulls.
void WindowPlayer::PlayMuted(const std::string& why) {
    Fail(0, "no audio device (" + why + "); playing muted");
    if (sound_) {
        sound_->Close();
    }
    session_.SetAudioLatency(0);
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
            // '#' is a shifted key on many layouts: it comes as text.
            if (e.key.keysym.sym != SDLK_HASH) {
                HandleKey(e.key.keysym.sym, e.key.repeat != 0);
            }
            break;
        case SDL_TEXTINPUT:
            if (std::strcmp(e.text.text, "#") == 0) {
                HandleKey(SDLK_HASH, false);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                HandlePress(e.button.x, e.button.y, e.button.clicks);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                HandleRelease(e.button.x, e.button.y);
            }
            break;
        case SDL_MOUSEMOTION:
            HandleMotion(e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEWHEEL: {
            const int up = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            if (up != 0) {
                ChangeVolume(up > 0 ? kVolumeStep : -kVolumeStep);
            }
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_LEAVE && !dragging_) {
                pointerX_ = -1;
                pointerY_ = -1;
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
        case SDLK_COMMA:
            StepFrame(true);
            break;
        case SDLK_PERIOD:
            StepFrame(false);
            break;
        case SDLK_9:
        case SDLK_KP_DIVIDE:
            ChangeVolume(-kVolumeStep);
            break;
        case SDLK_0:
        case SDLK_KP_MULTIPLY:
            ChangeVolume(kVolumeStep);
            break;
        case SDLK_m:
            if (!repeat)
                ToggleMute();
            break;
        case SDLK_v:
            if (!repeat)
                ToggleSubtitles();
            break;
        case SDLK_j:
            if (!repeat)
                NextSubtitles();
            break;
        case SDLK_HASH:
            if (!repeat)
                NextAudioTrack();
            break;
        case SDLK_i:
            if (!repeat)
                ShowProperties();
            break;
        case SDLK_f:
            if (!repeat)
                ToggleFullscreen();
            break;
        case SDLK_ESCAPE:
            if (fullscreen_) {
                if (!repeat)
                    ToggleFullscreen();
            } else {
                quit_ = true;
            }
            break;
        case SDLK_q:
            quit_ = true;
            break;
        default:
            break;
    }
}

bool WindowPlayer::OnBar(int y) const {
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    return h > 0 && y >= h - kBarHitHeight && y < h;
}

double WindowPlayer::BarFraction(int x) const {
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    return w > 1 ? std::clamp(static_cast<double>(x) / (w - 1), 0.0, 1.0) : 0.0;
}

// A click: the button goes down and comes up at one place.
void WindowPlayer::HandleClick(int x, int y, int clicks) {
    HandlePress(x, y, clicks);
    HandleRelease(x, y);
}

// On the bar the button starts a drag: each move seeks to the key frame
// there (quick), the release seeks exactly.
void WindowPlayer::HandlePress(int x, int y, int clicks) {
    pointerX_ = x;
    pointerY_ = y;
    if (OnBar(y)) {
        if (!ReadTimes(session_).known()) {
            return;  // unknown duration: nowhere to point at
        }
        dragging_ = true;
        SDL_CaptureMouse(SDL_TRUE);  // the release counts outside the window too
        DragSeek(x, kSeekKeyFrame);
    } else if (clicks == 2) {
        ToggleFullscreen();
    }
}

void WindowPlayer::HandleRelease(int x, int y) {
    pointerX_ = x;
    pointerY_ = y;
    if (dragging_) {
        // The drag left the engine seeking to key frames; the release lands
        // on the very place.
        dragging_ = false;
        SDL_CaptureMouse(SDL_FALSE);
        dragX_ = x;
        session_.SetSeekMode(kSeekExact);
        SeekToFraction(BarFraction(x));
        ShowOsd();
    }
}

void WindowPlayer::HandleMotion(int x, int y) {
    pointerX_ = x;
    pointerY_ = y;
    lastMotion_ = SDL_GetTicks();
    if (dragging_) {
        dragX_ = x;
        if (SDL_GetTicks() - lastDragSeek_ >= kDragSeekMs) {
            DragSeek(x, kSeekKeyFrame);
        }
    }
    UpdateCursor();
}

void WindowPlayer::DragSeek(int x, int mode) {
    const MediaTimes t = ReadTimes(session_);
    dragX_ = x;
    lastDragSeek_ = SDL_GetTicks();
    if (!t.known()) {
        return;
    }
    const double fraction = BarFraction(x);
    const auto target = static_cast<int64_t>(std::llround(fraction * (t.length - 1)));
    session_.SeekMsWithMode(target, mode);
    ShowOsd();
    UpdateTitle();
}

void WindowPlayer::SeekBy(int64_t deltaMs) {
    const MediaTimes t = ReadTimes(session_);
    int64_t target = std::max<int64_t>(0, t.position + deltaMs);
    if (t.known()) {
        target = std::min(target, t.length - 1);
    }
    session_.SeekMs(target);
    ShowOsd();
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
    ShowOsd();
    UpdateTitle();
}

// Full screen is the desktop's where a window manager runs; without one
// (plain X servers, kiosk set-ups) nothing would carry it out, so the window
// itself becomes borderless and as large as the screen. When the desktop's
// full screen does not take (a manager that ignores it), the same fallback
// follows a moment later.
void WindowPlayer::ToggleFullscreen() {
    if (!fullscreen_) {
        SDL_GetWindowPosition(window_.get(), &windowedX_, &windowedY_);
        SDL_GetWindowSize(window_.get(), &windowedWidth_, &windowedHeight_);
        fullscreen_ = true;
        if (windowManager_) {
            SDL_SetWindowFullscreen(window_.get(), SDL_WINDOW_FULLSCREEN_DESKTOP);
            fullscreenCheckAt_ = std::max<Uint32>(1, SDL_GetTicks() + kFullscreenCheckMs);
        } else {
            borderlessFullscreen_ = true;
            SDL_Rect bounds{0, 0, 0, 0};
            const int display = std::max(0, SDL_GetWindowDisplayIndex(window_.get()));
            if (SDL_GetDisplayBounds(display, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
                SDL_SetWindowBordered(window_.get(), SDL_FALSE);
                SDL_SetWindowPosition(window_.get(), bounds.x, bounds.y);
                SDL_SetWindowSize(window_.get(), bounds.w, bounds.h);
                SDL_RaiseWindow(window_.get());
            }
        }
    } else {
        fullscreen_ = false;
        fullscreenCheckAt_ = 0;
        if (borderlessFullscreen_) {
            borderlessFullscreen_ = false;
            SDL_SetWindowBordered(window_.get(), SDL_TRUE);
        } else {
            SDL_SetWindowFullscreen(window_.get(), 0);
        }
        if (windowedWidth_ > 0 && windowedHeight_ > 0) {
            // Without a window manager nothing restores the size the window had.
            SDL_SetWindowSize(window_.get(), windowedWidth_, windowedHeight_);
            SDL_SetWindowPosition(window_.get(), windowedX_, windowedY_);
        }
    }
    ShowOsd();
}

void WindowPlayer::CheckFullscreen() {
    if (fullscreenCheckAt_ == 0 || SDL_TICKS_PASSED(SDL_GetTicks(), fullscreenCheckAt_) == 0) {
        return;
    }
    fullscreenCheckAt_ = 0;
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window_.get()));
    if (!fullscreen_ || borderlessFullscreen_ || SDL_GetDisplayBounds(display, &bounds) != 0 ||
        WindowCovers(window_.get(), bounds.x, bounds.y, bounds.w, bounds.h)) {
        return;
    }
    SDL_SetWindowFullscreen(window_.get(), 0);
    borderlessFullscreen_ = true;
    SDL_SetWindowBordered(window_.get(), SDL_FALSE);
    SDL_SetWindowPosition(window_.get(), bounds.x, bounds.y);
    SDL_SetWindowSize(window_.get(), bounds.w, bounds.h);
    SDL_RaiseWindow(window_.get());
    session_.LogLine("\"action\":\"fullscreen-fallback\"");
}

void WindowPlayer::ChangeVolume(int delta) {
    session_.SetVolume(session_.volume() + delta);
    if (session_.muted()) {
        session_.SetMuted(false);  // turning the volume is meant to be heard
    }
    ShowMessage("Volume " + std::to_string(session_.volume()) + " %", true);
}

void WindowPlayer::ToggleMute() {
    session_.SetMuted(!session_.muted());
    ShowMessage(session_.muted() ? "Mute" : "Volume " + std::to_string(session_.volume()) + " %",
                true);
}

void WindowPlayer::StepFrame(bool back) {
    session_.LogLine(std::string("\"action\":\"") + (back ? "frame-back-step" : "frame-step") +
                     "\",\"from_ms\":" + std::to_string(session_.lastPictureMs()));
    session_.StepFrame(back);
    puller_.Wake();  // a step pulls audio while the session stays paused
    ShowOsd();
    UpdateTitle();
}

void WindowPlayer::ShowOsd() {
    osdUntil_ = SDL_GetTicks() + kOsdShowMs;
}

void WindowPlayer::ShowMessage(const std::string& text, bool volumeLevel, Uint32 forMs) {
    message_ = text;
    messageVolume_ = volumeLevel;
    messageUntil_ = SDL_GetTicks() + forMs;
    ShowOsd();
}

std::string TrackText(const TrackInfo& t) {
    auto field = [](const char* text, size_t size) {
        return std::string(text, strnlen(text, size));
    };
    std::string out = field(t.codec, sizeof t.codec);
    const std::string language = field(t.language, sizeof t.language);
    const std::string title = field(t.title, sizeof t.title);
    if (!language.empty()) {
        out += " " + language;
    }
    if (!title.empty()) {
        out += " \"" + title + "\"";
    }
    return out;
}

// #: the next audio track, round the list.
void WindowPlayer::NextAudioTrack() {
    TrackList list;
    if (!session_.Tracks(&list)) {
        ShowMessage("Audio tracks cannot be switched by this engine");
        return;
    }
    std::vector<const TrackInfo*> audio;
    size_t playing = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.tracks[i].kind == TrackKindAudio) {
            if (list.tracks[i].playing != 0) {
                playing = audio.size();
            }
            audio.push_back(&list.tracks[i]);
        }
    }
    if (audio.size() < 2) {
        ShowMessage(audio.empty() ? "No audio track" : "Only one audio track");
        return;
    }
    const size_t next = (playing + 1) % audio.size();
    session_.SelectAudioTrack(audio[next]->index);
    session_.LogLine("\"action\":\"audio-track\",\"track\":" + std::to_string(audio[next]->index));
    ShowMessage("Audio " + std::to_string(next + 1) + "/" + std::to_string(audio.size()) + ": " +
                TrackText(*audio[next]));
}

// j: the embedded subtitle tracks, the file (the one beside the media, or
// the one --sub loaded), then off, and round again.
void WindowPlayer::NextSubtitles() {
    TrackList list;
    if (!session_.Tracks(&list)) {
        ShowMessage("Subtitles cannot be switched by this engine");
        return;
    }
    struct Choice {
        std::string choice;
        std::string text;
        bool playing;
    };
    std::vector<Choice> choices;
    for (uint32_t i = 0; i < list.count; ++i) {
        const TrackInfo& t = list.tracks[i];
        if (t.kind == TrackKindSubtitle) {
            choices.push_back({std::to_string(t.index),
                               "track " + std::to_string(t.index + 1) + ": " + TrackText(t),
                               subtitlesOn_ && t.playing != 0});
        } else if (t.kind == TrackKindSubtitleFile) {
            // Listed while in use: remembered, so the cycle comes back to it.
            subtitleFile_ = o_.subPath.empty() ? "auto" : o_.subPath;
            subtitleFileName_ = std::string(t.title, strnlen(t.title, sizeof t.title));
        }
    }
    bool filePlaying = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        filePlaying = filePlaying ||
                      (list.tracks[i].kind == TrackKindSubtitleFile && list.tracks[i].playing != 0);
    }
    if (!subtitleFile_.empty()) {
        choices.push_back(
            {subtitleFile_, "file " + subtitleFileName_, subtitlesOn_ && filePlaying});
    }
    bool any = false;
    for (const Choice& c : choices) {
        any = any || c.playing;
    }
    choices.push_back({"off", "off", !any});
    size_t current = choices.size() - 1;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].playing) {
            current = i;
            break;
        }
    }
    const Choice& next = choices[(current + 1) % choices.size()];
    session_.SelectSubtitles(next.choice);
    session_.LogLine("\"action\":\"sub\",\"sub\":" + JsonString(next.choice));
    subtitlesOn_ = next.choice != "off";
    if (subtitlesOn_) {
        subtitleChoice_ = next.choice;
    }
    ShowMessage("Subtitles " + next.text);
}

// i: what the file is, for a few seconds.
void WindowPlayer::ShowProperties() {
    const MediaInfo& info = session_.mediaInfo();
    auto field = [](const char* text, size_t size) {
        return std::string(text, strnlen(text, size));
    };
    std::string text = ShownText(BaseName(o_.file));
    const std::string video = field(info.videoCodecName, sizeof info.videoCodecName);
    if (!session_.audioOnly() && !video.empty()) {
        text += "\nVideo " + video + " " + std::to_string(info.videoWidth) + "x" +
                std::to_string(info.videoHeight);
        if (haveProps_) {
            int dw = 0;
            int dh = 0;
            DisplaySize(props_.width, props_.height, &dw, &dh);
            char fps[32];
            std::snprintf(fps, sizeof fps, "%.3g fps", props_.frameRate);
            text += ", shown " + std::to_string(dw) + "x" + std::to_string(dh);
            if (props_.frameRate > 0) {
                text += std::string(", ") + fps;
            }
            if (rotation_ != 0) {
                text += "\nTurned " + std::to_string(rotation_) + "\u00b0";
            }
            if (props_.sarNum != props_.sarDen) {
                text += "\nPixel aspect " + std::to_string(props_.sarNum) + ":" +
                        std::to_string(props_.sarDen);
            }
            // What the file says, and how SDL converts it.
            static const char* const kMode[] = {"JPEG (BT.601 full range)", "BT.601", "BT.709",
                                                "automatic"};
            const SDL_YUV_CONVERSION_MODE mode = ConversionMode(props_, fullRangePictures_);
            const char* shownAs = mode == SDL_YUV_CONVERSION_AUTOMATIC
                                      ? (props_.height <= 576 ? "BT.601" : "BT.709")
                                      : kMode[std::min<int>(mode, 3)];
            std::string colours = props_.colorMatrix != ColorMatrixUnknown
                                      ? MatrixName(props_.colorMatrix)
                                      : "not given";
            if (props_.colorRange == ColorRangeFull) {
                colours += ", full range";
            } else if (props_.colorRange == ColorRangeLimited) {
                colours += ", limited range";
            }
            text += "\nColours " + colours + " (shown as " + shownAs + ")";
        }
    }
    const std::string audio = field(info.audioCodecName, sizeof info.audioCodecName);
    if (!audio.empty()) {
        text += "\nAudio " + audio;
    }
    TrackList list;
    if (session_.Tracks(&list)) {
        for (uint32_t i = 0; i < list.count; ++i) {
            const TrackInfo& t = list.tracks[i];
            if (t.playing != 0) {
                text +=
                    std::string(t.kind == TrackKindAudio ? "\nPlaying audio: " : "\nShowing: ") +
                    TrackText(t);
            }
        }
    }
    text += "\nVolume " + std::to_string(session_.volume()) + " %" +
            (session_.muted() ? " (muted)" : "");
    ShowMessage(text, false, kPropertiesShowMs);
}

// v: subtitles off, and on again as they were chosen.
void WindowPlayer::ToggleSubtitles() {
    const bool on = !subtitlesOn_;
    if (session_.SelectSubtitles(on ? subtitleChoice_ : "off") == 0) {
        ShowMessage("Subtitles cannot be switched by this engine");
        return;
    }
    subtitlesOn_ = on;
    ShowMessage(on ? "Subtitles on" : "Subtitles off");
}

// Script steps the session ran show as the user's own actions would.
void WindowPlayer::AfterScriptStep(const ScriptAction& step) {
    using K = ScriptAction::Kind;
    switch (step.kind) {
        case K::Volume:
            ShowMessage("Volume " + std::to_string(session_.volume()) + " %", true);
            break;
        case K::Mute:
            ShowMessage(
                session_.muted() ? "Mute" : "Volume " + std::to_string(session_.volume()) + " %",
                true);
            break;
        case K::Pos:
        case K::Quit:
            break;
        default:
            ShowOsd();
            UpdateTitle();
            break;
    }
}

bool WindowPlayer::osdVisible() const {
    const Uint32 now = SDL_GetTicks();
    return session_.paused() || dragging_ || SDL_TICKS_PASSED(osdUntil_, now) ||
           (pointerY_ >= 0 && OnBar(pointerY_));
}

// The pointer hides after a second without movement, unless it is on the bar
// or dragging.
void WindowPlayer::UpdateCursor() {
    const bool show = dragging_ || (pointerY_ >= 0 && OnBar(pointerY_)) ||
                      SDL_GetTicks() - lastMotion_ < kCursorHideMs;
    if (show != cursorShown_) {
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
        cursorShown_ = show;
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
        int dw = 0;
        int dh = 0;
        DisplaySize(w, h, &dw, &dh);
        SizeWindowTo(dw, dh);
    }
    // I420 with odd sides has chroma planes of the rounded-down size; show
    // the even part so texture and planes agree.
    const int tw = w & ~1;
    const int th = h & ~1;
    if (tw <= 0 || th <= 0) {
        return;
    }
    if (texture_ == nullptr || tw != textureWidth_ || th != textureHeight_) {
        texture_.reset();  // the old one goes before the new one is made
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_IYUV,
                                         SDL_TEXTUREACCESS_STREAMING, tw, th));
        textureWidth_ = tw;
        textureHeight_ = th;
        if (texture_ == nullptr) {
            return;
        }
    }
    uint8_t* y = picture_.data();
    uint8_t* u = y + size_t(w) * h;
    uint8_t* v = u + size_t(w / 2) * (h / 2);
    const bool fullRange = frames_.format() == FrameFormatI420FullRange;
    if (haveProps_ && fullRange != fullRangePictures_) {
        fullRangePictures_ = fullRange;
        SDL_SetYUVConversionMode(ConversionMode(props_, fullRange));
    }
    if (haveProps_ && SqueezeRange(props_, fullRange) && FilePicture()) {
        for (uint8_t* p = y; p < u; ++p) {
            *p = lumaToLimited_[*p];
        }
        for (uint8_t* p = u; p < v + size_t(w / 2) * (h / 2); ++p) {
            *p = chromaToLimited_[*p];
        }
    }
    SDL_UpdateYUVTexture(texture_.get(), nullptr, y, w, u, w / 2, v, w / 2);
}

// Where the picture goes in the renderer's output: as large as fits,
// keeping its aspect ratio, centred.
SDL_Rect WindowPlayer::PictureRect() const {
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &ow, &oh);
    if (textureWidth_ <= 0 || textureHeight_ <= 0 || ow <= 0 || oh <= 0) {
        return {0, 0, 0, 0};
    }
    // The even part shown of an odd-sided picture keeps the file's shape.
    int dw = textureWidth_;
    int dh = textureHeight_;
    if (FilePicture()) {
        DisplaySize(pictureWidth_, pictureHeight_, &dw, &dh);
    }
    const double scale = std::min(static_cast<double>(ow) / dw, static_cast<double>(oh) / dh);
    const int w = std::max(1, static_cast<int>(std::lround(dw * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(dh * scale)));
    return {(ow - w) / 2, (oh - h) / 2, w, h};
}

void WindowPlayer::Render() {
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    if (texture_ != nullptr) {
        const SDL_Rect box = PictureRect();
        if (rotation_ == 0 || !FilePicture()) {
            SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &box);
        } else {
            // The picture is drawn unturned around the box's centre, then
            // turned into the box.
            SDL_Rect dst = box;
            if (Turned(rotation_)) {
                dst = {box.x + (box.w - box.h) / 2, box.y + (box.h - box.w) / 2, box.h, box.w};
            }
            SDL_RenderCopyEx(renderer_.get(), texture_.get(), nullptr, &dst, rotation_, nullptr,
                             SDL_FLIP_NONE);
        }
    }
    RenderOsd();
}

// The bar along the bottom (always), taller under the pointer with the time
// there; position / duration with a pause mark top left while the display
// shows; under it a message (volume, tracks) for a moment after it came.
void WindowPlayer::RenderOsd() {
    OsdLayout l;
    SDL_GetRendererOutputSize(renderer_.get(), &l.width, &l.height);
    int ww = 0;
    int wh = 0;
    SDL_GetWindowSize(window_.get(), &ww, &wh);
    if (l.width <= 0 || l.height <= 0 || ww <= 0 || wh <= 0) {
        return;
    }
    l.scale = static_cast<double>(l.height) / wh;
    l.fontPx = std::clamp(l.height / 24, 14, 44);
    l.margin = l.fontPx / 2;
    const MediaTimes t = ReadTimes(session_);
    osdRect_ = {0, 0, 0, 0};
    if (t.known()) {
        RenderBar(l, t);
    }
    // Top left, clear of subtitles (at the bottom) and of the bar.
    int below = l.margin;
    if (osdVisible()) {
        below = RenderPositionBox(l, t);
    }
    if (!message_.empty() && SDL_TICKS_PASSED(messageUntil_, SDL_GetTicks())) {
        RenderMessage(l, below);
    }
}

void WindowPlayer::RenderBar(const OsdLayout& l, const MediaTimes& t) {
    const bool hover = dragging_ || (pointerY_ >= 0 && OnBar(pointerY_));
    const int bar = std::max(
        1, static_cast<int>(std::lround((hover ? kBarHoverHeight : kBarHeight) * l.scale)));
    const int ow = l.width;
    const int oh = l.height;
    const SDL_Rect track{0, oh - bar, ow, bar};
    SDL_SetRenderDrawColor(renderer_.get(), 64, 64, 64, 160);
    SDL_RenderFillRect(renderer_.get(), &track);
    const double done = dragging_
                            ? BarFraction(dragX_)
                            : std::clamp(static_cast<double>(t.position) / t.length, 0.0, 1.0);
    const SDL_Rect fill{0, oh - bar, static_cast<int>(ow * done), bar};
    SDL_SetRenderDrawColor(renderer_.get(), 60, 140, 230, 255);
    SDL_RenderFillRect(renderer_.get(), &fill);
    if (!hover || pointerX_ < 0) {
        return;
    }
    // The mark under the pointer, and the time there above it.
    const int px = dragging_ ? dragX_ : pointerX_;
    const int x = static_cast<int>(std::lround(px * l.scale));
    const SDL_Rect mark{std::clamp(x - 1, 0, ow - 2), oh - bar, 2, bar};
    SDL_SetRenderDrawColor(renderer_.get(), 255, 255, 255, 230);
    SDL_RenderFillRect(renderer_.get(), &mark);
    const auto at = static_cast<int64_t>(BarFraction(px) * (t.length - 1));
    if (const Text* tip = TextTexture(FormatTime(at), l.fontPx)) {
        const int pad = l.fontPx / 4;
        const int tx = std::clamp(x - tip->width / 2, pad, std::max(pad, ow - tip->width - pad));
        const int ty = oh - bar - tip->height - l.margin / 2 - pad;
        const SDL_Rect back{tx - pad, ty - pad / 2, tip->width + 2 * pad, tip->height + pad};
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 140);
        SDL_RenderFillRect(renderer_.get(), &back);
        DrawText(FormatTime(at), l.fontPx, tx, ty);
    }
}

int WindowPlayer::RenderPositionBox(const OsdLayout& l, const MediaTimes& t) {
    const int fontPx = l.fontPx;
    const std::string text = FormatTime(t.position) + " / " + FormatTime(t.length);
    const Text* tt = TextTexture(text, fontPx);
    if (tt == nullptr) {
        return l.margin;
    }
    const bool paused = session_.paused();
    const int pad = fontPx / 3;
    const int markW = paused ? fontPx : 0;
    const SDL_Rect box{l.margin, l.margin, tt->width + markW + 2 * pad, tt->height + 2 * pad};
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 110);
    SDL_RenderFillRect(renderer_.get(), &box);
    if (paused) {
        // Two upright bars, outlined so they show on white too.
        const int barW = std::max(2, fontPx / 5);
        const int barH = fontPx * 7 / 10;
        const int top = box.y + (box.h - barH) / 2;
        for (int i = 0; i < 2; ++i) {
            const int left = box.x + pad + fontPx / 8 + i * (barW + barW * 4 / 5);
            const SDL_Rect outline{left - 1, top - 1, barW + 2, barH + 2};
            SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 200);
            SDL_RenderFillRect(renderer_.get(), &outline);
            const SDL_Rect r{left, top, barW, barH};
            SDL_SetRenderDrawColor(renderer_.get(), 255, 255, 255, 255);
            SDL_RenderFillRect(renderer_.get(), &r);
        }
    }
    DrawText(text, fontPx, box.x + pad + markW, box.y + pad);
    osdRect_ = box;
    return box.y + box.h + l.margin / 2;
}

void WindowPlayer::RenderMessage(const OsdLayout& l, int y) {
    const int fontPx = l.fontPx;
    const int margin = l.margin;
    size_t start = 0;
    while (start <= message_.size()) {
        const size_t end = std::min(message_.find('\n', start), message_.size());
        const std::string line = message_.substr(start, end - start);
        if (const Text* lt = TextTexture(line, fontPx)) {
            DrawText(line, fontPx, margin, y);
            y += lt->height;
        }
        start = end + 1;
    }
    if (messageVolume_) {
        const int w = fontPx * 8;
        const int h = std::max(3, fontPx / 3);
        const SDL_Rect frame{margin + 2, y + 2, w, h};
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 160);
        SDL_RenderFillRect(renderer_.get(), &frame);
        const int level = session_.muted() ? 0 : w * session_.volume() / 100;
        const SDL_Rect filled{margin + 2, y + 2, level, h};
        SDL_SetRenderDrawColor(renderer_.get(), 255, 255, 255, 230);
        SDL_RenderFillRect(renderer_.get(), &filled);
    }
}

// The texture of a text, drawn once with Pango and kept while it is used.
const WindowPlayer::Text* WindowPlayer::TextTexture(const std::string& utf8, int pixelHeight) {
    if (utf8.empty()) {
        return nullptr;
    }
    const auto key = std::make_pair(utf8, pixelHeight);
    const auto found = texts_.find(key);
    if (found != texts_.end()) {
        return found->second.texture != nullptr ? &found->second : nullptr;
    }
    if (texts_.size() >= kTextCacheLimit) {
        texts_.clear();
    }
    Text text;
    const TextImage image = DrawOsdText(utf8, pixelHeight);
    if (image.width > 0 && image.height > 0) {
        text.texture.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STATIC, image.width, image.height));
        if (text.texture != nullptr) {
            SDL_UpdateTexture(text.texture.get(), nullptr, image.pixels.data(), image.width * 4);
            SDL_SetTextureBlendMode(text.texture.get(), SDL_BLENDMODE_BLEND);
            text.width = image.width;
            text.height = image.height;
        }
    }
    const auto placed = texts_.emplace(key, std::move(text)).first;
    return placed->second.texture != nullptr ? &placed->second : nullptr;
}

void WindowPlayer::DrawText(const std::string& utf8, int pixelHeight, int x, int y) {
    if (const Text* text = TextTexture(utf8, pixelHeight)) {
        const SDL_Rect dst{x, y, text->width, text->height};
        SDL_RenderCopy(renderer_.get(), text->texture.get(), nullptr, &dst);
    }
}

void WindowPlayer::UpdateTitle() {
    if (window_ == nullptr) {
        return;
    }
    const MediaTimes t = ReadTimes(session_);
    std::string title =
        ShownText(BaseName(o_.file)) + "  " + FormatTime(t.position) + " / " + FormatTime(t.length);
    if (session_.atEnd()) {
        title += "  (ended)";
    } else if (session_.paused()) {
        title += "  (paused)";
    }
    if (!propsSummary_.empty()) {
        title += "  [" + propsSummary_ + "]";
    }
    title += "  - vemora-play";
    if (title != lastTitle_) {
        SDL_SetWindowTitle(window_.get(), title.c_str());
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
            SDL_GetWindowSize(window_.get(), &w, &h);
            HandleClick(static_cast<int>(step.fraction * w), h - 1, 1);
            break;
        }
        case ScriptAction::Kind::Hover:
        case ScriptAction::Kind::Press:
        case ScriptAction::Kind::Release: {
            static const char* const kNames[] = {"hover", "press", "release"};
            const int which = step.kind == ScriptAction::Kind::Hover   ? 0
                              : step.kind == ScriptAction::Kind::Press ? 1
                                                                       : 2;
            char buf[96];
            std::snprintf(buf, sizeof buf, "\"action\":\"%s\",\"fraction\":%.4f", kNames[which],
                          step.fraction);
            session_.LogLine(buf);
            int w = 0;
            int h = 0;
            SDL_GetWindowSize(window_.get(), &w, &h);
            const int x = static_cast<int>(std::lround(step.fraction * std::max(0, w - 1)));
            const int y = h - 2;
            // The real pointer goes there too, as a hand would move it.
            SDL_WarpMouseInWindow(window_.get(), x, y);
            if (which == 0) {
                HandleMotion(x, y);
            } else if (which == 1) {
                HandlePress(x, y, 1);
            } else {
                HandleRelease(x, y);
            }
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
    SDL_GetRendererOutputSize(renderer_.get(), &ow, &oh);
    std::vector<uint8_t> rgb(size_t(ow) * oh * 3);
    std::string error;
    bool ok = ow > 0 && oh > 0 &&
              SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(),
                                   ow * 3) == 0;
    if (!ok) {
        error = path + ": cannot read the window back (" + std::string(SDL_GetError()) + ")";
    } else {
        ok = WritePng(path, rgb.data(), ow, oh, ow * 3, &error);
    }
    int64_t pos = 0;
    int64_t dur = 0;
    session_.Position(&pos, &dur);
    const SDL_Rect dst = PictureRect();
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  ",\"picture\":%llu,\"pos_ms\":%lld,\"width\":%d,\"height\":%d,"
                  "\"picture_pts_ms\":%lld,\"picture_rect\":[%d,%d,%d,%d],\"osd\":%s,\"osd_rect\":["
                  "%d,%d,%d,%d],"
                  "\"cursor\":%s,\"fullscreen\":%s,\"volume\":%d,\"muted\":%s,\"ok\":%s",
                  static_cast<unsigned long long>(pictureNumber_), static_cast<long long>(pos), ow,
                  oh, static_cast<long long>(frames_.ptsMs()), dst.x, dst.y, dst.w, dst.h,
                  osdRect_.w > 0 ? "true" : "false", osdRect_.x, osdRect_.y, osdRect_.w, osdRect_.h,
                  cursorShown_ ? "true" : "false", fullscreen_ ? "true" : "false",
                  session_.volume(), session_.muted() ? "true" : "false", ok ? "true" : "false");
    session_.LogLine("\"action\":\"screenshot\",\"file\":" + JsonString(path) + buf);
    if (!ok) {
        outputFailed_ = true;
        Fail(0, error);
    }
}

}  // namespace

int RunWindow(const Options& options) {
    WindowPlayer player(options);
    return player.Run();
}

}  // namespace vplay
