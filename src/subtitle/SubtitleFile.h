// A read-only file stream with the binary and text modes of the subtitle
// reader.
//
// Binary mode reads the bytes as they are. Text mode reads a CR LF pair as one
// LF, as the original platform's runtime does; a CR that is not followed by LF
// is kept. Seek and Tell use byte offsets in the file in both modes.
//
// The end and failure states behave like those of a standard stream: a read
// that runs into the end of the file sets the end state, a read that gets
// nothing sets the failure state as well, and both stay set until Clear or
// Seek. A stream that is not open reports its end, so a reader loop that
// tests Eof() always stops.
//
// Owns its FILE handle. Not thread-safe: one thread uses a stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vemora {

class SubtitleFile {
public:
    enum class Mode { Binary, Text };

    SubtitleFile() = default;
    ~SubtitleFile() { Close(); }
    SubtitleFile(const SubtitleFile&) = delete;
    SubtitleFile& operator=(const SubtitleFile&) = delete;

    // Opens path (UTF-8) for reading; closes any file open before. Clears the
    // states. False when the file cannot be opened.
    bool Open(const std::string& path, Mode mode);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // True once a read ran into the end of the file, or when no file is open.
    bool Eof() const { return handle_ == nullptr || eof_; }
    bool Fail() const { return handle_ == nullptr || fail_; }
    void Clear() { eof_ = fail_ = false; }

    // Moves to a byte offset from the start (clamped at 0) and clears the
    // states. False when there is no file or the system refuses the move.
    bool Seek(int64_t offset);
    bool SeekToEnd();
    // The current byte offset, or -1 without a file.
    int64_t Tell() const;

    // The next character (0..255), or -1 at the end of the file (which sets
    // both states).
    int Get();

    // Reads up to count bytes as they are (no CR LF folding, in either mode).
    // A short read sets both states. Returns the number of bytes read.
    size_t ReadBytes(void* buffer, size_t count);

    // Reads the characters up to the next LF; the LF is consumed and not
    // stored. At the end of the file the end state is set, and the failure
    // state too when nothing was read.
    void ReadLine(std::string& line);

private:
    std::FILE* handle_ = nullptr;
    Mode mode_ = Mode::Binary;
    bool eof_ = false;
    bool fail_ = false;
};

}  // namespace vemora
