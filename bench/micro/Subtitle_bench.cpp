// Subtitles: loading a 10,000-entry SRT, ASS, SAMI and WebVTT file (UTF-8, a
// Chinese line in every entry) into the entry table, beside FFmpeg reading the
// same file; finding where to go on after a seek, drawing a two-line subtitle
// at the 1080p font height (with its outline) and blending it into a
// 1920x1080 picture, and blending a Blu-ray (PGS) item of a 1920x1080 track.
// The Open of the ASS file beside a clip (the script handed to libass) next to
// the same entries as SRT (the engine's own reader and renderer), through the
// subtitle worker. Measured (RelWithDebInfo, a shared machine, 5 repetitions):
// ASS 10.5-10.8 ms, SRT 5.1-6.0 ms: the styled path is about twice as slow.
// Of the ASS time, LoadScript is 7.1-7.3 ms with a fresh renderer, of which
// 5.0 ms is libass's own parse (ass_read_memory, an sscanf per event's times)
// and about 2 ms its renderer and fontconfig set-up; the rest is the worker
// reading the whole file as UTF-8 and its thread's start.
//
// The subtitle files are written once into a fresh temporary folder, removed
// again when the program ends.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "present/ColorConvert.h"
#include "present/StyledSubtitles.h"
#include "present/SubtitleBitmap.h"
#include "present/SubtitleBlend.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"
#include "subtitle/FormatSrtStream.h"
#include "subtitle/Subtitle.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleInterface.h"
#include "subtitle/SubtitleTable.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace vemora {
namespace {

constexpr int kEntryCount = 10000;
constexpr int kEntrySpacingMs = 2000;  // one entry every 2 s: 5 h 33 min of subtitles
constexpr int kEntryLengthMs = 1500;
constexpr int kPictureWidth = 1920;
constexpr int kPictureHeight = 1080;
constexpr int kFontHeight1080 = 81;  // SubtitleFontHeightFor(1080)

// The two lines every drawn subtitle has: Chinese above, Latin below, joined
// by CR LF as the renderer's line break.
constexpr wchar_t kTwoLines[] =
    L"\u4ed6\u4eec\u5728\u6cb3\u8fb9\u7b49\u4e86\u5f88\u4e45\uff0c\u76f4\u5230\u5929\u9ed1\u3002"
    L"\r\nThey waited by the river for a long time, until dark.";

std::wstring Widen(const std::string& utf8) {
    return std::filesystem::path(utf8).wstring();
}

// h:mm:ss with the millisecond part written by the caller.
struct Clock {
    int h, m, s, ms;
};
Clock ClockOf(int ms) {
    return {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
}

// The line every entry carries beside its Latin one.
constexpr char kChineseLine[] = "他们在河边等了很久，直到天黑。";

std::string MakeSrt() {
    std::string out;
    char block[256];
    for (int i = 0; i < kEntryCount; ++i) {
        const Clock a = ClockOf(i * kEntrySpacingMs + 500);
        const Clock b = ClockOf(i * kEntrySpacingMs + 500 + kEntryLengthMs);
        std::snprintf(block, sizeof(block),
                      "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n"
                      "Line one of entry %d, with <i>some</i> words\n%s\n\n",
                      i + 1, a.h, a.m, a.s, a.ms, b.h, b.m, b.s, b.ms, i, kChineseLine);
        out += block;
    }
    return out;
}

std::string MakeAss() {
    std::string out =
        "[Script Info]\nTitle: bench\nScriptType: v4.00+\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Alignment, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H00FFFFFF,0,2,10,1\n\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    char line[256];
    for (int i = 0; i < kEntryCount; ++i) {
        const Clock a = ClockOf(i * kEntrySpacingMs + 500);
        const Clock b = ClockOf(i * kEntrySpacingMs + 500 + kEntryLengthMs);
        std::snprintf(line, sizeof(line),
                      "Dialogue: 0,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,Default,,0,0,0,,"
                      "{\\i1}Line one{\\i0} of entry %d\\N%s\n",
                      a.h, a.m, a.s, a.ms / 10, b.h, b.m, b.s, b.ms / 10, i, kChineseLine);
        out += line;
    }
    return out;
}

// Two languages, as Korean and Chinese SAMI files usually have: the reader
// picks one of the two classes.
std::string MakeSami() {
    std::string out =
        "<SAMI>\n<HEAD>\n<TITLE>bench</TITLE>\n<STYLE TYPE=\"text/css\">\n<!--\n"
        "P { margin-left:8pt; }\n.ENCC { Name:English; lang:en-US; }\n"
        ".ZHCC { Name:Chinese; lang:zh-CN; }\n-->\n</STYLE>\n</HEAD>\n<BODY>\n";
    char line[512];
    for (int i = 0; i < kEntryCount; ++i) {
        const int start = i * kEntrySpacingMs + 500;
        std::snprintf(line, sizeof(line),
                      "<SYNC Start=%d><P Class=ZHCC>%s<br>%d\n"
                      "<P Class=ENCC>Line one of entry %d<br>and a <b>second</b> line\n"
                      "<SYNC Start=%d><P Class=ZHCC>&nbsp;\n<P Class=ENCC>&nbsp;\n",
                      start, kChineseLine, i, i, start + kEntryLengthMs);
        out += line;
    }
    return out + "</BODY>\n</SAMI>\n";
}

std::string MakeVtt() {
    std::string out = "WEBVTT\n\n";
    char block[256];
    for (int i = 0; i < kEntryCount; ++i) {
        const Clock a = ClockOf(i * kEntrySpacingMs + 500);
        const Clock b = ClockOf(i * kEntrySpacingMs + 500 + kEntryLengthMs);
        std::snprintf(block, sizeof(block),
                      "%d\n%02d:%02d:%02d.%03d --> %02d:%02d:%02d.%03d\n"
                      "<v Ann>Line one of entry %d, with <i>some</i> words</v>\n%s\n\n",
                      i + 1, a.h, a.m, a.s, a.ms, b.h, b.m, b.s, b.ms, i, kChineseLine);
        out += block;
    }
    return out;
}

// The folder with the four files; made on first use.
class SubtitleFiles {
public:
    static const SubtitleFiles& Get() {
        static const SubtitleFiles files;
        return files;
    }
    ~SubtitleFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

private:
    SubtitleFiles() {
        std::filesystem::path base = std::filesystem::temp_directory_path() / "vemora-bench-XXXXXX";
        std::string pattern = base.string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = pattern;
        Write("bench.srt", MakeSrt());
        Write("bench.ass", MakeAss());
        Write("bench.smi", MakeSami());
        Write("bench.vtt", MakeVtt());
    }
    void Write(const char* name, const std::string& bytes) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string dir_;
};

void CountFile(benchmark::State& state, const std::string& path) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntryCount);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

// Opens the file the way the subtitle worker does (format by extension,
// encoding detection, open) and pulls every entry into a table.
void BM_LoadEntries(benchmark::State& state, const char* name) {
    const std::string file = SubtitleFiles::Get().Path(name);
    const std::wstring path = Widen(file);
    size_t loaded = 0;
    for (auto _ : state) {
        std::unique_ptr<SubtitleStream> stream = OpenSubtitleStream(path);
        SubtitleTable table;
        loaded = LoadEntries(*stream, table);
        benchmark::DoNotOptimize(table.Entries().data());
    }
    if (loaded != kEntryCount) {
        state.SkipWithError("the file did not load completely");
    }
    CountFile(state, file);
}
BENCHMARK_CAPTURE(BM_LoadEntries, Srt, "bench.srt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadEntries, Ass, "bench.ass")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadEntries, Sami, "bench.smi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadEntries, Vtt, "bench.vtt")->Unit(benchmark::kMillisecond);

// The instance's side of the subtitle worker at Open: an ASS script goes to
// a fresh StyledSubtitles (each instance has its own, so libass's library,
// renderer and font set-up are made anew), as CFFmpegMediaFile takes it; an
// SRT file's first rendered item is taken and the rest refused (no room).
// Ready is when the script is loaded or the first item is out.
class OpenReceiver : public SubtitleInterface {
public:
    OpenReceiver() { styled_.SetPicture(kPictureWidth, kPictureHeight, kPictureHeight, 0); }
    void OnSubtitle(SubtitleOverlay* raw) override {
        SubtitleOverlayPtr item(raw);
        MarkReady();
    }
    bool CanAcceptSubtitle() override {
        std::lock_guard<std::mutex> lock(lock_);
        return !ready_;
    }
    bool TakeStyledScript(std::string_view script, double offsetSec) override {
        const bool loaded = styled_.LoadScript(script, offsetSec);
        scriptLoaded_.store(loaded);
        MarkReady();
        return loaded;
    }
    void WaitReady() {
        std::unique_lock<std::mutex> lock(lock_);
        readyChanged_.wait(lock, [this] { return ready_; });
    }
    bool ScriptLoaded() const { return scriptLoaded_.load(); }

private:
    void MarkReady() {
        std::lock_guard<std::mutex> lock(lock_);
        ready_ = true;
        readyChanged_.notify_all();
    }

    StyledSubtitles styled_;
    std::mutex lock_;
    std::condition_variable readyChanged_;
    bool ready_ = false;
    std::atomic<bool> scriptLoaded_{false};
};

// Open of a file beside a clip, through the subtitle worker: from Start
// until the script is loaded into libass (ASS) or the whole table is read
// and its first item drawn (SRT, the engine's own reader). The same 10,000
// entries either way. The worker is stopped, untimed, after each.
void BM_OpenBesideClip(benchmark::State& state, const char* name, bool styled) {
    const std::wstring path = Widen(SubtitleFiles::Get().Path(name));
    for (auto _ : state) {
        OpenReceiver receiver;
        Subtitle worker(path);
        worker.SetSink(&receiver);
        worker.Configure(kPictureWidth, kFontHeight1080, 0.0);
        const auto begin = std::chrono::steady_clock::now();
        if (worker.Start() != 0) {
            state.SkipWithError("the worker did not start");
            return;
        }
        receiver.WaitReady();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        worker.Stop();
        if (styled && !receiver.ScriptLoaded()) {
            state.SkipWithError("libass read no script");
            return;
        }
    }
}
BENCHMARK_CAPTURE(BM_OpenBesideClip, Ass, "bench.ass", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenBesideClip, Srt, "bench.srt", false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the ASS Open above spends in StyledSubtitles: LoadScript of the
// same 10,000 events (already UTF-8 in memory), with a fresh instance each
// time (libass's library, renderer and fontconfig set-up, then the parse:
// fresh:1) or into the same one again (the parse alone: fresh:0).
void BM_LoadStyledScript(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    const std::string script = MakeAss();
    auto styled = std::make_unique<StyledSubtitles>();
    styled->SetPicture(kPictureWidth, kPictureHeight, kPictureHeight, 0);
    bool loaded = styled->LoadScript(script, 0.0);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            styled = std::make_unique<StyledSubtitles>();
            styled->SetPicture(kPictureWidth, kPictureHeight, kPictureHeight, 0);
            state.ResumeTiming();
        }
        loaded = styled->LoadScript(script, 0.0) && loaded;
    }
    if (!loaded) {
        state.SkipWithError("libass read no script");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntryCount);
}
BENCHMARK(BM_LoadStyledScript)->ArgName("fresh")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The peer: FFmpeg's demuxer for the format reading the same file, every
// packet taken (its subtitle demuxers parse the whole file when they open it).
// With decode, each packet also goes through the format's decoder, which
// turns the text into an ASS event line (tags into override codes, entities
// decoded): the whole of what the engine's loading does, and a little more.
void BM_FFmpegRead(benchmark::State& state, const char* name, const char* demuxer, bool decode) {
    const std::string path = SubtitleFiles::Get().Path(name);
    const AVInputFormat* format = av_find_input_format(demuxer);
    if (format == nullptr) {
        state.SkipWithError("FFmpeg has no such demuxer");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    int64_t texts = 0;
    for (auto _ : state) {
        AVFormatContext* input = nullptr;
        if (avformat_open_input(&input, path.c_str(), format, nullptr) < 0) {
            state.SkipWithError("FFmpeg cannot open the file");
            return;
        }
        AVCodecContext* decoder = nullptr;
        if (decode && input->nb_streams > 0) {
            const AVCodecParameters* parameters = input->streams[0]->codecpar;
            decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
            avcodec_parameters_to_context(decoder, parameters);
            decoder->pkt_timebase = input->streams[0]->time_base;
            avcodec_open2(decoder, nullptr, nullptr);
        }
        AVPacket* packet = av_packet_alloc();
        texts = 0;
        while (av_read_frame(input, packet) >= 0) {
            if (decoder != nullptr) {
                AVSubtitle subtitle{};
                int got = 0;
                if (avcodec_decode_subtitle2(decoder, &subtitle, &got, packet) >= 0 && got) {
                    texts += subtitle.num_rects > 0 ? 1 : 0;
                    avsubtitle_free(&subtitle);
                }
            } else {
                ++texts;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    }
    if (texts < kEntryCount) {
        state.SkipWithError("FFmpeg did not read every entry");
    }
    CountFile(state, path);
}
BENCHMARK_CAPTURE(BM_FFmpegRead, Srt, "bench.srt", "srt", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, Ass, "bench.ass", "ass", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, Sami, "bench.smi", "sami", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, Vtt, "bench.vtt", "webvtt", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, SrtDecoded, "bench.srt", "srt", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, AssDecoded, "bench.ass", "ass", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, SamiDecoded, "bench.smi", "sami", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegRead, VttDecoded, "bench.vtt", "webvtt", true)
    ->Unit(benchmark::kMillisecond);

// Seek targets spread over the whole table, in an order no predictor learns.
std::vector<int32_t> SeekTargets() {
    std::vector<int32_t> targets;
    uint32_t x = 12345;
    for (int i = 0; i < 1024; ++i) {
        x = x * 1664525u + 1013904223u;
        targets.push_back(static_cast<int32_t>(x % (kEntryCount * kEntrySpacingMs)));
    }
    return targets;
}

// The bisection over table indices the worker runs after a seek.
void BM_FindStartIndex(benchmark::State& state) {
    SubtitleTable table;
    for (int i = 0; i < kEntryCount; ++i) {
        table.Add({"entry", i * kEntrySpacingMs + 500, i * kEntrySpacingMs + 500 + kEntryLengthMs});
    }
    const std::vector<int32_t> targets = SeekTargets();
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.FindIndex(targets[next]));
        next = (next + 1) % targets.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindStartIndex);

// The same bisection over byte offsets of the SRT file, one parse per probe.
void BM_SrtSeek(benchmark::State& state) {
    const std::wstring path = Widen(SubtitleFiles::Get().Path("bench.srt"));
    FormatSrtStream stream(path);
    stream.DetectEncoding();
    if (!stream.Open()) {
        state.SkipWithError("cannot open the SRT file");
        return;
    }
    const std::vector<int32_t> targets = SeekTargets();
    size_t next = 0;
    for (auto _ : state) {
        stream.Seek(targets[next] + 1);  // 0 would only rewind
        next = (next + 1) % targets.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SrtSeek)->Unit(benchmark::kMicrosecond);

// Drawing the text white on black and turning it into a palettised rect.
void BM_RenderSubtitleText(benchmark::State& state) {
    const int32_t length = static_cast<int32_t>(std::size(kTwoLines) - 1);
    for (auto _ : state) {
        std::unique_ptr<DibSection> bitmap =
            RenderSubtitleText(kTwoLines, length, kPictureWidth, kFontHeight1080);
        if (bitmap == nullptr) {
            state.SkipWithError("no bitmap: is a font installed?");
            break;
        }
        benchmark::DoNotOptimize(bitmap->Bits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderSubtitleText)->Unit(benchmark::kMicrosecond);

void BM_BitmapToSubtitleRect(benchmark::State& state) {
    const int32_t length = static_cast<int32_t>(std::size(kTwoLines) - 1);
    std::unique_ptr<DibSection> bitmap =
        RenderSubtitleText(kTwoLines, length, kPictureWidth, kFontHeight1080);
    if (bitmap == nullptr) {
        state.SkipWithError("no bitmap: is a font installed?");
        return;
    }
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    AllocateSubtitleRects(item.get(), 1);
    for (auto _ : state) {
        BitmapToSubtitleRect(*bitmap, item->sub.rects[0]);
        benchmark::DoNotOptimize(item->sub.rects[0]->data[0]);
    }
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(bitmap->Width()) * bitmap->Height(),
                           benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BitmapToSubtitleRect)->Unit(benchmark::kMicrosecond);

// One blend of the drawn two-line subtitle, laid out as the clock thread lays
// it out, into a mid-grey 1920x1080 picture.
void BM_BlendSubtitleRect(benchmark::State& state) {
    const int32_t length = static_cast<int32_t>(std::size(kTwoLines) - 1);
    std::unique_ptr<DibSection> bitmap =
        RenderSubtitleText(kTwoLines, length, kPictureWidth, kFontHeight1080);
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    if (bitmap == nullptr || item == nullptr || !AllocateSubtitleRects(item.get(), 1) ||
        !BitmapToSubtitleRect(*bitmap, item->sub.rects[0])) {
        state.SkipWithError("cannot draw the subtitle");
        return;
    }
    item->draw[0] = 1;
    LayoutSubtitleRects(*item, kPictureWidth, kPictureHeight);
    std::vector<uint8_t> picture(I420PictureBytes(kPictureWidth, kPictureHeight), 128);
    const I420Planes planes = I420PlanesOf(picture.data(), kPictureWidth, kPictureHeight);
    const AVSubtitleRect& rect = *item->sub.rects[0];
    for (auto _ : state) {
        BlendSubtitleRect(planes, rect, kPictureWidth, kPictureHeight);
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    state.counters["rect_pixels"] = benchmark::Counter(
        static_cast<double>(rect.w) * rect.h, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(rect.w) + "x" + std::to_string(rect.h) + " rect");
}
BENCHMARK(BM_BlendSubtitleRect)->Unit(benchmark::kMicrosecond);

// One picture's subtitles as the clock thread draws them: `current` items of
// the drawn two lines on screen at once, stacked, and six more waiting for
// their time, picked, laid out and blended into a mid-grey 1920x1080 picture.
void BM_OverlaySubtitles(benchmark::State& state) {
    const auto current = static_cast<int>(state.range(0));
    const int32_t length = static_cast<int32_t>(std::size(kTwoLines) - 1);
    std::unique_ptr<DibSection> bitmap =
        RenderSubtitleText(kTwoLines, length, kPictureWidth, kFontHeight1080);
    SubtitleOverlayList overlays;
    for (int i = 0; i < current + 6; ++i) {
        SubtitleOverlayPtr item = MakeSubtitleOverlay();
        if (bitmap == nullptr || item == nullptr || !AllocateSubtitleRects(item.get(), 1) ||
            !BitmapToSubtitleRect(*bitmap, item->sub.rects[0])) {
            state.SkipWithError("cannot draw the subtitle");
            return;
        }
        item->draw[0] = 1;
        item->pts = i < current ? 0.0 : 100.0 + i;
        item->sub.end_display_time = 1000000;
        overlays.push_back(std::move(item));
    }
    std::vector<uint8_t> picture(I420PictureBytes(kPictureWidth, kPictureHeight), 128);
    std::vector<SubtitleOverlay*> drawn;
    for (auto _ : state) {
        CurrentSubtitles(overlays, kPictureWidth, kPictureHeight, 1.0, &drawn);
        DrawSubtitles(drawn, picture.data(), kPictureWidth, kPictureHeight);
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlaySubtitles)->ArgName("current")->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// A PGS item as FFmpeg's decoder gives it: one rect of index pixels with
// the track's four colours (transparent, white, black edge and a grey
// antialiasing level of the edge) in RGBA, here the drawn two lines mapped
// to them, at the bottom of a 1920x1080 canvas. fullCanvas: the rect covers
// the whole canvas, the text at its bottom (an object as large as the
// track allows).
SubtitleOverlayPtr MakePgsItem(bool fullCanvas) {
    const int32_t length = static_cast<int32_t>(std::size(kTwoLines) - 1);
    std::unique_ptr<DibSection> text =
        RenderSubtitleText(kTwoLines, length, kPictureWidth, kFontHeight1080);
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    if (text == nullptr || item == nullptr || !AllocateSubtitleRects(item.get(), 1)) {
        return nullptr;
    }
    AVSubtitleRect* rect = item->sub.rects[0];
    const int w = fullCanvas ? kPictureWidth : text->Width();
    const int h = fullCanvas ? kPictureHeight : text->Height();
    const int textX = (w - text->Width()) / 2;
    const int textY = h - text->Height();
    rect->type = SUBTITLE_BITMAP;
    rect->x = (kPictureWidth - w) / 2;
    rect->y = fullCanvas ? 0 : kPictureHeight - 60 - h;
    rect->w = w;
    rect->h = h;
    rect->linesize[0] = w;
    rect->nb_colors = 256;
    rect->data[0] = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(w) * h));
    rect->data[1] = static_cast<uint8_t*>(av_mallocz(kSubtitlePaletteBytes));
    if (rect->data[0] == nullptr || rect->data[1] == nullptr) {
        return nullptr;
    }
    auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
    palette[1] = 0xFFFFFFFFu;
    palette[2] = 0xFF000000u;
    palette[3] = 0x80000000u;
    for (int y = 0; y < text->Height(); ++y) {
        uint8_t* row = rect->data[0] + static_cast<size_t>(textY + y) * w + textX;
        for (int x = 0; x < text->Width(); ++x) {
            const uint32_t p = text->PixelFromTop(x, y);
            const uint32_t alpha = p >> 24;
            row[x] = p == kDibWhite ? 1 : alpha > 128 ? 2 : alpha > 0 ? 3 : 0;
        }
    }
    item->draw[0] = 1;
    item->placement = OverlayPlacement::AsPlaced;
    return item;
}

constexpr SubtitleCanvas kPgsCanvas1080 = {kPictureWidth, kPictureHeight, kPictureWidth,
                                           kPictureHeight, 0};

// One blend of a placed 1920x1080 PGS item into a mid-grey 1080p picture.
void BM_BlendPgsItem(benchmark::State& state) {
    SubtitleOverlayPtr item = MakePgsItem(state.range(0) != 0);
    if (item == nullptr ||
        !PlaceBitmapSubtitleRect(item->sub.rects[0], kPgsCanvas1080, SubtitleColourMatrix::Bt709)) {
        state.SkipWithError("cannot make the PGS item");
        return;
    }
    std::vector<uint8_t> picture(I420PictureBytes(kPictureWidth, kPictureHeight), 128);
    const I420Planes planes = I420PlanesOf(picture.data(), kPictureWidth, kPictureHeight);
    const AVSubtitleRect& rect = *item->sub.rects[0];
    for (auto _ : state) {
        BlendSubtitleRect(planes, rect, kPictureWidth, kPictureHeight);
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    state.counters["rect_pixels"] = benchmark::Counter(
        static_cast<double>(rect.w) * rect.h, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(rect.w) + "x" + std::to_string(rect.h) + " rect");
}
BENCHMARK(BM_BlendPgsItem)->ArgName("full_canvas")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vemora
