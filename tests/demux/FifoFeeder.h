// A FIFO in a scratch folder and a thread that writes a clip's bytes into it
// as far as the test allows, then holds the FIFO open without writing: an
// input that stalls. Closing it ends the input.
//
// The FIFO is opened read-write here before any reader comes, so a reader
// never sees it without a writer (which reads as the end of the input) and a
// write never meets a FIFO without a reader (no SIGPIPE).
//
// Threads: the writer thread writes; the test calls Allow, Close, Empty and
// the destructor. One mutex guards the allowance.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemora::test {

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FifoFeeder {
public:
    FifoFeeder(const std::string& path, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd_ >= 0) {
            writer_ = std::thread([this] { Write(); });
        }
    }
    ~FifoFeeder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        if (writer_.joinable()) {
            writer_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_.exchange(-1));
        }
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    size_t Size() const { return bytes_.size(); }

    // Lets the writer go on up to byte `end` (exclusive).
    void Allow(size_t end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            allowed_ = std::min(end, bytes_.size());
        }
        changed_.notify_all();
    }
    // Everything allowed has been written and the reader has taken it all.
    bool Empty() const {
        int pending = 0;
        if (written_.load() != AllowedNow() || ::ioctl(fd_, FIONREAD, &pending) != 0) {
            return false;
        }
        return pending == 0;
    }
    // Closes the writing end once everything allowed is written: the reader
    // then sees the end of the input. Empty is false from then on.
    void CloseWhenWritten() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closeWhenWritten_ = true;
        }
        changed_.notify_all();
    }

private:
    size_t AllowedNow() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return allowed_;
    }

    void Write() {
        constexpr int kStepMs = 10;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(
                lock, [this] { return quit_ || written_.load() < allowed_ || closeWhenWritten_; });
            if (quit_) {
                return;
            }
            size_t end = allowed_;
            bool closeAfter = closeWhenWritten_;
            lock.unlock();
            size_t at = written_.load();
            if (at >= end && closeAfter) {
                break;
            }
            ssize_t n = ::write(fd_, bytes_.data() + at, end - at);
            if (n > 0) {
                written_.fetch_add(static_cast<size_t>(n));
            } else {
                // The FIFO is full: wait for the reader a step at a time.
                pollfd wait{fd_, POLLOUT, 0};
                ::poll(&wait, 1, kStepMs);
                std::lock_guard<std::mutex> relock(mutex_);
                if (quit_) {
                    return;
                }
            }
        }
        // Every allowed byte is written. The data stays in the FIFO for the
        // reader, which holds it open.
        ::close(fd_.exchange(-1));
    }

    const std::vector<uint8_t> bytes_;
    std::atomic<int> fd_{-1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t allowed_ = 0;
    bool closeWhenWritten_ = false;
    bool quit_ = false;
    std::atomic<size_t> written_{0};
    std::thread writer_;
};

}  // namespace vemora::test
