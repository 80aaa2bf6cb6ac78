// The entry record, the text encodings and the SubtitleStream base class that
// every subtitle file parser derives from.
//
// A SubtitleStream reads one subtitle file. It owns the open file, the
// detected encoding and the legacy code page decoder. Use: construct with the
// path, DetectEncoding, Open, GetNext until it reports the end, destroy.
// ReadLine hands every parser its lines as UTF-8, whatever the file holds:
// UTF-32 and UTF-16 (either byte order, UTF-16 also without a mark) and UTF-8
// arrive without loss; 8-bit files are decoded from the character set that
// their bytes show (when the evidence is strong) or else from the legacy code
// page of the user's locale.
//
// Memory stays bounded by the reader's bounds, not by the file: a line keeps
// at most kMaxSubtitleLineBytes bytes of the file (SubtitleFile.h), and a
// parser stops adding lines to an entry's text once it holds
// kMaxSubtitleEntryBytes.
//
// A stream is not thread-safe: one thread (the subtitle worker, or a test)
// calls all of its methods; only the stop flag is raised by another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/CodePage.h"
#include "subtitle/SubtitleFile.h"

namespace vemora {

// The text a parser gathers for one entry, in bytes: lines that come once it
// holds this much are read and left out.
inline constexpr size_t kMaxSubtitleEntryBytes = 64 * 1024;

// Where on the picture an entry asks to be drawn: the alignment of an ASS
// override (\an1-\an3 and the legacy \a forms bottom, \an4-\an6 middle,
// \an7-\an9 top) or a WebVTT cue's line setting. Bottom when the file says
// nothing.
enum class SubtitlePlacement : uint8_t { Bottom, Middle, Top };

// The placement of a numeric-keypad alignment (1-9); Bottom for anything else.
constexpr SubtitlePlacement PlacementForAlignment(int keypad) {
    if (keypad >= 7 && keypad <= 9) {
        return SubtitlePlacement::Top;
    }
    if (keypad >= 4 && keypad <= 6) {
        return SubtitlePlacement::Middle;
    }
    return SubtitlePlacement::Bottom;
}

// One timed subtitle of an external file. text is UTF-8, its lines separated
// by one LF. No invariant: the end may lie before the start or be 0, and the
// text may be empty (the entry table drops those).
struct SubtitleEntry {
    std::string text;
    int32_t startMs = 0;
    int32_t endMs = 0;
    SubtitlePlacement placement = SubtitlePlacement::Bottom;

    bool operator==(const SubtitleEntry&) const = default;
};

// The text encoding of a subtitle file. The values matter: the line reader
// tests ranges of them.
enum TextEncoding : int32_t {
    Utf16NoBom = 0,  // UTF-16 without a byte-order mark, known by its NUL bytes
    Utf16Bom = 1,    // UTF-16 with a mark, FF FE (little-endian) or FE FF (big-endian)
    Utf8NoBom = 2,
    Utf8Bom = 3,   // starts with EF BB BF
    Ansi = 4,      // 8-bit text in a legacy character set
    Utf32Bom = 5,  // UTF-32 with a mark, FF FE 00 00 or 00 00 FE FF
};

// The UTF-8 test of encoding detection: true when the bytes form lead and
// continuation bytes of UTF-8 and at least one byte is not ASCII. Lead bytes
// C0 to FF are all taken as starts of sequences of one to seven continuation
// bytes; overlong forms are not refused. Pure ASCII (or n <= 0) is false.
bool IsTextUtf8(const uint8_t* bytes, int64_t n);

// The same test fed piece by piece, so that a file need not be held in memory.
class Utf8Probe {
public:
    void Feed(const uint8_t* bytes, size_t n);
    bool Result() const { return valid_ && need_ == 0 && !allAscii_; }
    // True once the bytes fed cannot be UTF-8 whatever follows.
    bool Failed() const { return !valid_; }
    bool AllAscii() const { return allAscii_; }
    // True when the bytes are also well-formed by Unicode's rules (no
    // overlong form, surrogate or value above U+10FFFF) and hold no NUL: the
    // lines of such a file need no cleaning.
    bool Clean() const { return Result() && clean_; }

private:
    void EndSequence();

    int need_ = 0;
    bool allAscii_ = true;
    bool valid_ = true;
    bool clean_ = true;
    uint8_t sequence_[4] = {};  // a sequence cut by the end of a piece
    int sequenceLength_ = 0;
};

class SubtitleStream {
public:
    // Where the stream's log lines go: the engine log unless a sink is set
    // (a test records them).
    using LogSink = std::function<void(uint32_t level, const std::wstring& text)>;

    // Stores the path; touches no file. name empty, encoding Ansi, position 0,
    // legacy code page from the user's locale.
    explicit SubtitleStream(std::wstring path);
    virtual ~SubtitleStream();
    SubtitleStream(const SubtitleStream&) = delete;
    SubtitleStream& operator=(const SubtitleStream&) = delete;

    // Slot 1: a copy of name (no format sets it).
    virtual std::string GetName() const;
    // Slot 2: closes the file if it is open. Every format closes the same way.
    virtual void Close();
    // Slot 3: the next entry. The caller sets atEnd to false first. true: out
    // holds one entry. false with atEnd set: no further entries. false with
    // atEnd clear: nothing usable this time, call again. Every call consumes
    // input, so calls always reach the end.
    virtual bool GetNext(SubtitleEntry& out, bool& atEnd) = 0;
    // Slot 4: places the stream so that GetNext returns the entry found for ms.
    // The subtitle worker never calls it: once loaded, it looks up its own
    // entry table. It serves readers that go through a file without a table.
    virtual void Seek(int32_t ms) = 0;
    // Slot 5: opens the file and places the reader at the first entry; false
    // when the file cannot be opened (GetNext then reports the end).
    virtual bool Open() = 0;

    // Sets encoding from the file's marks and contents, in this order: a
    // UTF-32, UTF-16 or UTF-8 mark; UTF-8 throughout the file; UTF-16 without
    // a mark (NUL bytes in every other place over the first lines, or a line
    // end of the first line beside a NUL); otherwise 8-bit, with the
    // character set that CharsetDetector finds in the bytes, if any. Opens the
    // file in binary mode and closes it again; a file that cannot be opened
    // is Ansi.
    void DetectEncoding();

    // The next line as UTF-8 into out. Returns false only for UTF-16 and
    // UTF-32 when the reader is already at the end of the file (out is then
    // left as it is); true otherwise, also for the empty line at the end.
    // Callers test file.Eof() themselves. A line ends at LF, CR LF, CR alone,
    // or a run of CRs before an LF, in every encoding.
    bool ReadLine(std::string& out);

    TextEncoding GetEncoding() const { return encoding; }
    // UTF-16 or UTF-32 in big-endian byte order. Tests only.
    bool IsBigEndianForTesting() const { return unitsBigEndian; }

    // The code page of 8-bit files whose character set the bytes do not
    // show; by default the one the user's locale implies. Set it before the
    // first ReadLine.
    void SetLegacyCodePage(int codePage);
    int GetLegacyCodePage() const { return legacyCodePage; }
    // The character set DetectEncoding found in an 8-bit file (an iconv name
    // such as "CP1252"), or empty when the legacy code page is used.
    const std::string& GetDetectedCharset() const { return detectedCharset; }

    // The encoding in words, for people: "utf-8", "utf-16le (mark)",
    // "ascii", "cp1252 (detected)", "cp936 (locale)".
    std::string DescribeEncoding() const;

    void SetLogSink(LogSink sink) { logSink = std::move(sink); }

    // The whole file from its first line, as UTF-8 lines each ended by a
    // line feed, into out: for a renderer that reads the script itself.
    // Reading stops at the end of the file, at the stop flag, or once out
    // holds maxBytes (the rest is left out). False when the file cannot be
    // opened. The reader is left at the end; Open starts it afresh.
    bool ReadWholeText(std::string& out, size_t maxBytes);

    // The reading thread's stop flag: once raised, the file reads as ended
    // (see SubtitleFile), so DetectEncoding, Open and GetNext return within a
    // few kilobytes whatever the file holds. Null: none. It must outlive the
    // stream.
    void SetStopFlag(const std::atomic<uint8_t>* flag) { file.SetStopFlag(flag); }

protected:
    // Opens file on path in the mode the encoding needs: binary for UTF-16
    // and UTF-32, text otherwise.
    bool OpenFileForEncoding();
    // The file's size in bytes, leaving the reader at offset 0; 0 without a file.
    int64_t MeasureFileSize();
    // Bytes taken by the byte-order mark the encoding implies (4, 3, 2 or 0).
    int64_t MarkLength() const;
    // Clears the states and places file and position at offset, or just after
    // the byte-order mark when offset lies inside it.
    void PlaceAt(int64_t offset);
    // Sends one line to the log sink or to the engine log.
    void Report(uint32_t level, const std::wstring& text);

    // Places the reader at a byte offset for reading entries from there; a
    // format that keeps state between lines resets it too. PlaceAt by default.
    virtual void PlaceReader(int64_t offset);
    // The byte-offset bisection of Seek(ms) for ms > 0: FindStartIndex over
    // offsets 0 to fileSize, where a probe places the reader at the offset
    // and reads the first entry after it with GetNext; the reader is then
    // placed at the offset found. A probe that finds no entry ends the seek
    // where it left the reader, after onFailedProbe(atEnd) when given.
    void SeekByOffset(int32_t ms, int64_t fileSize,
                      const std::function<void(bool atEnd)>& onFailedProbe = {});

    std::string name;
    SubtitleFile file;
    std::wstring path;
    TextEncoding encoding = Ansi;
    // Byte offset of the next code unit for the UTF-16 and UTF-32 line
    // reader. 64-bit so that no file size can overflow it.
    int64_t position = 0;

private:
    // The tests of DetectEncoding for a file without a mark.
    void DetectUnmarked();
    bool ReadUnitLine(std::string& out);
    bool ReadUnit(char32_t& unit);
    // After a CR unit: takes the rest of a CR ... CR LF run into the line end.
    void SkipCarriageReturnRun();
    int64_t UnitBytes() const { return encoding == Utf32Bom ? 4 : 2; }

    bool unitsBigEndian = false;  // UTF-16 or UTF-32 in big-endian order
    int legacyCodePage;
    std::string detectedCharset;
    bool asciiOnly = false;  // an 8-bit file without a byte above 0x7F
    // A UTF-8 file without a mark found well-formed throughout: its lines need
    // no cleaning.
    bool cleanUtf8 = false;
    bool atLineStart = true;                   // the reader was not placed inside a line
    std::unique_ptr<CodePageDecoder> decoder;  // made on the first 8-bit line
    std::u32string units;                      // the code units of one line
    LogSink logSink;
};

}  // namespace vemora
