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
// A stop flag (the reading worker's stopRequested) may be attached: once it is
// raised the stream behaves as at the end of the file, whatever Clear and
// Seek do, so that every reader loop ends within a few kilobytes.
//
// Owns its FILE handle. Not thread-safe: one thread uses a stream (the stop
// flag is raised by another and only read here).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vemora {

// The longest line ReadLine keeps, in bytes. A longer line is read to its
// end, and only its first kMaxSubtitleLineBytes bytes are kept: what a
// subtitle file holds in memory is bounded by this, not by the file.
inline constexpr size_t kMaxSubtitleLineBytes = 64 * 1024;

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

    // True once a read ran into the end of the file, or when no file is open,
    // or once the stop flag is raised.
    bool Eof() const { return handle_ == nullptr || eof_ || Stopped(); }
    bool Fail() const { return handle_ == nullptr || fail_ || Stopped(); }
    void Clear() { eof_ = fail_ = false; }

    // The flag that ends every read at once when raised; null: none. It must
    // outlive the stream.
    void SetStopFlag(const std::atomic<uint8_t>* flag) { stop_ = flag; }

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
    // state too when nothing was read. Only the first kMaxSubtitleLineBytes
    // bytes of a longer line are kept.
    void ReadLine(std::string& line);

private:
    bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed) != 0; }

    std::FILE* handle_ = nullptr;
    Mode mode_ = Mode::Binary;
    bool eof_ = false;
    bool fail_ = false;
    const std::atomic<uint8_t>* stop_ = nullptr;
    // Characters Get has read since it last looked at the stop flag.
    uint32_t sinceStopCheck_ = 0;
};

}  // namespace vemora
