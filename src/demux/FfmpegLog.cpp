#include "demux/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

#include "base/Log.h"
#include "platform/CodePage.h"

namespace vemora {

namespace {

// A line longer than this is logged in parts, so that a message without a
// line break cannot grow the buffer without end.
constexpr size_t kMaxLineBytes = 4096;

struct PendingLine {
    std::string text;
    int level = AV_LOG_QUIET;  // the most severe level among its pieces
    int printPrefix = 1;       // av_log_format_line2's state between pieces
};

thread_local PendingLine pending;

void Callback(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    const int n =
        av_log_format_line2(object, level, format, copy, piece, sizeof piece, &pending.printPrefix);
    va_end(copy);
    if (n < 0) {
        return;
    }
    TakeFfmpegLogPiece(level, piece);
}

}  // namespace

std::string TakeFfmpegLogPiece(int level, const std::string& piece) {
    if (pending.text.empty() || level < pending.level) {
        pending.level = level;
    }
    pending.text += piece;
    const bool complete = !pending.text.empty() && pending.text.back() == '\n';
    if (!complete && pending.text.size() < kMaxLineBytes) {
        return std::string();
    }
    std::string line = std::move(pending.text);
    const int lineLevel = pending.level;
    pending.text.clear();
    pending.level = AV_LOG_QUIET;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.empty()) {
        return line;
    }
    const std::wstring text = L"FFmpeg: " + Utf8ToWide(line);
    DispatchLog(lineLevel <= AV_LOG_ERROR ? LogError : LogInfo, text.c_str());
    return line;
}

void RouteFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&Callback); });
}

}  // namespace vemora
