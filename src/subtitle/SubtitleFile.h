// A read-only, buffered file stream with the binary and text modes of the
// subtitle reader.
//
// Binary mode reads the bytes as they are, and a line ends at LF only (a CR
// before it stays in the line). Text mode is for the line reader of 8-bit and
// UTF-8 files: a line ends at LF, at CR LF, at a run of CRs right before an LF
// (CR CR LF, as some converters write), or at a CR that no LF follows (the
// line ends of old Macintosh files). Seek and Tell use byte offsets in the
// file in both modes.
//
// The end and failure states behave like those of a standard stream: a read
// that runs into the end of the file sets the end state, a read that gets
// nothing sets the failure state as well, and both stay set until Clear or
// Seek. A look past a line end to see whether an LF follows sets neither. A
// stream that is not open reports its end, so a reader loop that tests Eof()
// always stops.
//
// The file is read in blocks of kBufferBytes; a Seek within the block read
// last costs no system call, so a line reader that seeks before every line
// (the UTF-16 reader does) reads the file once.
//
// A stop flag (the reading worker's stopRequested) may be attached: once it is
// raised the stream behaves as at the end of the file, whatever Clear and
// Seek do, so that every reader loop ends within one block.
//
// Owns its FILE handle and its buffer. Not thread-safe: one thread uses a
// stream (the stop flag is raised by another and only read here).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vemora {

// The longest line a reader keeps, in bytes. A longer line is read to its
// end, and only its first kMaxSubtitleLineBytes bytes are kept: what a
// subtitle file holds in memory is bounded by this, not by the file.
inline constexpr size_t kMaxSubtitleLineBytes = 64 * 1024;

// Every character of a line read from a subtitle file is added to the line
// here, in runs: the one place that decides what a line keeps. A line of
// bytes is cut before a UTF-8 continuation byte, so that no character is
// left half; a line of UTF-16 or UTF-32 units keeps as many units as a
// UTF-16 file has in that many bytes.
template <typename Line, typename Char>
void AppendToLine(Line& line, const Char* chars, size_t count) {
    constexpr size_t kLimit =
        sizeof(Char) == 1 ? kMaxSubtitleLineBytes : kMaxSubtitleLineBytes / 2;
    if (line.size() >= kLimit) {
        return;
    }
    if (count > kLimit - line.size()) {
        count = kLimit - line.size();
        if constexpr (sizeof(Char) == 1) {
            while (count > 0 && (static_cast<unsigned char>(chars[count]) & 0xC0) == 0x80) {
                --count;
            }
        }
    }
    line.append(chars, count);
}

class SubtitleFile {
public:
    enum class Mode { Binary, Text };

    static constexpr size_t kBufferBytes = 64 * 1024;
    // The longest run of CRs before an LF that still makes one line end; a
    // longer run is that many line ends (and no reader looks far ahead).
    static constexpr size_t kMaxCarriageReturnRun = 8;

    SubtitleFile() = default;
    ~SubtitleFile() { Close(); }
    SubtitleFile(const SubtitleFile&) = delete;
    SubtitleFile& operator=(const SubtitleFile&) = delete;

    // Opens path (UTF-8) for reading; closes any file open before. Clears the
    // states. False when the file cannot be opened.
    bool Open(const std::string& path, Mode mode);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // True once a read ran into the end of the file, when no file is open,
    // or once the stop flag is raised.
    bool Eof() const { return handle_ == nullptr || eof_ || Stopped(); }
    bool Fail() const { return handle_ == nullptr || fail_ || Stopped(); }
    // The flag that ends every read once it is nonzero (may be null).
    void SetStopFlag(const std::atomic<uint8_t>* flag) { stop_ = flag; }
    void Clear() { eof_ = fail_ = false; }

    // Moves to a byte offset from the start (clamped at 0) and clears the
    // states. False when there is no file or the system refuses the move.
    bool Seek(int64_t offset);
    bool SeekToEnd();
    // The current byte offset, or -1 without a file.
    int64_t Tell() const;

    // Reads up to count bytes as they are (no line-end folding, in either
    // mode). A short read sets both states. Returns the number of bytes read.
    size_t ReadBytes(void* buffer, size_t count);

    // The next block of the file as it is, without a copy: block points into
    // the stream's buffer and stays valid until the next call on the stream.
    // False, with the end state set, when the file has no more bytes.
    bool ReadBlock(const uint8_t*& block, size_t& size);

    // Reads the characters up to the next line end (see the modes above) into
    // line, replacing what it held; the line end is consumed and not stored.
    // At the end of the file the end state is set, and the failure state too
    // when nothing was read.
    void ReadLine(std::string& line);

private:
    bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed) != 0; }
    // Keeps the unread bytes and reads more behind them. False when nothing
    // more could be read, or the stop flag is raised.
    bool Refill();
    // Makes at least count unread bytes available if the file has them.
    bool Available(size_t count);
    // After a CR at the read place has been consumed: takes the rest of a
    // CR ... CR LF run as part of the same line end.
    void FinishCarriageReturn();

    std::FILE* handle_ = nullptr;
    Mode mode_ = Mode::Binary;
    bool eof_ = false;
    bool fail_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t begin_ = 0;          // next unread byte in buffer_
    size_t end_ = 0;            // end of the bytes held in buffer_
    int64_t bufferOffset_ = 0;  // file offset of buffer_[0]
    const std::atomic<uint8_t>* stop_ = nullptr;
};

}  // namespace vemora
