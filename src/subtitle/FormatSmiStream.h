// SAMI (.smi) parser. Each subtitle begins at a <SYNC Start=ms> tag and runs
// to the next one; its text is what lies between them (the rest of the sync
// line included), with the tags removed, <br> as a line break, each <P> a
// paragraph of its own line, every entity decoded (the common names also
// without their ';') and the source lines joined by a space. Markers are
// found in any letter case; the text keeps its own.
//
// One language is shown. A file that writes several (paragraphs of classes
// such as KRCC and ENCC, each class with a lang: in the <STYLE> block) shows
// the class whose language is the user's (the locale's), else the first class
// the file uses; paragraphs without a class are always shown.
//
// A </body> ends the stream, after the sync tags before it on its line. The
// caption after the last sync tag, which no later sync closes, lasts
// kLastCaptionMs (the end of the media ends it sooner).
//
// Owns its file and its text buffers. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle/SubtitleStream.h"

namespace vemora {

// How long the caption after the last sync tag is shown.
inline constexpr int32_t kLastCaptionMs = 5000;

// One class of a SAMI <STYLE> block: ".KRCC { Name:Korean; lang:ko-KR; }".
struct SmiClass {
    std::string name;      // lower case: "krcc"
    std::string language;  // the language of lang:, lower case: "ko"
};

// The classes that the <STYLE> block in text defines, in their order.
std::vector<SmiClass> ParseSmiStyles(std::string_view text);

// The display text of the raw source text of one entry: tags removed, <br>
// an LF, each <P> starting a line, entities decoded, white space trimmed at
// the ends of every line, empty lines at the start and end dropped. With a
// class given (lower case), only the paragraphs of that class and those
// without a class are kept. Text that is only white space gives "".
std::string CleanSmiText(std::string_view raw, std::string_view onlyClass = {});
// The same appended to out, with scratch as the working space of a paragraph.
void AppendSmiText(std::string_view raw, std::string_view onlyClass, std::string& out,
                   std::string& scratch);

class FormatSmiStream : public SubtitleStream {
public:
    explicit FormatSmiStream(std::wstring path);

    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // 0 rewinds to the first entry; otherwise a bisection over byte offsets.
    // Either way the next GetNext returns the entry found.
    void Seek(int32_t ms) override;
    bool Open() override;

    // The user's language (lower case, "ko"), which picks the class shown;
    // the engine takes the locale's. Tests set another before Open, so that
    // they do not depend on the machine's locale.
    void SetPreferredLanguageForTesting(std::string language) {
        preferredLanguage = std::move(language);
    }
    // The class whose paragraphs are shown; empty while every paragraph is.
    const std::string& GetShownClass() const { return shownClass; }

    // Reads up to and including the next sync line and writes its time to
    // syncMs; the raw text before it is left in pendingText. False at the end
    // of the file or of the body.
    bool ScanToSync(int32_t& syncMs);

private:
    // Clears the states and the carried text, and places the reader at offset.
    void PlaceReader(int64_t offset) override;
    // Fixes the class to show when the header names one in the user's
    // language and the body uses it; otherwise the first class used is taken
    // on the way. True when it read ahead in the file.
    bool ChooseClass(const std::vector<SmiClass>& styles);
    // The entry text of pendingText; the first class used is chosen on the
    // way when the header did not decide.
    std::string EntryText();

    const std::string bodyEnd = "</body>";
    const std::string syncTag = "<sync";
    const std::string startAttr = "start=";
    std::string pendingText;  // raw text collected since the last sync line
    // What followed the '>' of the last sync tag on its line; read as the
    // next line.
    std::string carriedLine;
    std::string line;  // the line being looked at
    std::string paragraphScratch;
    int32_t prevSyncMs = 0;
    int64_t fileSize = 0;
    bool bodyEnded = false;        // a </body> line has been read
    bool sawSync = false;          // a sync tag has been read since the reader was placed
    bool lastCaptionDone = false;  // the caption after the last sync has been given
    std::string preferredLanguage;
    std::string shownClass;
    bool classFixed = false;  // the header decided, or the first class used did
};

}  // namespace vemora
