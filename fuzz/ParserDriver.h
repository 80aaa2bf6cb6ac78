// Drives one subtitle parser over an input written to a file: encoding
// detection, Open, GetNext to the end, then seeks (to the start, into the
// middle, past the end) each followed by reading to the end again, and Close.
// Every entry goes through the entry table, whose order and index lookup are
// checked as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "subtitle/SubtitleStream.h"
#include "subtitle/SubtitleTable.h"

namespace vemora::fuzz {

// GetNext consumes input on every call, so a parser reaches the end within
// one call per byte; the slack covers the calls at the end itself.
inline constexpr size_t kGetNextSlack = 16;

// Calls GetNext until it reports the end, adding each entry to table.
inline void ReadToEnd(SubtitleStream& stream, SubtitleTable& table, size_t byteCount) {
    for (size_t calls = 0;; ++calls) {
        VEMORA_FUZZ_CHECK(calls <= byteCount + kGetNextSlack);
        SubtitleEntry entry;
        bool atEnd = false;
        if (stream.GetNext(entry, atEnd)) {
            VEMORA_FUZZ_CHECK(IsCleanUtf8(entry.text));
            table.Add(std::move(entry));
        } else if (atEnd) {
            return;
        }
    }
}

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
void DriveParser(const std::string& fileName, const uint8_t* data, size_t size) {
    Parser stream(WriteScratchFile(fileName, data, size));
    stream.SetLogSink([](uint32_t, const std::wstring&) {});
    stream.SetLegacyCodePage(PickLegacyCodePage(data, size));
    stream.DetectEncoding();
    stream.Open();

    SubtitleTable table;
    ReadToEnd(stream, table, size);
    CheckTable(table);

    // A seek target from the input itself, so the fuzzer can aim at its own
    // entries; then the edges.
    int32_t fromInput = 0;
    if (size >= sizeof(fromInput)) {
        std::memcpy(&fromInput, data + size - sizeof(fromInput), sizeof(fromInput));
    }
    for (int32_t ms : {0, fromInput, table.Empty() ? 1000 : table[table.Size() / 2].startMs,
                       std::numeric_limits<int32_t>::max(), -1}) {
        stream.Seek(ms);
        SubtitleTable again;
        ReadToEnd(stream, again, size);
    }
    stream.Close();
    // A closed stream reports its end at once.
    SubtitleEntry entry;
    bool atEnd = false;
    VEMORA_FUZZ_CHECK(!stream.GetNext(entry, atEnd) && atEnd);
}

}  // namespace vemora::fuzz
