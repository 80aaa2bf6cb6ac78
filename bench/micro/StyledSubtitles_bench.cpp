// Styled subtitles at 1080p: the cost per picture of a typical styled ASS
// script drawn by libass through StyledSubtitles, on top of the picture
// without subtitles. The script (PlayResX/Y 1920x1080, three styles with
// outline and shadow, a dialogue line or two on screen most of the time, a
// sign placed with \pos, a line with \fad, a sign with \move and a karaoke
// line with \k) is drawn for every picture time of its first 60 s at 24 fps
// (1440 pictures) into a mid-grey 1920x1080 I420 picture, which is made grey
// again, untimed, before each picture. Each picture's Draw is timed on its
// own; the counters give the median, the 99th percentile and the largest of
// those times (ms) over every picture of the run, and the benchmark's time is
// one whole pass of 1440 pictures.
//
// cold:1 draws each pass with a fresh renderer (as an instance opening the
// file has: libass's glyph and bitmap caches empty when a line first
// appears); cold:0 draws the pass again with the renderer that drew it once
// already (its caches warm). The fonts are whatever fontconfig gives for
// the styles' families (sans-serif when a family is missing).
//
// Goal: median <= 1 ms, p99 <= 4 ms per picture. Measured (RelWithDebInfo,
// on a machine shared with other builds, 5 repetitions of 3 passes, the range
// over repetitions): cold:1 median 0.53-0.54 ms, p99 1.14-1.18 ms, largest
// 1.6-2.3 ms; cold:0 median 0.54-0.55 ms, p99 1.03-1.07 ms. Before the blend
// walked its rows directly, 91 % of the time went to blending libass's
// images into the picture (median 1.16 ms, p99 2.1-2.3 ms); libass's own
// rendering is a few per cent of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "present/ColorConvert.h"
#include "present/StyledSubtitles.h"

namespace vemora {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kFramesPerSecond = 24;
constexpr int kScriptSeconds = 60;
constexpr int kPictures = kFramesPerSecond * kScriptSeconds;
constexpr uint8_t kGrey = 128;

// h:mm:ss.cc from centiseconds.
std::string AssTime(int cs) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d:%02d:%02d.%02d", cs / 360000, cs / 6000 % 60,
                  cs / 100 % 60, cs % 100);
    return text;
}

std::string Dialogue(int startCs, int endCs, const char* style, const std::string& text) {
    return "Dialogue: 0," + AssTime(startCs) + "," + AssTime(endCs) + "," + style + ",,0,0,0,," +
           text + "\n";
}

// A typical styled script of a film or a series episode, 60 s of it.
std::string MakeStyledScript() {
    std::string out =
        "[Script Info]\nTitle: styled bench\nScriptType: v4.00+\nWrapStyle: 0\n"
        "PlayResX: 1920\nPlayResY: 1080\nScaledBorderAndShadow: yes\n"
        "YCbCr Matrix: TV.709\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,72,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,"
        "0,0,1,3.5,2,2,120,120,60,1\n"
        "Style: Top,Arial,64,&H00E0F0FF,&H000000FF,&H00301010,&H80000000,0,1,0,0,100,100,0,0,"
        "1,3,2,8,120,120,50,1\n"
        "Style: Sign,DejaVu Serif,56,&H0020D0FF,&H00FFFFFF,&H00102040,&HA0000000,1,0,0,0,100,"
        "100,1,0,1,2.5,3,5,40,40,40,1\n\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    const char* lines[] = {
        "I told you we should have left before the storm came in.",
        "You never listen to me,\\Nnot even when it matters.",
        "The bridge is out. We'll have to go round by the old mill.",
        "How long will that take?",
        "Two hours, if the road is still there.",
        "Then we had better start walking.",
    };
    // A bottom line every 3 s, on screen for 2.6 s.
    for (int i = 0; i < kScriptSeconds / 3; ++i) {
        const int start = i * 300 + 20;
        std::string text = lines[i % std::size(lines)];
        if (i == 4) {
            text = "{\\fad(300,400)}" + text;  // fades in and out
        }
        out += Dialogue(start, start + 260, "Default", text);
    }
    // A second speaker at the top now and then, over a bottom line.
    for (int i = 0; i < 5; ++i) {
        const int start = i * 1200 + 150;
        out += Dialogue(start, start + 350, "Top", "Wait, did you hear that?");
    }
    // A sign placed on the picture, a sign that moves, a karaoke line.
    out += Dialogue(500, 2000, "Sign", "{\\pos(1500,220)\\frz-4}HOTEL\\NRIVERSIDE");
    out +=
        Dialogue(2500, 3100, "Sign", "{\\move(200,300,900,420)\\fad(200,200)}Old Mill Road  2 km");
    out += Dialogue(4000, 4600, "Top",
                    "{\\k40}Walk{\\k30}ing {\\k50}down {\\k40}the {\\kf80}riv{\\kf60}er "
                    "{\\k40}to {\\k70}the {\\k90}sea");
    return out;
}

// One pass: every picture of the script's first 60 s, each Draw timed alone.
// Adds the times (ms) to perPicture; returns the whole pass (s).
double DrawPass(StyledSubtitles& styled, std::vector<uint8_t>& picture,
                const std::vector<uint8_t>& blank, std::vector<double>& perPicture) {
    double total = 0.0;
    for (int i = 0; i < kPictures; ++i) {
        std::copy(blank.begin(), blank.end(), picture.begin());
        const double t = static_cast<double>(i) / kFramesPerSecond;
        const auto begin = std::chrono::steady_clock::now();
        styled.Draw(picture.data(), kWidth, kHeight, t);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(end - begin).count();
        total += seconds;
        perPicture.push_back(seconds * 1000.0);
    }
    return total;
}

std::unique_ptr<StyledSubtitles> LoadedRenderer(const std::string& script) {
    auto styled = std::make_unique<StyledSubtitles>();
    styled->SetPicture(kWidth, kHeight, kHeight, 0);
    if (!styled->LoadScript(script, 0.0)) {
        return nullptr;
    }
    return styled;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

void BM_StyledSubtitlesPerPicture(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    const std::string script = MakeStyledScript();
    const std::vector<uint8_t> blank(I420PictureBytes(kWidth, kHeight), kGrey);
    std::vector<uint8_t> picture(blank.size());
    std::vector<double> perPicture;
    std::unique_ptr<StyledSubtitles> styled = LoadedRenderer(script);
    if (styled == nullptr) {
        state.SkipWithError("libass read no script");
        return;
    }
    if (!cold) {
        std::vector<double> ignored;
        DrawPass(*styled, picture, blank, ignored);  // warms the caches
    }
    for (auto _ : state) {
        if (cold) {
            styled.reset();
            styled = LoadedRenderer(script);  // untimed: font set-up and parsing
        }
        state.SetIterationTime(DrawPass(*styled, picture, blank, perPicture));
    }
    state.counters["median_ms"] = Percentile(perPicture, 0.5);
    state.counters["p99_ms"] = Percentile(perPicture, 0.99);
    state.counters["max_ms"] = *std::max_element(perPicture.begin(), perPicture.end());
    state.counters["pictures"] = static_cast<double>(perPicture.size());
    state.SetItemsProcessed(static_cast<int64_t>(perPicture.size()));
}
BENCHMARK(BM_StyledSubtitlesPerPicture)
    ->ArgName("cold")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemora
