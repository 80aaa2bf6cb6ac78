// The oracle of the end-to-end tests: every video frame of a clip as FFmpeg
// itself decodes it, packed as the engine packs a picture (Y, then U and V of
// (w/2) x (h/2), no padding), with its CRC-32 and its time in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemora::test {

struct ReferenceFrame {
    uint32_t crc = 0;
    double pts = 0.0;  // seconds; best-effort timestamp
    int width = 0;
    int height = 0;
    std::vector<uint8_t> picture;  // the packed picture, when asked for
};

// Empty when the clip cannot be decoded. keepPictures keeps each packed
// picture as well.
std::vector<ReferenceFrame> DecodeReferenceFrames(const std::string& path,
                                                  bool keepPictures = false);

// The index of the frame on screen at time t (seconds of the file's clock):
// the last one whose time is at or before t, or the first one when t lies
// before it; -1 without frames. Frames in display order, as decoded.
int FrameShownAt(const std::vector<ReferenceFrame>& frames, double t);

// A clip's first audio stream as FFmpeg decodes it from the start, converted
// to interleaved signed 16-bit PCM in the stream's own rate and channel
// count (stereo and mono clips only: the engine hands those over unchanged),
// with the time of every decoded frame.
struct TimedReferenceAudio {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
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
TimedReferenceAudio DecodeTimedReferenceAudio(const std::string& path);

// The display window of one subtitle packet of a clip's own subtitle track,
// in seconds of stream time.
struct ReferenceSubtitle {
    double start = 0.0;
    double end = 0.0;
};

// The packets of the clip's first subtitle stream, in file order; empty
// without one.
std::vector<ReferenceSubtitle> SubtitlePackets(const std::string& path);

// The container's start time in seconds (0 when it has none).
double ContainerStartSeconds(const std::string& path);

// Index of the frame with this CRC, or -1.
int FindFrame(const std::vector<ReferenceFrame>& frames, uint32_t crc);

}  // namespace vemora::test
