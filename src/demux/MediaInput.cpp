#include "demux/MediaInput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vemora {

namespace {

// The I/O buffer, as large as FFmpeg's own file protocol uses.
constexpr int kIoBufferBytes = 32768;
// One step of a wait for data; a stop is noticed within about this long.
constexpr int kWaitStepMs = 20;

}  // namespace

std::unique_ptr<MediaInput> MediaInput::Open(const char* path, StopQuery stop, void* opaque) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const bool seekable =
        !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
    // From here the descriptor belongs to the object.
    std::unique_ptr<MediaInput> file(new MediaInput(fd, seekable, stop, opaque));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) {
        return nullptr;
    }
    file->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, file.get(), &MediaInput::Read, nullptr,
                                   &MediaInput::Seek);
    if (file->io_ == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    // The seek callback answers AVSEEK_SIZE for every input, but only a
    // positionable one is marked seekable.
    file->io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    return file;
}

MediaInput::MediaInput(int fd, bool seekable, StopQuery stop, void* opaque)
    : fd_(fd), seekable_(seekable), stop_(stop), stopOpaque_(opaque) {}

MediaInput::~MediaInput() {
    if (io_ != nullptr) {
        // FFmpeg may have replaced the buffer it was given: free its current one.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    ::close(fd_);
}

void MediaInput::LimitWaitsUntil(std::chrono::steady_clock::time_point deadline) {
    limited_ = true;
    deadline_ = deadline;
    limitReached_ = false;
}

void MediaInput::LiftWaitLimit() {
    limited_ = false;
}

int MediaInput::Read(void* opaque, uint8_t* buffer, int size) {
    return static_cast<MediaInput*>(opaque)->ReadSome(buffer, size);
}

int64_t MediaInput::Seek(void* opaque, int64_t offset, int whence) {
    return static_cast<MediaInput*>(opaque)->SeekTo(offset, whence);
}

int MediaInput::ReadSome(uint8_t* buffer, int size) {
    if (size <= 0) {
        return 0;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer, static_cast<size_t>(size));
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return AVERROR(errno);
        }
        // Nothing to read yet: wait a step, unless asked to stop or out of time.
        if (stop_ != nullptr && stop_(stopOpaque_) != 0) {
            return AVERROR_EXIT;
        }
        if (limited_ && std::chrono::steady_clock::now() >= deadline_) {
            limitReached_ = true;
            return AVERROR(ETIMEDOUT);
        }
        pollfd wait{fd_, POLLIN, 0};
        ::poll(&wait, 1, kWaitStepMs);
    }
}

int64_t MediaInput::SeekTo(int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat status {};
        if (!seekable_) {
            return AVERROR(ENOSYS);
        }
        // Asked afresh each time: a file that shrinks while it plays reports
        // its new size.
        if (::fstat(fd_, &status) != 0) {
            return AVERROR(errno);
        }
        return status.st_size;
    }
    if (!seekable_) {
        return AVERROR(ESPIPE);
    }
    off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

}  // namespace vemora
