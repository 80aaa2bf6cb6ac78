#include "subtitle/SubtitleFile.h"

namespace vemora {

namespace {
constexpr int kLineFeed = '\n';
constexpr int kCarriageReturn = '\r';
// Get looks at the stop flag once per this many characters: often enough
// to stop within microseconds, rarely enough to cost nothing.
constexpr uint32_t kStopCheckInterval = 4096;
}  // namespace

bool SubtitleFile::Open(const std::string& path, Mode mode) {
    Close();
    handle_ = std::fopen(path.c_str(), "rb");
    mode_ = mode;
    Clear();
    return handle_ != nullptr;
}

void SubtitleFile::Close() {
    if (handle_ != nullptr) {
        std::fclose(handle_);
        handle_ = nullptr;
    }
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
    if (fseeko(handle_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        fail_ = true;
        return false;
    }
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
    return true;
}

int64_t SubtitleFile::Tell() const {
    if (handle_ == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(ftello(handle_));
}

int SubtitleFile::Get() {
    if (handle_ == nullptr) {
        return -1;
    }
    if (++sinceStopCheck_ >= kStopCheckInterval) {
        sinceStopCheck_ = 0;
        if (Stopped()) {
            eof_ = fail_ = true;
            return -1;
        }
    }
    int c = getc_unlocked(handle_);
    if (c == EOF) {
        eof_ = fail_ = true;
        return -1;
    }
    if (mode_ == Mode::Text && c == kCarriageReturn) {
        const int next = getc_unlocked(handle_);
        if (next == kLineFeed) {
            return kLineFeed;
        }
        if (next != EOF) {
            ungetc(next, handle_);
        }
    }
    return c;
}

size_t SubtitleFile::ReadBytes(void* buffer, size_t count) {
    if (handle_ == nullptr) {
        return 0;
    }
    if (Stopped()) {
        eof_ = fail_ = true;
        return 0;
    }
    const size_t got = std::fread(buffer, 1, count, handle_);
    if (got < count) {
        eof_ = fail_ = true;
    }
    return got;
}

void SubtitleFile::ReadLine(std::string& line) {
    line.clear();
    if (handle_ == nullptr) {
        return;
    }
    bool gotAny = false;
    for (;;) {
        const int c = Get();
        if (c < 0) {
            // Get set both states; a line that got characters only ends the file.
            fail_ = !gotAny;
            return;
        }
        gotAny = true;
        if (c == kLineFeed) {
            return;
        }
        if (line.size() < kMaxSubtitleLineBytes) {
            line.push_back(static_cast<char>(c));
        }
    }
}

}  // namespace vemora
