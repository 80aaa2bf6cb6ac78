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
