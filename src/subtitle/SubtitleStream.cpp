#include "subtitle/SubtitleStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Log.h"
#include "base/Text.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {

namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr char32_t kUnitLineFeed = 0x000A;
constexpr char32_t kUnitCarriageReturn = 0x000D;
constexpr int64_t kUtf32MarkLength = 4;
constexpr int64_t kUtf8MarkLength = 3;
constexpr int64_t kUtf16MarkLength = 2;
// UTF-16 without a mark is looked for in this many bytes from the start.
constexpr size_t kUnmarkedUtf16ProbeBytes = 4096;

// Number of 1 bits above the first 0 bit of a byte.
int LeadingOnes(uint8_t b) {
    return b == 0xFF ? 8 : __builtin_clz(static_cast<unsigned>(static_cast<uint8_t>(~b))) - 24;
}

// True for a lead byte and its continuation bytes (already checked to be
// 10xxxxxx) that Unicode allows: no overlong form, no surrogate, nothing
// above U+10FFFF.
bool IsWellFormedSequence(const uint8_t* p, int length) {
    switch (length) {
        case 2:
            return p[0] >= 0xC2;
        case 3:
            return (p[0] != 0xE0 || p[1] >= 0xA0) && (p[0] != 0xED || p[1] <= 0x9F);
        case 4:
            return p[0] <= 0xF4 && (p[0] != 0xF0 || p[1] >= 0x90) && (p[0] != 0xF4 || p[1] <= 0x8F);
        default:
            return false;
    }
}

// NUL bytes carry no text; they are left out so that every later step (the
// conversion to wide text, the renderer) sees plain text.
void DropNuls(std::string& text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
}

bool IsAsciiWithoutNul(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b != 0 && b < 0x80;
    });
}

// UTF-16 little-endian without a mark, by the old rule: a CR or LF of the
// first line stands beside a zero byte. The first line is the bytes before
// the first LF (a CR before it included).
bool FirstLineEndBesideZero(const uint8_t* bytes, size_t n) {
    const auto* lf = static_cast<const uint8_t*>(std::memchr(bytes, kLineFeed, n));
    const size_t lineLength = lf != nullptr ? static_cast<size_t>(lf - bytes) : n;
    for (size_t i = 0; i < lineLength; ++i) {
        if (bytes[i] != kCarriageReturn && bytes[i] != kLineFeed) {
            continue;
        }
        const bool lastAfterZero = i + 1 == lineLength && i > 0 && bytes[i - 1] == 0;
        const bool zeroFollows = i + 1 < lineLength && bytes[i + 1] == 0;
        if (lastAfterZero || zeroFollows) {
            return true;
        }
    }
    return false;
}

enum class UnmarkedUtf16 { No, LittleEndian, BigEndian };

// UTF-16 without a mark by its NUL bytes: text in the Latin range (time
// lines, tags, digits) puts a zero in every other byte. Half the units must
// have that form, and the other order must be rare.
UnmarkedUtf16 NulPattern(const uint8_t* bytes, size_t n) {
    const size_t units = n / 2;
    size_t little = 0;
    size_t big = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        little += (bytes[i] != 0 && bytes[i + 1] == 0) ? 1 : 0;
        big += (bytes[i] == 0 && bytes[i + 1] != 0) ? 1 : 0;
    }
    constexpr size_t kMinUnits = 2;
    constexpr size_t kDominance = 4;  // the one order at least four times the other
    if (units < kMinUnits) {
        return UnmarkedUtf16::No;
    }
    if (little * 2 >= units && little > big * kDominance) {
        return UnmarkedUtf16::LittleEndian;
    }
    if (big * 2 >= units && big > little * kDominance) {
        return UnmarkedUtf16::BigEndian;
    }
    return UnmarkedUtf16::No;
}

// The text of one line of code units; UTF-16 surrogate pairs are joined, and
// whatever is not a character becomes U+FFFD.
std::string UnitsToUtf8(const std::u32string& units, bool utf16) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (utf16 && unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

}  // namespace

void Utf8Probe::Feed(const uint8_t* bytes, size_t n) {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    size_t i = 0;
    while (i < n && valid_) {
        if (need_ == 0 && n - i >= 2 * sizeof(uint64_t)) {
            uint64_t words[2];
            std::memcpy(words, bytes + i, sizeof(words));
            if (((words[0] | words[1]) & kHighBits) == 0) {
                // Sixteen ASCII bytes; clean while none is NUL.
                const uint64_t zeros =
                    ((words[0] - kLowBits) & ~words[0]) | ((words[1] - kLowBits) & ~words[1]);
                clean_ = clean_ && (zeros & kHighBits) == 0;
                i += sizeof(words);
                continue;
            }
        }
        // The three-byte sequences of CJK text, the most common by far after
        // ASCII, get a path of their own.
        if (need_ == 0 && (bytes[i] & 0xF0) == 0xE0 && n - i >= 3) {
            const uint8_t lead = bytes[i];
            const uint8_t second = bytes[i + 1];
            if ((second & 0xC0) != 0x80 || (bytes[i + 2] & 0xC0) != 0x80) {
                valid_ = false;
                break;
            }
            clean_ = clean_ && (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second <= 0x9F);
            allAscii_ = false;
            i += 3;
            continue;
        }
        // A whole sequence inside the piece is checked at once.
        if (need_ == 0 && bytes[i] >= 0xC0) {
            const int length = LeadingOnes(bytes[i]);
            if (i + static_cast<size_t>(length) <= n) {
                for (int k = 1; k < length; ++k) {
                    valid_ = valid_ && (bytes[i + k] & 0xC0) == 0x80;
                }
                clean_ = clean_ && IsWellFormedSequence(bytes + i, length);
                allAscii_ = false;
                i += static_cast<size_t>(length);
                continue;
            }
        }
        const uint8_t b = bytes[i++];
        if (b >= 0x80) {
            allAscii_ = false;
        }
        if (need_ > 0) {
            if ((b & 0xC0) != 0x80) {
                valid_ = false;
            }
            if (sequenceLength_ < 4) {
                sequence_[sequenceLength_++] = b;
            }
            if (--need_ == 0) {
                EndSequence();
            }
        } else if (b >= 0x80) {
            if ((b & 0xC0) != 0xC0) {
                valid_ = false;
            }
            need_ = LeadingOnes(b) - 1;
            sequence_[0] = b;
            sequenceLength_ = 1;
        } else if (b == 0) {
            clean_ = false;
        }
    }
}

void Utf8Probe::EndSequence() {
    clean_ = clean_ && LeadingOnes(sequence_[0]) == sequenceLength_ &&
             IsWellFormedSequence(sequence_, sequenceLength_);
    sequenceLength_ = 0;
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

void SubtitleStream::Close() {
    if (file.IsOpen()) {
        file.Close();
    }
}

void SubtitleStream::SetLegacyCodePage(int codePage) {
    legacyCodePage = codePage;
    decoder.reset();
}

void SubtitleStream::DetectEncoding() {
    unitsBigEndian = false;
    detectedCharset.clear();
    asciiOnly = false;
    cleanUtf8 = false;
    decoder.reset();
    encoding = Ansi;
    if (!file.Open(FileNameToBytes(path), SubtitleFile::Mode::Binary)) {
        return;
    }
    uint8_t mark[4] = {};
    const size_t got = file.ReadBytes(mark, sizeof(mark));
    if (got == 4 && ((mark[0] == 0xFF && mark[1] == 0xFE && mark[2] == 0 && mark[3] == 0) ||
                     (mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFE && mark[3] == 0xFF))) {
        encoding = Utf32Bom;
        unitsBigEndian = mark[0] == 0;
    } else if (got >= 2 &&
               ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF))) {
        encoding = Utf16Bom;
        unitsBigEndian = mark[0] == 0xFE;
    } else if (got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        encoding = Utf8Bom;
    } else {
        DetectUnmarked();
    }
    file.Close();
}

void SubtitleStream::DetectUnmarked() {
    // The whole-file UTF-8 test, fed block by block from the file's buffer
    // rather than from one copy of the file; it stops at the first byte that
    // rules UTF-8 out.
    file.Seek(0);
    Utf8Probe probe;
    const uint8_t* block = nullptr;
    size_t size = 0;
    while (!probe.Failed() && file.ReadBlock(block, size)) {
        probe.Feed(block, size);
    }
    if (probe.Result()) {
        encoding = Utf8NoBom;
        cleanUtf8 = probe.Clean();
        return;
    }
    const bool ascii = !probe.Failed() && probe.AllAscii();

    file.Seek(0);
    uint8_t head[kUnmarkedUtf16ProbeBytes];
    const size_t headSize = file.ReadBytes(head, sizeof(head));
    const UnmarkedUtf16 pattern = NulPattern(head, headSize);
    if (pattern != UnmarkedUtf16::No || FirstLineEndBesideZero(head, headSize)) {
        encoding = Utf16NoBom;
        unitsBigEndian = pattern == UnmarkedUtf16::BigEndian;
        return;
    }

    encoding = Ansi;
    if (ascii) {
        asciiOnly = true;
        return;  // nothing to detect: every character set reads ASCII alike
    }
    file.Seek(0);
    CharsetDetector detector;
    while (!detector.Full() && file.ReadBlock(block, size)) {
        detector.Feed(block, size);
    }
    detectedCharset = detector.Result();
}

std::string SubtitleStream::DescribeEncoding() const {
    const char* order = unitsBigEndian ? "be" : "le";
    switch (encoding) {
        case Utf16NoBom:
            return std::string("utf-16") + order;
        case Utf16Bom:
            return std::string("utf-16") + order + " (mark)";
        case Utf32Bom:
            return std::string("utf-32") + order + " (mark)";
        case Utf8NoBom:
            return "utf-8";
        case Utf8Bom:
            return "utf-8 (mark)";
        case Ansi:
            break;
    }
    if (asciiOnly) {
        return "ascii";
    }
    if (!detectedCharset.empty()) {
        return ToLowerAscii(detectedCharset) + " (detected)";
    }
    return "cp" + std::to_string(legacyCodePage) + " (locale)";
}

bool SubtitleStream::OpenFileForEncoding() {
    const bool units = encoding == Utf16NoBom || encoding == Utf16Bom || encoding == Utf32Bom;
    return file.Open(FileNameToBytes(path),
                     units ? SubtitleFile::Mode::Binary : SubtitleFile::Mode::Text);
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
    switch (encoding) {
        case Utf32Bom:
            return kUtf32MarkLength;
        case Utf8Bom:
            return kUtf8MarkLength;
        case Utf16Bom:
            return kUtf16MarkLength;
        default:
            return 0;
    }
}

void SubtitleStream::PlaceAt(int64_t offset) {
    // An offset inside the mark would hand the mark's bytes to the parser as
    // text of the first line; the first line starts after it.
    offset = std::max(offset, MarkLength());
    file.Clear();
    file.Seek(offset);
    position = offset;
    atLineStart = offset == MarkLength();
}

bool SubtitleStream::ReadWholeText(std::string& out, size_t maxBytes) {
    out.clear();
    if (!file.IsOpen() && !OpenFileForEncoding()) {
        return false;
    }
    PlaceAt(0);
    std::string line;
    while (!file.Eof() && out.size() < maxBytes) {
        if (!ReadLine(line)) {
            break;
        }
        if (out.size() + line.size() + 1 > maxBytes) {
            break;
        }
        out += line;
        out += '\n';
    }
    return true;
}

void SubtitleStream::PlaceReader(int64_t offset) {
    PlaceAt(offset);
}

void SubtitleStream::SeekByOffset(int32_t ms, int64_t fileSize,
                                  const std::function<void(bool atEnd)>& onFailedProbe) {
    const auto found = FindStartIndex(static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)), ms,
                                      [&](uint64_t offset, int32_t& startMs) {
                                          PlaceReader(static_cast<int64_t>(offset));
                                          SubtitleEntry probe;
                                          bool atEnd = false;
                                          if (!GetNext(probe, atEnd)) {
                                              if (onFailedProbe) {
                                                  onFailedProbe(atEnd);
                                              }
                                              return false;
                                          }
                                          startMs = probe.startMs;
                                          return true;
                                      });
    if (found) {
        PlaceReader(static_cast<int64_t>(*found));
    }
}

void SubtitleStream::Report(uint32_t level, const std::wstring& text) {
    if (logSink) {
        logSink(level, text);
    } else {
        Log(level, L"%ls", text.c_str());
    }
}

bool SubtitleStream::ReadLine(std::string& out) {
    if (encoding == Utf16NoBom || encoding == Utf16Bom || encoding == Utf32Bom) {
        return ReadUnitLine(out);
    }
    file.ReadLine(out);
    const bool fromLineStart = atLineStart;
    atLineStart = true;
    if (encoding == Utf8NoBom || encoding == Utf8Bom) {
        // The lines of a file found clean need no look, except the first one
        // after a jump, which may begin inside a character.
        if ((!cleanUtf8 || !fromLineStart) && !IsCleanUtf8(out)) {
            DropNuls(out);
            out = SanitizeUtf8(out);
        }
        return true;
    }
    if (IsAsciiWithoutNul(out)) {
        return true;  // every legacy character set is a superset of ASCII
    }
    DropNuls(out);
    if (!decoder) {
        decoder = detectedCharset.empty() ? std::make_unique<CodePageDecoder>(legacyCodePage)
                                          : std::make_unique<CodePageDecoder>(detectedCharset);
    }
    out = decoder->Decode(out);
    return true;
}

bool SubtitleStream::ReadUnit(char32_t& unit) {
    uint8_t b[4];
    if (encoding == Utf32Bom) {
        if (file.ReadBytes(b, 4) != 4) {
            return false;
        }
        unit = unitsBigEndian
                   ? (char32_t(b[0]) << 24) | (char32_t(b[1]) << 16) | (char32_t(b[2]) << 8) | b[3]
                   : (char32_t(b[3]) << 24) | (char32_t(b[2]) << 16) | (char32_t(b[1]) << 8) | b[0];
        return true;
    }
    if (file.ReadBytes(b, 2) != 2) {
        return false;
    }
    unit = unitsBigEndian ? (char32_t(b[0]) << 8) | b[1] : (char32_t(b[1]) << 8) | b[0];
    return true;
}

// Reads from position, which a byte-offset seek may have set anywhere: it is
// rounded down to a unit boundary first. A line ends at an LF, at a CR, or at
// a run of CRs before an LF (all of which go with the line end).
bool SubtitleStream::ReadUnitLine(std::string& out) {
    const int64_t width = UnitBytes();
    position -= position % width;
    file.Seek(position);
    char32_t unit = 0;
    if (!ReadUnit(unit)) {
        return false;  // already at the end; the read has set the end state
    }
    units.clear();
    for (;;) {
        position += width;
        if (unit == kUnitCarriageReturn) {
            SkipCarriageReturnRun();
            break;
        }
        if (unit == kUnitLineFeed) {
            break;
        }
        if (unit != 0) {
            AppendToLine(units, &unit, 1);
        }
        if (!ReadUnit(unit)) {
            break;  // the file ends before a line end; a cut unit adds nothing
        }
    }
    out = UnitsToUtf8(units, encoding != Utf32Bom);
    return true;
}

void SubtitleStream::SkipCarriageReturnRun() {
    const int64_t width = UnitBytes();
    size_t run = 0;
    char32_t unit = 0;
    while (run < SubtitleFile::kMaxCarriageReturnRun && ReadUnit(unit) &&
           unit == kUnitCarriageReturn) {
        ++run;
    }
    if (!file.Eof() && unit == kUnitLineFeed && run < SubtitleFile::kMaxCarriageReturnRun) {
        position += static_cast<int64_t>(run + 1) * width;
    }
    // Looking ahead is not reading: the next line starts at position again,
    // and finds the end of the file itself if it is there.
    file.Clear();
}

}  // namespace vemora
