/*
 * Serves reads from a sliding window over the file: buffer_ holds the bytes that start at file
 * offset bufferOffset_, and those from begin_ to end_ are still unread. Refill moves the unread
 * bytes to the front and appends more from the handle, while the read calls consume by advancing
 * begin_. The handle therefore stands at bufferOffset_ + end_, which is what lets Seek stay inside
 * the window without moving it. Refill itself sets no end or failure state; its callers decide
 * whether running dry counts as an end.
 */
#include "subtitle/SubtitleFile.h"

#include <algorithm>
#include <cstring>

#include "subtitle/TextScan.h"

namespace vemora {

namespace {

constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kCarriageReturn = '\r';

// The first LF, or CR too when crEnds, in [p, e); e when there is none.
// Eight bytes a step: lines are short, and a library call per line end
// costs more than the search.
const uint8_t* FindLineEnd(const uint8_t* p, const uint8_t* e, bool crEnds) {
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    const uint64_t lf = kLowBits * kLineFeed;
    // Without crEnds this repeats the LF pattern, so the loop needs no branch on the mode.
    const uint64_t cr = kLowBits * (crEnds ? kCarriageReturn : kLineFeed);
    for (; e - p >= static_cast<ptrdiff_t>(sizeof(uint64_t)); p += sizeof(uint64_t)) {
        const uint64_t word = LoadWordLowFirst(p);
        // The XOR turns a byte into zero exactly where it equals the wanted character.
        const uint64_t marks = MarkZeroBytes(word ^ lf) | MarkZeroBytes(word ^ cr);
        if (marks != 0) {
            return p + LowestMarkedByte(marks);
        }
    }
    // Fewer than eight bytes remain here; loading a whole word would read past e.
    for (; p < e; ++p) {
        if (*p == kLineFeed || (crEnds && *p == kCarriageReturn)) {
            return p;
        }
    }
    return e;
}

}  // namespace

bool SubtitleFile::Open(const std::string& path, Mode mode) {
    Close();
    handle_ = std::fopen(path.c_str(), "rb");
    mode_ = mode;
    if (handle_ == nullptr) {
        return false;
    }
    // The stream reads whole blocks into its own buffer; a second one in
    // stdio would only copy them once more.
    std::setvbuf(handle_, nullptr, _IONBF, 0);
    // Close keeps the buffer, so a reopened stream reuses it. It may start uninitialized because
    // only bytes below end_ are read.
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    }
    return true;
}

void SubtitleFile::Close() {
    if (handle_ != nullptr) {
        std::fclose(handle_);
        handle_ = nullptr;
    }
    begin_ = end_ = 0;
    bufferOffset_ = 0;
    Clear();
}

bool SubtitleFile::Seek(int64_t offset) {
    if (handle_ == nullptr) {
        return false;
    }
    Clear();
    if (offset < 0) {
        offset = 0;
    }
    // The upper bound is inclusive: the offset just behind the held bytes is where the handle
    // stands, so the next Refill continues there. With bufferOffset_ and end_ both 65536, offsets
    // 65536 to 131072 need no fseeko.
    if (offset >= bufferOffset_ && offset - bufferOffset_ <= static_cast<int64_t>(end_)) {
        begin_ = static_cast<size_t>(offset - bufferOffset_);  // inside the block held
        return true;
    }
    if (fseeko(handle_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        fail_ = true;
        return false;
    }
    // The window is dropped only after the move succeeded; a refused move leaves the old place and
    // bytes usable.
    bufferOffset_ = offset;
    begin_ = end_ = 0;
    return true;
}

bool SubtitleFile::SeekToEnd() {
    if (handle_ == nullptr) {
        return false;
    }
    Clear();
    if (fseeko(handle_, 0, SEEK_END) != 0) {
        fail_ = true;
        return false;
    }
    bufferOffset_ = static_cast<int64_t>(ftello(handle_));
    begin_ = end_ = 0;
    return true;
}

int64_t SubtitleFile::Tell() const {
    if (handle_ == nullptr) {
        return -1;
    }
    return bufferOffset_ + static_cast<int64_t>(begin_);
}

bool SubtitleFile::Refill() {
    if (Stopped()) {
        return false;
    }
    // With begin_ 65000 and end_ 65536, the 536 unread bytes move to the front, bufferOffset_
    // grows by 65000, and 65000 bytes are requested. Pointers into the buffer are stale after
    // this.
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        bufferOffset_ += static_cast<int64_t>(begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == kBufferBytes) {
        return false;
    }
    const size_t got = std::fread(buffer_.get() + end_, 1, kBufferBytes - end_, handle_);
    end_ += got;
    return got > 0;
}

bool SubtitleFile::Available(size_t count) {
    while (end_ - begin_ < count) {
        if (!Refill()) {
            return false;
        }
    }
    return true;
}

size_t SubtitleFile::ReadBytes(void* buffer, size_t count) {
    if (handle_ == nullptr) {
        return 0;
    }
    // Refill tests the flag too, but it runs only on an empty window; without this test, buffered
    // bytes would still be handed out.
    if (Stopped()) {
        eof_ = fail_ = true;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
        if (begin_ == end_ && !Refill()) {
            eof_ = fail_ = true;
            break;
        }
        const size_t n = std::min(count - got, end_ - begin_);
        std::memcpy(out + got, buffer_.get() + begin_, n);
        begin_ += n;
        got += n;
    }
    return got;
}

bool SubtitleFile::ReadBlock(const uint8_t*& block, size_t& size) {
    if (handle_ == nullptr) {
        return false;
    }
    if (Stopped()) {
        eof_ = fail_ = true;
        return false;
    }
    if (begin_ == end_ && !Refill()) {
        eof_ = fail_ = true;
        return false;
    }
    block = buffer_.get() + begin_;
    size = end_ - begin_;
    begin_ = end_;
    return true;
}

void SubtitleFile::ReadLine(std::string& line) {
    line.clear();
    if (handle_ == nullptr) {
        return;
    }
    if (Stopped()) {
        eof_ = fail_ = true;
        return;
    }
    bool gotAny = false;
    for (;;) {
        if (begin_ == end_ && !Refill()) {
            // A line that got characters only ends the file.
            eof_ = true;
            // For a file holding just "ab", the first call returns "ab" with only eof_ set, and
            // the next sets fail_ too.
            fail_ = !gotAny;
            return;
        }
        const uint8_t* p = buffer_.get() + begin_;
        const uint8_t* e = buffer_.get() + end_;
        const uint8_t* q = FindLineEnd(p, e, mode_ == Mode::Text);
        if (q > p) {
            AppendToLine(line, reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
            gotAny = true;
        }
        begin_ = static_cast<size_t>(q - buffer_.get());
        if (q == e) {
            continue;  // the line goes on in the next block
        }
        ++begin_;
        if (*q == kCarriageReturn) {
            FinishCarriageReturn();
        }
        return;
    }
}

// For CR CR LF the first CR is already consumed, run becomes 1, and the LF moves begin_ by 2. For
// CR CR a, begin_ stays, so the second CR ends an empty line on the next call.
void SubtitleFile::FinishCarriageReturn() {
    size_t run = 0;
    for (;;) {
        // The end of the file, or a run of CRs too long to be a line end: the
        // CR read stands alone.
        if (run >= kMaxCarriageReturnRun || !Available(run + 1)) {
            return;
        }
        // Indexed from begin_ afresh on each pass, since Available may have moved the bytes.
        const uint8_t c = buffer_[begin_ + run];
        if (c == kCarriageReturn) {
            ++run;
            continue;
        }
        if (c == kLineFeed) {
            begin_ += run + 1;
        }
        return;
    }
}

}  // namespace vemora
