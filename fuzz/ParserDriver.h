// Drives one subtitle parser over an input written to a file: encoding
// detection, Open, GetNext to the end, then seeks (to the start, into the
// middle, past the end) each followed by reading to the end again, and Close.
// The entries fill an entry table, whose order and index lookup are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "subtitle/SubtitleStream.h"
#include "subtitle/SubtitleTable.h"

namespace vemora::fuzz {

// GetNext consumes input on every call, so a parser reaches the end within
// one call per byte; the slack covers the calls at the end itself.
inline constexpr size_t kGetNextSlack = 16;

// Calls GetNext until it reports the end; returns the entries in file order.
inline std::vector<SubtitleEntry> ReadToEnd(SubtitleStream& stream, size_t byteCount) {
    std::vector<SubtitleEntry> entries;
    for (size_t calls = 0;; ++calls) {
        VEMORA_FUZZ_CHECK(calls <= byteCount + kGetNextSlack);
        SubtitleEntry entry;
        bool atEnd = false;
        if (stream.GetNext(entry, atEnd)) {
            VEMORA_FUZZ_CHECK(IsCleanUtf8(entry.text));
            entries.push_back(std::move(entry));
        } else if (atEnd) {
            return entries;
        }
    }
}

// What Seek(0) does to a parser's reader.
enum class SeekToStart {
    Rewinds,   // the entries come again from the first
    StaysPut,  // events are read once, in file order
};

inline void CheckTable(const SubtitleTable& table) {
    for (size_t i = 1; i < table.Size(); ++i) {
        VEMORA_FUZZ_CHECK(table[i - 1].startMs <= table[i].startMs);
    }
    for (const SubtitleEntry& entry : table.Entries()) {
        VEMORA_FUZZ_CHECK(!entry.text.empty());
    }
    for (int32_t t : {0, 1, 1000, 60000, std::numeric_limits<int32_t>::max(), -1}) {
        const size_t index = table.FindIndex(t);
        VEMORA_FUZZ_CHECK(table.Empty() ? index == 0 : index < table.Size());
    }
}

template <typename Parser>
void DriveParser(const std::string& fileName, const uint8_t* data, size_t size,
                 SeekToStart seekToStart) {
    Parser stream(WriteScratchFile(fileName, data, size));
    stream.SetLogSink([](uint32_t, const std::wstring&) {});
    stream.SetLegacyCodePage(PickLegacyCodePage(data, size));
    stream.DetectEncoding();
    stream.Open();

    const std::vector<SubtitleEntry> entries = ReadToEnd(stream, size);
    SubtitleTable table;
    for (const SubtitleEntry& entry : entries) {
        table.Add(entry);
    }
    CheckTable(table);

    // A rewind gives the same entries again; a reader that stays put, none.
    stream.Seek(0);
    const std::vector<SubtitleEntry> again = ReadToEnd(stream, size);
    if (seekToStart == SeekToStart::Rewinds) {
        VEMORA_FUZZ_CHECK(again == entries);
    } else {
        VEMORA_FUZZ_CHECK(again.empty());
    }

    // A seek target from the input itself, so the fuzzer can aim at its own
    // entries; then the edges.
    int32_t fromInput = 0;
    if (size >= sizeof(fromInput)) {
        std::memcpy(&fromInput, data + size - sizeof(fromInput), sizeof(fromInput));
    }
    for (int32_t ms : {fromInput, table.Empty() ? 1000 : table[table.Size() / 2].startMs,
                       std::numeric_limits<int32_t>::max(), -1}) {
        stream.Seek(ms);
        ReadToEnd(stream, size);
    }
    stream.Close();
    // A closed stream reports its end at once.
    SubtitleEntry entry;
    bool atEnd = false;
    VEMORA_FUZZ_CHECK(!stream.GetNext(entry, atEnd) && atEnd);
}

}  // namespace vemora::fuzz
