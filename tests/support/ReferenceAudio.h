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
