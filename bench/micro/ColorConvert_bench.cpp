// The RGB to I420 converter: each variant of ours, and libyuv's converters for
// the same source layout beside them, at the still picture's 480x360 and at
// 1920x1080. The "pixels" counter is pixels per second.
//
// Byte order: our source is blue, green, red in memory (the DIB order, which
// FFmpeg calls BGR24). libyuv names formats by their little-endian word, so its
// "RGB24" is that same B, G, R memory order (its "RAW" is R, G, B, FFmpeg's
// RGB24). RGB24ToI420 is therefore the peer. It makes studio-range BT.601;
// RGB24ToJ420 makes full-range BT.601 as our table does, so it is timed too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "present/ColorConvert.h"

#if VEMORA_BENCH_LIBYUV
#include <libyuv/convert.h>
#endif

namespace vemora {
namespace {

using ConvertFunction = void (*)(const uint8_t*, uint8_t*, int, int, const ColorCoefficients&,
                                 PlaneLocator);

// A noisy source picture in the converter's layout and an output buffer.
struct ConvertPictures {
    ConvertPictures(int w, int h)
        : width(w), height(h), source(Rgb24PictureBytes(w, h)), dst(I420PictureBytes(w, h)) {
        std::mt19937 random(2024);
        for (uint8_t& b : source) {
            b = static_cast<uint8_t>(random());
        }
    }
    int width;
    int height;
    std::vector<uint8_t> source;
    std::vector<uint8_t> dst;
};

void CountPixels(benchmark::State& state, const ConvertPictures& p) {
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(p.width) * p.height,
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(p.source.size()));
}

void BM_ConvertRgb24ToI420(benchmark::State& state, ConvertFunction convert) {
#if VEMORA_X86
    if (convert == ConvertRgb24ToI420Avx2 && !QueryCpuFeatures().avx2) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
#endif
    ConvertPictures p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        convert(p.source.data(), p.dst.data(), p.width, p.height, kRgbToYuvCoefficients,
                LocateI420Planes);
        benchmark::DoNotOptimize(p.dst.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, p);
}

void ConvertSizes(benchmark::internal::Benchmark* b) {
    b->Args({480, 360})->Args({1920, 1080})->ArgNames({"w", "h"});
}

BENCHMARK_CAPTURE(BM_ConvertRgb24ToI420, Portable, ConvertRgb24ToI420Portable)->Apply(ConvertSizes);
#if VEMORA_X86
// The MMX and SSE2 variants need the processor to have them; every x86-64 does.
// AVX2 is timed only where the processor has it.
BENCHMARK_CAPTURE(BM_ConvertRgb24ToI420, Mmx, ConvertRgb24ToI420Mmx)->Apply(ConvertSizes);
BENCHMARK_CAPTURE(BM_ConvertRgb24ToI420, Sse2, ConvertRgb24ToI420Sse2)->Apply(ConvertSizes);
BENCHMARK_CAPTURE(BM_ConvertRgb24ToI420, Avx2, ConvertRgb24ToI420Avx2)->Apply(ConvertSizes);
#endif
BENCHMARK_CAPTURE(BM_ConvertRgb24ToI420, Dispatch, ConvertRgb24ToI420)->Apply(ConvertSizes);

#if VEMORA_BENCH_LIBYUV
using LibyuvConvert = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int,
                              int);

void BM_LibyuvRgb24(benchmark::State& state, LibyuvConvert convert) {
    ConvertPictures p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    LocateI420Planes(p.dst.data(), &y, &u, &v, p.width, p.height);
    const int sourceStride = static_cast<int>(Rgb24RowStride(p.width));
    for (auto _ : state) {
        convert(p.source.data(), sourceStride, y, p.width, u, p.width / 2, v, p.width / 2, p.width,
                p.height);
        benchmark::DoNotOptimize(p.dst.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, p);
}

BENCHMARK_CAPTURE(BM_LibyuvRgb24, RGB24ToI420, libyuv::RGB24ToI420)->Apply(ConvertSizes);
BENCHMARK_CAPTURE(BM_LibyuvRgb24, RGB24ToJ420, libyuv::RGB24ToJ420)->Apply(ConvertSizes);
#else
void BM_LibyuvRgb24(benchmark::State& state) {
    state.SkipWithError("built without libyuv (run bench/setup, then configure again)");
    for (auto _ : state) {
    }
}
BENCHMARK(BM_LibyuvRgb24);
#endif

}  // namespace
}  // namespace vemora
