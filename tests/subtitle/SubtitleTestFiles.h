// Fixture files and helpers shared by the subtitle tests: each test writes the
// small files it reads into its own scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subtitle/SubtitleStream.h"
#include "subtitle/SubtitleTable.h"
#include "support/Paths.h"

namespace vemora {

// How gtest prints an entry in a failure message.
inline void PrintTo(const SubtitleEntry& e, std::ostream* os) {
    static constexpr const char* kPlacements[] = {"", ", middle", ", top"};
    *os << "{" << e.startMs << ", " << e.endMs << ", \"" << e.text << "\""
        << kPlacements[static_cast<int>(e.placement)] << "}";
}

}  // namespace vemora

namespace vemora::test {

// A scratch folder named after the running test.
inline std::string TestScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return ScratchDir("subtitle/" + name);
}

// Writes bytes to dir/name and returns the full path.
inline std::string WriteFile(const std::string& dir, const std::string& name,
                             std::string_view bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// UTF-16 bytes of text, little- or big-endian, optionally with a mark.
inline std::string Utf16Bytes(std::u16string_view text, bool bigEndian, bool mark) {
    std::string out;
    auto put = [&out, bigEndian](char16_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    };
    if (mark) {
        put(0xFEFF);
    }
    for (char16_t u : text) {
        put(u);
    }
    return out;
}

// Records the log lines of a stream.
struct LogRecorder {
    std::vector<std::pair<uint32_t, std::wstring>> lines;

    SubtitleStream::LogSink Sink() {
        return
            [this](uint32_t level, const std::wstring& text) { lines.emplace_back(level, text); };
    }
};

// A stream of type T on path, encoding detected and opened.
template <typename T>
std::unique_ptr<T> OpenStream(const std::string& path, LogRecorder* log = nullptr) {
    auto stream = std::make_unique<T>(Widen(path));
    if (log != nullptr) {
        stream->SetLogSink(log->Sink());
    }
    stream->DetectEncoding();
    stream->Open();
    return stream;
}

// Every entry GetNext returns, in file order (not through the table).
inline std::vector<SubtitleEntry> ReadAll(SubtitleStream& stream) {
    // Every call consumes input; a stream that never ends is a fault, reported
    // instead of hanging the test.
    constexpr int kMaxCalls = 1000000;
    std::vector<SubtitleEntry> entries;
    for (int call = 0; call < kMaxCalls; ++call) {
        SubtitleEntry entry;
        bool atEnd = false;
        if (stream.GetNext(entry, atEnd)) {
            entries.push_back(entry);
        } else if (atEnd) {
            return entries;
        }
    }
    ADD_FAILURE() << "the stream never reported its end";
    return entries;
}

inline std::vector<std::string> Texts(const std::vector<SubtitleEntry>& entries) {
    std::vector<std::string> texts;
    for (const SubtitleEntry& e : entries) {
        texts.push_back(e.text);
    }
    return texts;
}

}  // namespace vemora::test
