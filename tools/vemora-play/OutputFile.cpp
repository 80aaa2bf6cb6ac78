/*
 * Wraps a stdio stream so that failed writes noted along the way and a failed close come out as
 * one error.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>

namespace vplay {

OutputFile::~OutputFile() {
    std::string ignored;
    Close(&ignored);
}

bool OutputFile::Open(const std::string& path, const char* mode, std::string* error) {
    file_ = std::fopen(path.c_str(), mode);
    if (file_ == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    failed_ = false;
    return true;
}

bool OutputFile::Close(std::string* error) {
    if (file_ == nullptr) {
        return true;
    }
    // Closing flushes what stdio still buffers, so a full disk may show only here.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        *error = path_ + ": write failed";
        return false;
    }
    return true;
}

}  // namespace vplay
