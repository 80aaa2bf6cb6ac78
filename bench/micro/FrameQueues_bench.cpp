// The instance's queues, as the clock thread and the host's audio thread use
// them: PopVideoFrame of a 1920x1080 picture into the presentation buffer,
// plain and through the letterbox canvas (a 1920x800 picture padded to
// 1920x1080), from a pool buffer and from a referenced decoder frame (the
// way every decoded picture goes: packed from the frame's strided planes, the
// one copy of a picture), PushVideoFrame (the copy into a pool buffer, which
// only the scaler's pictures take) beside it, and TakeAudioBlock cutting
// 20 ms blocks out of AAC-sized records.
//
// Each benchmark owns its FrameQueues (and so its three locks), uncontended. The
// other side of each queue (the push before a pop, the pushes before a run of
// takes) runs with the timer paused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "present/FrameQueues.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vemora {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kScopeHeight = 800;  // 2.40:1, padded to 16:9

// A 48 kHz stereo AAC frame decoded to 16-bit PCM: 1024 samples per channel.
constexpr int32_t kSampleRate = 48000;
constexpr int32_t kChannels = 2;
constexpr uint32_t kAacRecordBytes = 1024 * kChannels * 2;
constexpr uint32_t kBlockBytes = (kSampleRate / AudioBlockQueue::kBlocksPerSecond) * kChannels * 2;
// 150 records of 4096 bytes are exactly 160 blocks of 3840: each run of
// takes empties the queue, and most takes cut a record in two.
constexpr int kRecordsPerRun = 150;
constexpr int kBlocksPerRun = kRecordsPerRun * kAacRecordBytes / kBlockBytes;
static_assert(kRecordsPerRun * kAacRecordBytes == kBlocksPerRun * kBlockBytes);

uint32_t I420Size(int32_t w, int32_t h) {
    return static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 3 / 2;
}

// The presentation buffer the clock thread owns for a canvas of w x h: the
// size CVideoModel::ResizeBuffer gives it.
uint32_t PresentationBufferSize(int32_t w, int32_t h) {
    return static_cast<uint32_t>(((static_cast<int64_t>(w) + 1) * (h + 1) * 3) / 2);
}

// A decoded picture with some structure, so no copy can be skipped.
std::vector<uint8_t> MakePicture(int32_t w, int32_t h) {
    std::vector<uint8_t> picture(I420Size(w, h));
    uint32_t x = 1;
    for (uint8_t& b : picture) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return picture;
}

struct Queues {
    FrameQueues queues;
};

// One picture of w x h (decoded height) through the queue per iteration; the
// canvas is configured as Open configures it, so a 1920x800 picture is
// letterboxed and a 1920x1080 one is not.
void BM_PopVideoFrame(benchmark::State& state, int32_t pictureHeight) {
    Queues q;
    const int32_t padded = q.queues.video.ConfigureCanvas(kWidth, pictureHeight);
    const std::vector<uint8_t> picture = MakePicture(kWidth, pictureHeight);
    std::vector<uint8_t> dest(PresentationBufferSize(kWidth, padded));
    uint32_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        q.queues.video.PushCopy(picture.data(), static_cast<uint32_t>(picture.size()), kWidth,
                                pictureHeight, 0.0);
        state.ResumeTiming();
        int32_t w = 0, h = 0;
        double pts = 0.0;
        written = q.queues.video.Pop(dest.data(), static_cast<uint32_t>(dest.size()), &w, &h, &pts);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    if (written != I420Size(kWidth, padded)) {
        state.SkipWithError("the picture did not come out at the canvas size");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
    state.SetLabel(std::to_string(kWidth) + "x" + std::to_string(pictureHeight) + " to " +
                   std::to_string(kWidth) + "x" + std::to_string(padded));
}
BENCHMARK_CAPTURE(BM_PopVideoFrame, Plain, kHeight)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PopVideoFrame, Letterboxed, kScopeHeight)->Unit(benchmark::kMicrosecond);

// The same from a reference to a frame laid out as a decoder lays it out
// (aligned, padded rows), packed into the presentation buffer.
void BM_PopVideoFrameReferenced(benchmark::State& state, int32_t pictureHeight) {
    Queues q;
    const int32_t padded = q.queues.video.ConfigureCanvas(kWidth, pictureHeight);
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        state.SkipWithError("no frame");
        return;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = pictureHeight;
    if (av_frame_get_buffer(frame, 64) < 0) {
        av_frame_free(&frame);
        state.SkipWithError("no frame");
        return;
    }
    const std::vector<uint8_t> noise = MakePicture(kWidth, pictureHeight);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? pictureHeight : pictureHeight / 2;
        for (int row = 0; row < rows; ++row) {
            std::memcpy(frame->data[plane] + row * frame->linesize[plane],
                        noise.data() + row * (plane == 0 ? kWidth : kWidth / 2),
                        plane == 0 ? kWidth : kWidth / 2);
        }
    }
    std::vector<uint8_t> dest(PresentationBufferSize(kWidth, padded));
    uint32_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        q.queues.video.PushReference(frame, I420Size(kWidth, pictureHeight), kWidth, pictureHeight,
                                     0.0);
        state.ResumeTiming();
        int32_t w = 0, h = 0;
        double pts = 0.0;
        written = q.queues.video.Pop(dest.data(), static_cast<uint32_t>(dest.size()), &w, &h, &pts);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    av_frame_free(&frame);
    if (written != I420Size(kWidth, padded)) {
        state.SkipWithError("the picture did not come out at the canvas size");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
}
BENCHMARK_CAPTURE(BM_PopVideoFrameReferenced, Plain, kHeight)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PopVideoFrameReferenced, Letterboxed, kScopeHeight)
    ->Unit(benchmark::kMicrosecond);

// The Demuxer's side of the same queue: the copy into a recycled pool buffer.
void BM_PushVideoFrame(benchmark::State& state) {
    Queues q;
    q.queues.video.ConfigureCanvas(kWidth, kHeight);
    const std::vector<uint8_t> picture = MakePicture(kWidth, kHeight);
    std::vector<uint8_t> dest(PresentationBufferSize(kWidth, kHeight));
    for (auto _ : state) {
        q.queues.video.PushCopy(picture.data(), static_cast<uint32_t>(picture.size()), kWidth,
                                kHeight, 0.0);
        state.PauseTiming();
        int32_t w = 0, h = 0;
        double pts = 0.0;
        q.queues.video.Pop(dest.data(), static_cast<uint32_t>(dest.size()), &w, &h, &pts);
        state.ResumeTiming();
    }
    if (q.queues.video.Pool().InUseCountForTesting() + q.queues.video.Pool().FreeCount() != 1) {
        state.SkipWithError("the pool did not recycle its buffer");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * picture.size());
}
BENCHMARK(BM_PushVideoFrame)->Unit(benchmark::kMicrosecond);

// 20 ms blocks as the host's audio thread takes them; items are blocks.
void BM_TakeAudioBlock(benchmark::State& state) {
    Queues q;
    std::vector<uint8_t> record(kAacRecordBytes);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> dest(kBlockBytes * 2);  // a host's buffer, larger than a block
    int64_t taken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kRecordsPerRun; ++i) {
            q.queues.audio.Append(record.data(), kAacRecordBytes, kSampleRate, kChannels,
                                  i * 1024.0 / kSampleRate);
        }
        state.ResumeTiming();
        for (int i = 0; i < kBlocksPerRun; ++i) {
            uint32_t size = 0, rate = 0, channels = 0;
            double pts = 0.0;
            taken += q.queues.audio.TakeBlock(dest.data(), static_cast<uint32_t>(dest.size()),
                                              &size, &rate, &channels, &pts) != 0;
            benchmark::DoNotOptimize(dest.data());
        }
    }
    if (taken != static_cast<int64_t>(state.iterations()) * kBlocksPerRun ||
        q.queues.audio.QueuedBytes() != 0) {
        state.SkipWithError("a take came back empty");
    }
    state.SetItemsProcessed(taken);
    state.SetBytesProcessed(taken * kBlockBytes);
}
BENCHMARK(BM_TakeAudioBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vemora
