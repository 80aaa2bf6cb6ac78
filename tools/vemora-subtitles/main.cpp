// vemora-subtitles: shows what the engine reads from a subtitle file, so that
// a user can see at once why a file shows what it shows.
//
//   vemora-subtitles [--raw] FILE
//
// Prints one JSON object per line on standard output: first
//   {"format":"srt|ass|smi|vtt","encoding":"...","entries":N}
// then N lines
//   {"start":MS,"end":MS,"text":"...","placement":"bottom|middle|top"}
// in UTF-8, "\n" between the lines of a text. Without --raw the entries are
// those the subtitle worker hands to the renderer: the entry table in start
// order, without the entries it never shows. With --raw they are every entry
// the parser gives, in file order. What the parser logs goes to standard
// error. A file it cannot read gives exit status 1 and one line on standard
// error.
//
// The file is read exactly as the engine reads it beside a media file: the
// format from the extension, the encoding detected, and 8-bit text without a
// recognisable character set decoded from the locale's legacy code page.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Text.h"  // the player's JSON string writer
#include "platform/CodePage.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleStream.h"
#include "subtitle/SubtitleTable.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotRead = 1;
constexpr int kExitUsage = 2;
constexpr char kUsage[] = "usage: vemora-subtitles [--raw] FILE\n";

const char* PlacementName(vemora::SubtitlePlacement placement) {
    switch (placement) {
        case vemora::SubtitlePlacement::Middle:
            return "middle";
        case vemora::SubtitlePlacement::Top:
            return "top";
        case vemora::SubtitlePlacement::Bottom:
            break;
    }
    return "bottom";
}

int Fail(const std::string& path, const char* why) {
    std::fprintf(stderr, "vemora-subtitles: %s: %s\n",
                 vemora::WideToUtf8(vemora::FileNameToWide(path)).c_str(), why);
    return kExitCannotRead;
}

// Every entry GetNext gives, in file order.
std::vector<vemora::SubtitleEntry> ReadEntries(vemora::SubtitleStream& stream) {
    std::vector<vemora::SubtitleEntry> entries;
    for (;;) {
        vemora::SubtitleEntry entry;
        bool atEnd = false;
        if (stream.GetNext(entry, atEnd)) {
            entries.push_back(std::move(entry));
        } else if (atEnd) {
            return entries;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool raw = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--raw") {
            raw = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (path.empty() && !(arg.size() > 1 && arg[0] == '-')) {
            path = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    // The engine's wide form of the name: it opens the same bytes, UTF-8 or not.
    const std::wstring widePath = vemora::FileNameToWide(path);
    const vemora::SubtitleFormat format = vemora::DetectSubtitleFormat(widePath);
    if (format == vemora::SubtitleFormatNone) {
        return Fail(path, "not a subtitle file (srt, ass, ssa, smi or vtt)");
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return Fail(path, error ? error.message().c_str() : "not a regular file");
    }
    std::unique_ptr<vemora::SubtitleStream> stream = vemora::CreateSubtitleStream(format, widePath);
    stream->SetLogSink([](uint32_t level, const std::wstring& text) {
        std::fprintf(stderr, "log %u: %s\n", level, vemora::WideToUtf8(text).c_str());
    });
    stream->DetectEncoding();
    if (!stream->Open()) {
        return Fail(path, std::strerror(errno));
    }

    std::vector<vemora::SubtitleEntry> entries = ReadEntries(*stream);
    if (!raw) {
        vemora::SubtitleTable table;
        for (vemora::SubtitleEntry& entry : entries) {
            table.Add(std::move(entry));
        }
        entries.clear();
        for (const vemora::SubtitleEntry& entry : table.Entries()) {
            if (vemora::IsPresentable(entry)) {
                entries.push_back(entry);
            }
        }
    }

    std::printf("{\"format\":%s,\"encoding\":%s,\"entries\":%zu}\n",
                vplay::JsonString(vemora::SubtitleFormatName(format)).c_str(),
                vplay::JsonString(stream->DescribeEncoding()).c_str(), entries.size());
    for (const vemora::SubtitleEntry& entry : entries) {
        std::printf("{\"start\":%d,\"end\":%d,\"text\":%s,\"placement\":\"%s\"}\n", entry.startMs,
                    entry.endMs, vplay::JsonString(entry.text).c_str(),
                    PlacementName(entry.placement));
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitCannotRead;
}
