#include "subtitle/SubtitleStream.h"

#include <algorithm>
#include <vector>

#include "base/Log.h"

namespace vemora {

namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr char16_t kUnitLineFeed = 0x000A;
constexpr char16_t kUnitCarriageReturn = 0x000D;
constexpr int64_t kUtf8MarkLength = 3;
constexpr int64_t kUtf16MarkLength = 2;
constexpr size_t kProbeChunkBytes = 64 * 1024;
// The UTF-16 reader keeps as much of a line as the byte reader does.
constexpr size_t kMaxLineUnits = kMaxSubtitleLineBytes / 2;

// Number of 1 bits above the first 0 bit of a byte.
int LeadingOnes(uint8_t b) {
    int n = 0;
    while (n < 8 && (b & (0x80 >> n)) != 0) {
        ++n;
    }
    return n;
}

// NUL bytes carry no text; they are left out so that every later step (the
// conversion to wide text, the renderer) sees plain text.
void DropNuls(std::string& text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void Utf8Probe::Feed(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && valid_; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x80) {
            allAscii_ = false;
        }
        if (need_ > 0) {
            if ((b & 0xC0) != 0x80) {
                valid_ = false;
            }
            --need_;
        } else if (b >= 0x80) {
            if ((b & 0xC0) != 0xC0) {
                valid_ = false;
            }
            need_ = LeadingOnes(b) - 1;
        }
    }
}

bool IsTextUtf8(const uint8_t* bytes, int64_t n) {
    if (bytes == nullptr || n <= 0) {
        return false;
    }
    Utf8Probe probe;
    probe.Feed(bytes, static_cast<size_t>(n));
    return probe.Result();
}

SubtitleStream::SubtitleStream(std::wstring path)
    : path(std::move(path)), legacyCodePage(SystemLegacyCodePage()) {}

SubtitleStream::~SubtitleStream() = default;

std::string SubtitleStream::GetName() const {
    return name;
}

void SubtitleStream::SetLegacyCodePage(int codePage) {
    legacyCodePage = codePage;
    decoder.reset();
}

void SubtitleStream::DetectEncoding() {
    utf16BigEndian = false;
    if (!file.Open(WideToUtf8(path), SubtitleFile::Mode::Binary)) {
        encoding = Ansi;
        return;
    }
    uint8_t mark[3] = {};
    const size_t got = file.ReadBytes(mark, 2);
    if (got == 2 &&
        ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF))) {
        encoding = Utf16Bom;
        utf16BigEndian = mark[0] == 0xFE;
        file.Close();
        return;
    }
    if (got == 2 && mark[0] == 0xEF && mark[1] == 0xBB && file.ReadBytes(mark + 2, 1) == 1 &&
        mark[2] == 0xBF) {
        encoding = Utf8Bom;
        file.Close();
        return;
    }

    // The whole-file UTF-8 test, fed in chunks rather than from one copy of
    // the file.
    file.Seek(0);
    Utf8Probe probe;
    std::vector<uint8_t> chunk(kProbeChunkBytes);
    for (;;) {
        const size_t n = file.ReadBytes(chunk.data(), kProbeChunkBytes);
        probe.Feed(chunk.data(), n);
        if (n < kProbeChunkBytes) {
            break;
        }
    }
    if (probe.Result()) {
        encoding = Utf8NoBom;
        file.Close();
        return;
    }

    // UTF-16 little-endian without a mark: a CR or LF of the first line
    // stands beside a zero byte.
    file.Seek(0);
    std::string line;
    file.ReadLine(line);
    encoding = Ansi;
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(line[i]);
        if (b != kCarriageReturn && b != kLineFeed) {
            continue;
        }
        const bool lastAfterZero = i + 1 == n && i > 0 && line[i - 1] == '\0';
        const bool zeroFollows = i + 1 < n && line[i + 1] == '\0';
        if (lastAfterZero || zeroFollows) {
            encoding = Utf16NoBom;
            break;
        }
    }
    file.Close();
}

bool SubtitleStream::OpenFileForEncoding() {
    const bool utf16 = encoding == Utf16NoBom || encoding == Utf16Bom;
    return file.Open(WideToUtf8(path),
                     utf16 ? SubtitleFile::Mode::Binary : SubtitleFile::Mode::Text);
}

int64_t SubtitleStream::MeasureFileSize() {
    if (!file.SeekToEnd()) {
        return 0;
    }
    const int64_t size = std::max<int64_t>(file.Tell(), 0);
    file.Seek(0);
    return size;
}

int64_t SubtitleStream::MarkLength() const {
    if (encoding == Utf8Bom) {
        return kUtf8MarkLength;
    }
    if (encoding == Utf16Bom) {
        return kUtf16MarkLength;
    }
    return 0;
}

void SubtitleStream::PlaceAt(int64_t offset) {
    // An offset inside the mark would hand the mark's bytes to the parser as
    // text of the first line; the first line starts after it.
    offset = std::max(offset, MarkLength());
    file.Clear();
    file.Seek(offset);
    position = offset;
}

void SubtitleStream::Report(uint32_t level, const std::wstring& text) {
    if (logSink) {
        logSink(level, text);
    } else {
        Log(level, L"%ls", text.c_str());
    }
}

bool SubtitleStream::ReadLine(std::string& out) {
    if (encoding == Utf16NoBom || encoding == Utf16Bom) {
        return ReadUtf16Line(out);
    }
    std::string raw;
    file.ReadLine(raw);
    DropNuls(raw);
    if (encoding == Utf8NoBom || encoding == Utf8Bom) {
        out = SanitizeUtf8(raw);
        return true;
    }
    if (IsAscii(raw)) {
        out = std::move(raw);  // every legacy code page is a superset of ASCII
        return true;
    }
    if (!decoder || decoder->GetCodePage() != legacyCodePage) {
        decoder = std::make_unique<CodePageDecoder>(legacyCodePage);
    }
    out = decoder->Decode(raw);
    return true;
}

bool SubtitleStream::ReadUnit(char16_t& unit) {
    uint8_t bytes[2];
    if (file.ReadBytes(bytes, 2) != 2) {
        return false;
    }
    unit = utf16BigEndian ? static_cast<char16_t>((bytes[0] << 8) | bytes[1])
                          : static_cast<char16_t>((bytes[1] << 8) | bytes[0]);
    return true;
}

// Reads from position, which a byte-offset seek may have set anywhere: it is
// rounded down to a unit boundary first. A CR ends the line and the unit after
// it (normally the LF) is skipped with it, so a lone CR also swallows the next
// unit. An LF without a CR ends the line too. A longer line than
// kMaxLineUnits is read to its end and kept only up to that bound.
bool SubtitleStream::ReadUtf16Line(std::string& out) {
    position &= ~int64_t{1};
    file.Seek(position);
    std::u16string units;
    char16_t unit = 0;
    if (!ReadUnit(unit)) {
        return false;  // already at the end; the read has set the end state
    }
    for (;;) {
        position += 2;
        if (unit == kUnitCarriageReturn) {
            position += 2;
            break;
        }
        if (unit == kUnitLineFeed) {
            break;
        }
        if (unit != 0 && units.size() < kMaxLineUnits) {
            units.push_back(unit);
        }
        if (!ReadUnit(unit)) {
            break;  // the file ends before a line end; a lone byte adds nothing
        }
    }
    out = Utf16ToUtf8(units);
    return true;
}

}  // namespace vemora
