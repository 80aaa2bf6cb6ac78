// OutputFile: one file the player writes (events, YUV4MPEG2, WAV, PNG),
// closed when the object goes. It remembers a failed write, so that Close
// can report it in one message. Not thread-safe: its owner serialises the
// calls.
#pragma once

#include <cstdio>
#include <string>

namespace vplay {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the file with fopen's mode; false with *error "PATH: reason"
    // when it cannot be created.
    bool Open(const std::string& path, const char* mode, std::string* error);
    bool open() const { return file_ != nullptr; }
    // The stream to write to; null when not open.
    std::FILE* get() const { return file_; }

    // A write to get() failed: Close reports it.
    void WriteFailed() { failed_ = true; }
    bool failed() const { return failed_; }

    // Closes the file; false with *error "PATH: write failed" when a write or
    // the close itself failed. True when it was not open.
    bool Close(std::string* error);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

}  // namespace vplay
