#include "EventsFile.h"

#include <cerrno>
#include <cstring>

namespace vplay {

EventsFile::~EventsFile() {
    std::string ignored;
    Close(&ignored);
}

bool EventsFile::Open(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

void EventsFile::Write(long long ms, const std::string& fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    if (std::fprintf(file_, "{\"t\":%lld,%s}\n", ms, fields.c_str()) < 0 ||
        std::fflush(file_) != 0) {
        failed_ = true;
    }
}

bool EventsFile::Close(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) {
        return true;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        *error = path_ + ": write failed";
        return false;
    }
    return true;
}

}  // namespace vplay
