#include "SoundOutput.h"

#include <algorithm>
#include <cstring>

#include "SdlSupport.h"

namespace vplay {

namespace {

// One 20 ms block per callback; SDL adds at most one more buffer of its own,
// which keeps the device latency near 40 ms.
constexpr int kBlocksPerSecond = 50;

}  // namespace

bool SoundOutput::Open(const AudioBlock& first, std::string* error) {
    Close();
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(first.sampleRate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(first.channels);
    want.samples = static_cast<Uint16>(first.sampleRate / kBlocksPerSecond);
    want.callback = &SoundOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    rate_ = first.sampleRate;
    channels_ = first.channels;
    current_ = first;
    position_ = 0;
    reopenPending_ = false;
    {
        QuietStderr quiet;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (device_ == 0) {
        *error = SDL_GetError();
        return false;
    }
    // A sound card plays the block pulled after the buffer it is playing;
    // SDL's file-writing and null drivers take the block at the pull.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool immediate = driver != nullptr &&
                           (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    latencyMs_ =
        immediate || have.freq <= 0 ? 0 : static_cast<int>(2000LL * have.samples / have.freq);
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SoundOutput::Close() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
}

void SoundOutput::Callback(void* self, Uint8* stream, int len) {
    static_cast<SoundOutput*>(self)->Fill(stream, len);
}

void SoundOutput::Fill(Uint8* out, int len) {
    while (len > 0 && !reopenPending_) {
        if (position_ < current_.bytes) {
            const int n = std::min<int>(len, current_.bytes - position_);
            std::memcpy(out, current_.data + position_, n);
            position_ += n;
            out += n;
            len -= n;
            continue;
        }
        position_ = 0;
        current_.bytes = 0;
        if (!session_.PullAudio(&pending_)) {
            break;  // nothing ready (paused, or the engine is behind): silence
        }
        if (pending_.sampleRate != rate_ || pending_.channels != channels_) {
            // Another format: the main thread reopens the device with it.
            reopenPending_ = true;
            SDL_Event e{};
            e.type = reopenEvent_;
            SDL_PushEvent(&e);
            break;
        }
        current_ = pending_;
    }
    std::memset(out, 0, len);  // signed 16-bit silence
}

}  // namespace vplay
