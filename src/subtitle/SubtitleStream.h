// The entry record, the text encodings and the SubtitleStream base class that
// every subtitle file parser derives from.
//
// A SubtitleStream reads one subtitle file. It owns the open file, the
// detected encoding and the legacy code page decoder. Use: construct with the
// path, DetectEncoding, Open, GetNext until it reports the end, destroy.
// ReadLine hands every parser its lines as UTF-8, whatever the file holds:
// UTF-16 (either byte order) and UTF-8 arrive without loss, 8-bit files are
// decoded from the legacy code page of the user's locale.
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
    Utf16NoBom = 0,  // UTF-16 little-endian without a byte-order mark
    Utf16Bom = 1,    // UTF-16 with a mark, FF FE (little-endian) or FE FF (big-endian)
    Utf8NoBom = 2,
    Utf8Bom = 3,  // starts with EF BB BF
    Ansi = 4,     // 8-bit text in the legacy code page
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

private:
    int need_ = 0;
    bool allAscii_ = true;
    bool valid_ = true;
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
    // Slot 2: closes the file if it is open.
    virtual void Close() = 0;
    // Slot 3: the next entry. The caller sets atEnd to false first. true: out
    // holds one entry. false with atEnd set: no further entries. false with
    // atEnd clear: nothing usable this time, call again. Every call consumes
    // input, so calls always reach the end.
    virtual bool GetNext(SubtitleEntry& out, bool& atEnd) = 0;
    // Slot 4: places the stream so that GetNext returns the entry found for ms.
    virtual void Seek(int32_t ms) = 0;
    // Slot 5: opens the file and places the reader at the first entry; false
    // when the file cannot be opened (GetNext then reports the end).
    virtual bool Open() = 0;

    // Sets encoding from the file's marks and contents. Opens the file in
    // binary mode and closes it again; a file that cannot be opened is Ansi.
    void DetectEncoding();

    // The next line as UTF-8 into out. Returns false only for UTF-16 when the
    // reader is already at the end of the file (out is then left as it is);
    // true otherwise, also for the empty line at the end. Callers test
    // file.Eof() themselves.
    bool ReadLine(std::string& out);

    TextEncoding GetEncoding() const { return encoding; }
    bool IsBigEndian() const { return utf16BigEndian; }

    // The code page of 8-bit files; by default the one the user's locale
    // implies. Set it before the first ReadLine.
    void SetLegacyCodePage(int codePage);
    int GetLegacyCodePage() const { return legacyCodePage; }

    void SetLogSink(LogSink sink) { logSink = std::move(sink); }

    // The reading thread's stop flag: once raised, the file reads as ended
    // (see SubtitleFile), so DetectEncoding, Open and GetNext return within a
    // few kilobytes whatever the file holds. Null: none. It must outlive the
    // stream.
    void SetStopFlag(const std::atomic<uint8_t>* flag) { file.SetStopFlag(flag); }

protected:
    // Opens file on path in the mode the encoding needs: binary for UTF-16,
    // text otherwise.
    bool OpenFileForEncoding();
    // The file's size in bytes, leaving the reader at offset 0; 0 without a file.
    int64_t MeasureFileSize();
    // Bytes taken by the byte-order mark the encoding implies (3, 2 or 0).
    int64_t MarkLength() const;
    // Clears the states and places file and position at offset, or just after
    // the byte-order mark when offset lies inside it.
    void PlaceAt(int64_t offset);
    // Sends one line to the log sink or to the engine log.
    void Report(uint32_t level, const std::wstring& text);

    std::string name;
    SubtitleFile file;
    std::wstring path;
    TextEncoding encoding = Ansi;
    // Byte offset of the next 16-bit unit for the UTF-16 line reader. 64-bit
    // so that no file size can overflow it.
    int64_t position = 0;

private:
    bool ReadUtf16Line(std::string& out);
    bool ReadUnit(char16_t& unit);

    bool utf16BigEndian = false;  // a UTF-16 file that starts FE FF
    int legacyCodePage;
    std::unique_ptr<CodePageDecoder> decoder;  // made on the first 8-bit line
    LogSink logSink;
};

}  // namespace vemora
