// SAMI (.smi) parser. Each subtitle begins at a <SYNC Start=ms> tag and runs
// to the next one; its text is what lies between them (the rest of the sync
// line included), with the tags removed, <br> as a line break, the common
// entities decoded and the source lines joined by a space. Markers are found
// in any letter case; the text keeps its own. A </body> ends the stream.
//
// Owns its file and its text buffers. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/SubtitleStream.h"

namespace vemora {

// The display text of the raw source text of one entry: tags removed, <br>
// an LF, &nbsp; &amp; &lt; &gt; &quot; decoded, white space trimmed at the
// ends of every line, empty lines at the start and end dropped. Text that is
// only white space gives "".
std::string CleanSmiText(std::string_view raw);

class FormatSmiStream : public SubtitleStream {
public:
    explicit FormatSmiStream(std::wstring path);
    ~FormatSmiStream() override;

    void Close() override;
    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // 0 rewinds to the first entry; otherwise a bisection over byte offsets.
    // Either way the next GetNext returns the entry found.
    void Seek(int32_t ms) override;
    bool Open() override;

    // Reads up to and including the next sync line and writes its time to
    // syncMs; the cleaned text before it is left in pendingText. False at the
    // end of the file or of the body.
    bool ScanToSync(int32_t& syncMs);

private:
    // Clears the states and the carried text, and places the reader at offset.
    void PlaceReader(int64_t offset);

    const std::string bodyEnd = "</body>";
    const std::string syncTag = "<sync";
    const std::string startAttr = "start=";
    std::string pendingText;  // cleaned text collected since the last sync line
    // What followed the '>' of the last sync tag on its line; read as the
    // next line.
    std::string carriedLine;
    int32_t prevSyncMs = 0;
    int64_t fileSize = 0;
};

}  // namespace vemora
