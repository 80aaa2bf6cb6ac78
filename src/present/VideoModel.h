// The presentation clock of one instance. Owns one thread that sleeps
// `interval` milliseconds and then calls its renderer's OnRender, over and
// over (Stop cuts the sleep short: a paused clock sleeps half a second, which
// Close must not wait out), and owns the presentation buffer: the one picture
// buffer whose address the host receives with every picture event.
//
// Start, Stop, ResizeBuffer and FreeBuffer are called by the owner on a host
// thread, never concurrently with each other. `interval` may be written by any
// thread at any time; the clock reads it once per loop. The buffer and its
// geometry are touched by other threads only while the clock is stopped; while
// it runs, only the renderer (on the clock thread) touches them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Event.h"
#include "platform/Threads.h"

namespace vemora {

class VideoModelInterface {
public:
    virtual ~VideoModelInterface() = default;
    // One tick. The renderer may replace the buffer (and its size) and stores
    // the geometry of the picture it put there. The result is ignored.
    virtual uint32_t OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                              int32_t* height) = 0;
};

class CVideoModel {
public:
    static constexpr int32_t kPlayingIntervalMs = 10;
    static constexpr int32_t kIdleIntervalMs = 500;

    CVideoModel() = default;
    virtual ~CVideoModel();
    CVideoModel(const CVideoModel&) = delete;
    CVideoModel& operator=(const CVideoModel&) = delete;

    // 0 when the clock runs (or already ran), -1 when the thread could not be
    // made or the clock is a runaway. Zeroes the whole presentation buffer
    // first.
    int32_t Start();
    // Stops the thread (bounded wait, then forced end). Always 0.
    int32_t Stop();
    // Only for w > 0 and h > 0: a new buffer of ((w+1)(h+1)3)/2 bytes, content
    // undefined until Start.
    void ResizeBuffer(int32_t w, int32_t h);
    void FreeBuffer();
    bool IsRunning() const { return !stopped.load(); }
    // The clock thread did not end even when ended by force and may still
    // run: the clock, its buffer and its renderer must not be freed.
    bool IsRunaway() const { return thread_.IsRunaway(); }

    void SetRenderer(VideoModelInterface* r) { renderer.store(r); }
    // The instance the clock works for, named by its log messages; before Start.
    void SetLogOrigin(const void* instance) { logOrigin_ = instance; }

    // Milliseconds slept before each tick.
    std::atomic<int32_t> interval{kPlayingIntervalMs};
    // Sets interval and ends the clock's current sleep, so that a paused
    // clock's half-second sleep does not delay the first tick after Resume or
    // a seek. Any thread.
    void SetIntervalNow(int32_t ms);

    // The presentation buffer (std::malloc; a renderer that replaces it frees
    // the old one with std::free); see the class comment for who may touch it.
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    int32_t width = 0;
    int32_t height = 0;

    // Exit code of the last clock thread (for the tests).
    uint32_t LastExitCode() const { return thread_.ExitCode(); }

private:
    static uint32_t ThreadBody(void* self);

    static constexpr uint32_t kStopWaitMs = 5000;

    platform::PlatformThread thread_;
    std::atomic<bool> stopped{true};
    // Set by Stop and SetIntervalNow to end the clock thread's sleep at once.
    platform::Event wake_{platform::Event::Mode::AutoReset, false};
    std::atomic<VideoModelInterface*> renderer{nullptr};
    const void* logOrigin_ = nullptr;
};

}  // namespace vemora
