// The Demuxer's own reading of a local file, in place of FFmpeg's file
// protocol. FFmpeg's file protocol blocks in read() on an input that stops
// delivering (a FIFO whose writer stalls, a device, a hung mount), where the
// interrupt callback cannot reach it, so a stop would wait out the thread's
// bounded join and end in a forced termination. Here every wait for data is
// a poll() in short steps that asks the stop query in between.
//
// Owns the file descriptor and the AVIOContext (with its buffer) handed to
// avformat_open_input as a custom I/O context; the format context must be
// closed before this object goes.
//
// Threads: Open, the wait limit and the destructor run on the Demuxer's owner
// while the decode thread is stopped. The read and seek callbacks run on the
// thread that drives FFmpeg: the owner during Init, the decode thread while
// the loop runs. The stop query is called from the same thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

struct AVIOContext;

namespace vemora {

class MediaInput {
public:
    // Answers nonzero once the read should give up (the AVIOInterruptCB form).
    using StopQuery = int (*)(void* opaque);

    // Opens path read-only. Null when the file system cannot open it (the
    // caller may leave the path to FFmpeg's protocols) or memory is short.
    // The file is opened without blocking, so that a FIFO without a writer
    // does not hold up the open; reads then wait with poll().
    static std::unique_ptr<MediaInput> Open(const char* path, StopQuery stop, void* opaque);

    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // The I/O context for AVFormatContext::pb; owned by this object.
    AVIOContext* Io() const { return io_; }
    // Regular files (and others lseek can position) are seekable; FIFOs,
    // sockets and terminals are read front to back.
    bool IsSeekable() const { return seekable_; }

    // While a limit is set, a wait for data that lasts past it gives up: the
    // read reports ETIMEDOUT. Without one, a wait lasts until data comes, the
    // input ends or the stop query answers.
    void LimitWaitsUntil(std::chrono::steady_clock::time_point deadline);
    void LiftWaitLimit();
    // A wait gave up at the limit since it was set.
    bool WaitLimitReached() const { return limitReached_; }

private:
    MediaInput(int fd, bool seekable, StopQuery stop, void* opaque);

    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    int ReadSome(uint8_t* buffer, int size);
    int64_t SeekTo(int64_t offset, int whence);

    const int fd_;
    const bool seekable_;
    const StopQuery stop_;
    void* const stopOpaque_;
    AVIOContext* io_ = nullptr;
    bool limited_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    bool limitReached_ = false;
};

}  // namespace vemora
