// The numbered commands beyond 100-102: the host's record requests and
// settings (host threads). Each command is one method; a bad argument
// changes nothing and logs one line at level 1.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "api/CFFmpegMediaFile.h"
#include "base/Log.h"
#include "platform/CodePage.h"
#include "platform/Threads.h"
#include "subtitle/Discovery.h"
#include "subtitle/Subtitle.h"
#include "subtitle/SubtitleFormat.h"

namespace vemora {

namespace {

constexpr uint32_t kKnownOpenFlags = OpenFlagAudioWithoutPicture | OpenFlagMoreExtensions;
constexpr uintptr_t kMaxAudioLatencyMs = 10000;
constexpr double kMsPerSecond = 1000.0;

// The Notify in progress on this thread that carries a picture: which
// instance sends it and the picture's time (Command 110).
thread_local const void* pictureSender = nullptr;
thread_local int64_t pictureMs = -1;

class PictureInNotify {
public:
    PictureInNotify(const void* sender, int64_t ms)
        : previousSender_(pictureSender), previousMs_(pictureMs) {
        pictureSender = sender;
        pictureMs = ms;
    }
    ~PictureInNotify() {
        pictureSender = previousSender_;
        pictureMs = previousMs_;
    }
    PictureInNotify(const PictureInNotify&) = delete;
    PictureInNotify& operator=(const PictureInNotify&) = delete;

private:
    const void* previousSender_;
    int64_t previousMs_;
};

// The host's record at address, when it is one the engine can fill: not
// null, and its size (the first field) at least that of the record defined
// here. Otherwise null, with why.
template <class Record>
Record* HostRecord(uintptr_t address, const wchar_t** why) {
    auto* record = reinterpret_cast<Record*>(address);
    if (record == nullptr) {
        *why = L"null record pointer";
        return nullptr;
    }
    if (record->size < sizeof(Record)) {
        *why = L"record size below the size of the record";
        return nullptr;
    }
    return record;
}

// Copies UTF-8 text into a fixed field, zero-terminated, cut at a character
// boundary when it does not fit.
template <size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    size_t n = std::min(text.size(), N - 1);
    // Never end inside a multi-byte character: back off its continuation bytes.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

const char* FormatName(SubtitleFormat format) {
    switch (format) {
        case SubtitleFormatSrt:
            return "srt";
        case SubtitleFormatAss:
            return "ass";
        case SubtitleFormatSmi:
            return "smi";
        default:
            return "";
    }
}

// The subtitle kinds of Command 108.
constexpr uintptr_t kSubtitlesOff = 0;
constexpr uintptr_t kSubtitleTrack = 1;
constexpr uintptr_t kSubtitleFile = 2;
constexpr uintptr_t kSubtitlesAutomatic = 3;

int32_t RoundedWidth(int32_t width, int32_t sarNum, int32_t sarDen) {
    if (sarNum <= 0 || sarDen <= 0) {
        return width;
    }
    return static_cast<int32_t>(std::llround(static_cast<double>(width) * sarNum / sarDen));
}

}  // namespace

int32_t CFFmpegMediaFile::RefuseCommand(uint32_t command, const wchar_t* reason) {
    Log(LogError, L"FFmpegMediaFile::Command %u: %ls", command, reason);
    return 1;
}

void CFFmpegMediaFile::SendPicture(const VideoFrameInfo& info, int64_t ptsMs) {
    // The teardown may clear the sink between HostAttached and here.
    IMediaFileSink* target = sink.load();
    if (target == nullptr) {
        return;
    }
    PictureInNotify inNotify(static_cast<IMediaFile*>(this), ptsMs);
    CallSink(target, EventVideoFrame, reinterpret_cast<uintptr_t>(&info), 0, 0, 0);
}

int32_t CFFmpegMediaFile::GetVideoProperties(uintptr_t address) {
    const wchar_t* why = nullptr;
    auto* record = HostRecord<VideoProperties>(address, &why);
    if (record == nullptr) {
        return RefuseCommand(CommandGetVideoProperties, why);
    }
    if (openSucceeded.load() == 0) {
        return RefuseCommand(CommandGetVideoProperties, L"no file is open");
    }
    const Demuxer& demuxer = *shared->demuxer;
    const PictureProperties& picture = demuxer.Picture();
    VideoProperties out{};
    out.size = record->size;
    out.width = picture.width;
    out.height = picture.height;
    out.rotation = picture.rotation;
    out.sarNum = picture.sarNum;
    out.sarDen = picture.sarDen;
    out.displayWidth = RoundedWidth(picture.width, picture.sarNum, picture.sarDen);
    out.displayHeight = picture.height;
    if (picture.rotation == 90 || picture.rotation == 270) {
        std::swap(out.displayWidth, out.displayHeight);
    }
    out.colorMatrix = static_cast<uint32_t>(picture.colorMatrix);
    out.colorRange = static_cast<uint32_t>(picture.colorRange);
    out.frameRate = picture.frameRate;
    const int32_t duration = shared->demuxer->GetDurationMs();
    out.durationMs = duration >= 0 ? duration : -1;
    out.startMs = state.startTimeMs.load() > 0 ? state.startTimeMs.load() : 0;
    // Only the fields of the record defined here; the host's size stays.
    std::memcpy(record, &out, sizeof out);
    return 1;
}

int32_t CFFmpegMediaFile::SetOpenFlags(uintptr_t flags) {
    if ((flags & ~static_cast<uintptr_t>(kKnownOpenFlags)) != 0) {
        return RefuseCommand(CommandSetOpenFlags, L"unknown flag bits");
    }
    openFlags.store(static_cast<uint32_t>(flags));
    return 1;
}

int32_t CFFmpegMediaFile::SetAudioLatency(uintptr_t milliseconds) {
    if (milliseconds > kMaxAudioLatencyMs) {
        return RefuseCommand(CommandSetAudioLatency, L"latency above 10000 ms");
    }
    audioLatency.store(static_cast<double>(milliseconds) / kMsPerSecond);
    return 1;
}

// Made from inside Notify: takes no lock and logs nothing on success.
int32_t CFFmpegMediaFile::GetPicturePts(uintptr_t address) {
    auto* out = reinterpret_cast<int64_t*>(address);
    if (out == nullptr) {
        return RefuseCommand(CommandGetPicturePts, L"null pointer");
    }
    *out =
        pictureSender == static_cast<const void*>(static_cast<IMediaFile*>(this)) ? pictureMs : -1;
    return 1;
}

// The version this library was built as (the header's, compiled in) and the
// FFmpeg libraries' as loaded, which may be newer than those it was built on.
int32_t CFFmpegMediaFile::GetVersion(uintptr_t address) {
    const wchar_t* why = nullptr;
    auto* record = HostRecord<VersionInfo>(address, &why);
    if (record == nullptr) {
        return RefuseCommand(CommandGetVersion, why);
    }
    record->major = VEMORA_VERSION_MAJOR;
    record->minor = VEMORA_VERSION_MINOR;
    record->patch = VEMORA_VERSION_PATCH;
    record->avformat = avformat_version();
    record->avcodec = avcodec_version();
    record->avutil = avutil_version();
    record->swscale = swscale_version();
    record->swresample = swresample_version();
    const struct {
        const char* name;
        uint32_t version;
    } libraries[] = {{"libavformat", record->avformat},
                     {"libavcodec", record->avcodec},
                     {"libavutil", record->avutil},
                     {"libswscale", record->swscale},
                     {"libswresample", record->swresample}};
    std::string text = "vemora " + std::to_string(record->major) + "." +
                       std::to_string(record->minor) + "." + std::to_string(record->patch) + " (";
    for (size_t i = 0; i < std::size(libraries); ++i) {
        const uint32_t v = libraries[i].version;
        text += (i > 0 ? ", " : "") + std::string(libraries[i].name) + " " +
                std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
                std::to_string(v & 0xFF);
    }
    text += ")";
    CopyText(record->text, text);
    return 1;
}

int32_t CFFmpegMediaFile::GetTrackList(uintptr_t address) {
    const wchar_t* why = nullptr;
    auto* record = HostRecord<TrackList>(address, &why);
    if (record == nullptr) {
        return RefuseCommand(CommandGetTrackList, why);
    }
    if (openSucceeded.load() == 0) {
        return RefuseCommand(CommandGetTrackList, L"no file is open");
    }
    const Demuxer& demuxer = *shared->demuxer;
    TrackList out{};
    out.size = record->size;
    auto add = [&out](const TrackInfo& track) {
        if (out.count < VEMORA_MAX_TRACKS) {
            out.tracks[out.count++] = track;
        }
        ++out.total;
    };
    auto describe = [](uint32_t kind, int32_t index, const TrackDescription& d, bool playing) {
        TrackInfo track{};
        track.kind = kind;
        track.index = index;
        CopyText(track.codec, d.codec);
        CopyText(track.language, d.language);
        CopyText(track.title, d.title);
        track.isDefault = d.isDefault ? 1 : 0;
        track.playing = playing ? 1 : 0;
        return track;
    };
    const auto& audio = demuxer.AudioTracks();
    for (size_t i = 0; i < audio.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        add(describe(TrackKindAudio, index, audio[i], demuxer.ChosenAudioTrack() == index));
    }
    // A track just chosen counts as shown before the loop has opened it.
    const bool embeddedShown = subtitlesOff.load() == 0 && demuxer.IsSubtitleShown();
    const auto& subtitles = demuxer.SubtitleTracks();
    for (size_t i = 0; i < subtitles.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        add(describe(TrackKindSubtitle, index, subtitles[i],
                     embeddedShown && demuxer.ChosenSubtitleTrack() == index));
    }
    if (const Subtitle* file = shared->subtitle.get(); file != nullptr && file->HasThread()) {
        TrackDescription d;
        d.codec = FormatName(DetectSubtitleFormat(file->Path()));
        const std::wstring& path = file->Path();
        const size_t slash = path.rfind(L'/');
        d.title = WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
        add(describe(TrackKindSubtitleFile, -1, d, subtitlesOff.load() == 0));
    }
    std::memcpy(record, &out, sizeof out);
    return 1;
}

void CFFmpegMediaFile::SeekToCurrentPosition() {
    SetPosEx(std::max<int64_t>(0, PositionMs()));
}

int32_t CFFmpegMediaFile::SelectAudioTrack(uintptr_t track) {
    if (openSucceeded.load() == 0) {
        return RefuseCommand(CommandSelectAudioTrack, L"no file is open");
    }
    Demuxer& demuxer = *shared->demuxer;
    if (track >= demuxer.AudioTracks().size()) {
        return RefuseCommand(CommandSelectAudioTrack, L"no audio track of that index");
    }
    const auto index = static_cast<int32_t>(track);
    if (demuxer.ChosenAudioTrack() == index) {
        return 1;
    }
    // The request is published before the seek: the loop takes it at the
    // latest in the pass that carries the seek out.
    demuxer.RequestAudioTrack(index);
    SeekToCurrentPosition();
    return 1;
}

// The subtitle file's worker ends; embedded subtitles are not touched.
void CFFmpegMediaFile::StopSubtitleFile() {
    if (shared->subtitle != nullptr) {
        shared->subtitle->Stop();
        shared->subtitle.reset();
    }
}

void CFFmpegMediaFile::TurnSubtitlesOff() {
    subtitlesOff.store(1);
    shared->demuxer->DisableEmbeddedSubtitles();
    StopSubtitleFile();
    // What is queued goes now, so the next picture carries no subtitle.
    queues.overlays.Clear();
    styled.Reset();
}

// A worker for the file, started at the current position, in place of any
// subtitles shown so far. False (nothing changed) for a file whose format is
// unknown by its extension or that cannot be read.
bool CFFmpegMediaFile::LoadSubtitleFile(const std::wstring& file) {
    if (DetectSubtitleFormat(file) == SubtitleFormatNone) {
        return false;
    }
    if (FILE* probe = std::fopen(FileNameToBytes(file).c_str(), "rb"); probe != nullptr) {
        std::fclose(probe);
    } else {
        return false;
    }
    auto worker = std::make_unique<Subtitle>(file);
    worker->SetSink(this);
    worker->SetLogOrigin(static_cast<IMediaFile*>(this));
    worker->Configure(state.pictureWidth.load(), subtitleFontHeight,
                      static_cast<double>(state.startTimeMs.load()) / kMsPerSecond);
    worker->RequestSeek(static_cast<int32_t>(std::max<int64_t>(0, PositionMs())));
    TurnSubtitlesOff();
    shared->subtitle = std::move(worker);
    subtitlesOff.store(0);
    shared->subtitle->Start();
    return true;
}

int32_t CFFmpegMediaFile::SelectSubtitles(uintptr_t kind, uintptr_t value) {
    // It stops and starts the subtitle thread, which may be the one that
    // notifies (its log messages).
    if (platform::HostCallScope::Inside()) {
        return RefuseCommand(CommandSelectSubtitles, L"called from inside Notify; refused");
    }
    if (openSucceeded.load() == 0) {
        return RefuseCommand(CommandSelectSubtitles, L"no file is open");
    }
    Demuxer& demuxer = *shared->demuxer;
    switch (kind) {
        case kSubtitlesOff:
            TurnSubtitlesOff();
            return 1;
        case kSubtitleTrack:
            if (value >= demuxer.SubtitleTracks().size()) {
                return RefuseCommand(CommandSelectSubtitles, L"no subtitle track of that index");
            }
            TurnSubtitlesOff();
            subtitlesOff.store(0);
            demuxer.RequestSubtitleTrack(static_cast<int32_t>(value));
            // Read again from here, so that a line that is already showing
            // on the new track is shown too.
            SeekToCurrentPosition();
            return 1;
        case kSubtitleFile: {
            const auto* file = reinterpret_cast<const wchar_t*>(value);
            if (file == nullptr || *file == L'\0') {
                return RefuseCommand(CommandSelectSubtitles, L"no subtitle file path");
            }
            if (!LoadSubtitleFile(file)) {
                return RefuseCommand(CommandSelectSubtitles,
                                     L"the subtitle file cannot be read or its format is unknown");
            }
            return 1;
        }
        case kSubtitlesAutomatic: {
            TurnSubtitlesOff();
            subtitlesOff.store(0);
            const std::wstring beside = FindExternalSubtitlePath(path);
            if (!beside.empty() && LoadSubtitleFile(beside)) {
                return 1;
            }
            if (demuxer.InitialSubtitleTrack() >= 0) {
                demuxer.RequestSubtitleTrack(demuxer.InitialSubtitleTrack());
                SeekToCurrentPosition();
            }
            return 1;
        }
        default:
            return RefuseCommand(CommandSelectSubtitles, L"unknown subtitle kind");
    }
}

}  // namespace vemora
