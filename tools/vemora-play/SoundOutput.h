// SoundOutput: the SDL sound device, fed by its callback from GetAudioData.
// Opened at the format of a first block, reopened when a block of another
// format arrives: the callback then stops pulling, plays silence and posts
// the reopen event; the main thread closes the device and opens it again
// with pendingBlock().
//
// Threads. Open, Close and pendingBlock run on the main thread; the callback
// runs on SDL's audio thread. While the device is open only the callback
// touches the blocks; SDL_CloseAudioDevice waits for a running callback, and
// after it the main thread may.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Session.h"

namespace vplay {

class SoundOutput {
public:
    SoundOutput(PlayerSession& session, Uint32 reopenEvent)
        : session_(session), reopenEvent_(reopenEvent) {}
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;
    ~SoundOutput() { Close(); }

    // Opens the device at the block's format and plays the block first.
    // False with *error set when SDL cannot open a device.
    bool Open(const AudioBlock& first, std::string* error);
    // Stops the callback. Idempotent.
    void Close();
    bool open() const { return device_ != 0; }
    // How long after a pull its sound is heard, in ms, from the buffer the
    // device was opened with: a block goes into the buffer SDL asked for, and
    // that buffer plays after the one the device is playing (0 for SDL's
    // file-writing and null drivers, which take it at once).
    int latencyMs() const { return latencyMs_; }
    // After the reopen event, with the device closed: the block of the new
    // format.
    const AudioBlock& pendingBlock() const { return pending_; }

private:
    static void Callback(void* self, Uint8* stream, int len);
    void Fill(Uint8* out, int len);

    PlayerSession& session_;
    const Uint32 reopenEvent_;
    SDL_AudioDeviceID device_ = 0;
    uint32_t rate_ = 0;
    uint32_t channels_ = 0;
    int latencyMs_ = 0;
    AudioBlock current_;     // the block being played
    uint32_t position_ = 0;  // bytes of current_ already played
    AudioBlock pending_;     // the last block pulled
    std::atomic<bool> reopenPending_{false};
};

}  // namespace vplay
