/*
 * Wraps each operation on one shared output file in the same lock, so a line is formatted, written
 * and flushed before another thread can add to the file or close it.
 */
#include "EventsFile.h"

namespace vplay {

bool EventsFile::Open(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.Open(path, "w", error);
}

void EventsFile::Write(long long ms, const std::string& fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.open()) {
        return;
    }
    // A call with ms 5 and fields "code":2050 writes {"t":5,"code":2050}.
    if (std::fprintf(file_.get(), "{\"t\":%lld,%s}\n", ms, fields.c_str()) < 0 ||
        std::fflush(file_.get()) != 0) {
        file_.WriteFailed();
    }
}

bool EventsFile::Close(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.Close(error);
}

}  // namespace vplay
