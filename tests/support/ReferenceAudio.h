// Oracles for the commands' tests: FFmpeg's own decode of one audio track of
// a clip, as the engine hands audio to a host (interleaved signed 16-bit PCM
// at the stream's own rate and channel count), and what the ffprobe tool says
// about a clip.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vemora::test {

struct ReferenceAudio {
    int sampleRate = 0;
    int channels = 0;
    double startSeconds = 0.0;     // time of the first sample
    std::vector<int16_t> samples;  // interleaved
    // Every decoded frame with its time (a frame without one follows the
    // frame before it).
    struct Frame {
        double pts = 0.0;  // seconds
        size_t first = 0;  // index of its first sample frame in samples
        size_t count = 0;  // sample frames
    };
    std::vector<Frame> frames;

    // Index (in sample frames) of the sample at time t: in the first decoded
    // frame that ends after t, by that frame's own time (its first sample
    // when t lies before it). -1 when no frame ends after t. *tie (may be
    // null) is set when t lies half way between two samples, where either
    // is the sample at t.
    long long SampleAt(double t, bool* tie = nullptr) const;
};

// The audioTrack-th audio stream of the clip (0 = the first), every frame the
// decoder gives, converted with FFmpeg's resampler to S16 at the decoder's
// rate and channels. Empty samples when the clip cannot be decoded.
ReferenceAudio DecodeReferenceAudio(const std::string& path, int audioTrack = 0);

// Where needle (count interleaved samples) lies in haystack with every sample
// within tolerance, searched from sample frame `from` to `to` (frame steps of
// channels samples): the index of its first sample, or -1.
long FindSamples(const std::vector<int16_t>& haystack, const int16_t* needle, size_t count,
                 int channels, long fromFrame, long toFrame, int tolerance);

// The key=value lines ffprobe prints for "ffprobe -v error ARGS PATH" in its
// flat default form (side data keys included; a repeated key keeps its first
// value). Empty when ffprobe cannot be run.
std::map<std::string, std::string> Ffprobe(const std::string& args, const std::string& path);

}  // namespace vemora::test
