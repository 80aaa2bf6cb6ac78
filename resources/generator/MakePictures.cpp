// Draws the engine's two built-in pictures and writes them as 24-bit bottom-up BMP files:
//   111-music-note.bmp  480 x 360, a white double eighth note on a dark slate-blue to grey
//                       diagonal gradient with a fine texture
//   113-black.bmp       640 x 480, black
//
// Usage: vemora-make-pictures <output folder>
//
// Everything is integer arithmetic, so the output is the same byte for byte on every
// machine; a test checks that the committed files are what this program draws.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Colour {
    int r, g, b;
};

// A picture with 8-bit channels, top row first.
struct Canvas {
    int width;
    int height;
    std::vector<Colour> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * h, Colour{0, 0, 0}) {}
    Colour& At(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// ---- The music-note picture ----

constexpr int kNoteWidth = 480;
constexpr int kNoteHeight = 360;

// Corner colours of the gradient, and the average the whole picture is tuned to.
constexpr Colour kTopLeft = {41, 49, 62};
constexpr Colour kTopRight = {74, 74, 86};
constexpr Colour kBottomLeft = {37, 43, 59};
constexpr Colour kBottomRight = {61, 67, 83};
constexpr Colour kAverage = {73, 79, 94};

// The note's box: columns 214..265, rows 152..207 (52 x 56 pixels).
constexpr int kNoteLeft = 214;
constexpr int kNoteTop = 152;
constexpr int kNoteBoxWidth = 52;
constexpr int kNoteBoxHeight = 56;

// Geometry of the note is in eighths of a pixel, relative to the box's top left corner.
// Every pixel is sampled at 4 x 4 points, at eighths 1, 3, 5, 7 of it.
constexpr int kSub = 8;
constexpr int kSamplesPerAxis = 4;
constexpr int kSamples = kSamplesPerAxis * kSamplesPerAxis;

// Two note heads: ellipses with semi-axes 10 and 7 pixels, tilted 20 degrees up to the
// right (cos and sin of 20 degrees in Q12).
constexpr int64_t kHeadMajor = 10 * kSub;
constexpr int64_t kHeadMinor = 7 * kSub;
constexpr int64_t kCos20 = 3849;
constexpr int64_t kSin20 = 1401;
constexpr int64_t kQ12 = 4096;
struct Point {
    int x, y;
};
constexpr Point kLeftHead = {78, 386};    // (9.75, 48.25) pixels
constexpr Point kRightHead = {334, 338};  // (41.75, 42.25) pixels

// Stems on the right side of each head, up to the beam.
struct Box {
    int left, right, top, bottom;  // inclusive, in eighths
};
constexpr Box kLeftStem = {124, 154, 48, 386};
constexpr Box kRightStem = {380, 410, 0, 338};

// The beam: from the left stem to the right stem, its top edge rising 6 pixels to the
// right, 9 pixels thick.
constexpr int kBeamLeft = 124;
constexpr int kBeamRight = 410;
constexpr int kBeamRise = 48;
constexpr int kBeamThickness = 72;

bool InHead(Point head, int x, int y) {
    int64_t dx = x - head.x, dy = y - head.y;
    // Coordinates along the major and the minor axis, back in eighths.
    int64_t along = (dx * kCos20 - dy * kSin20) / kQ12;
    int64_t across = (dx * kSin20 + dy * kCos20) / kQ12;
    return along * along * kHeadMinor * kHeadMinor + across * across * kHeadMajor * kHeadMajor <=
           kHeadMajor * kHeadMajor * kHeadMinor * kHeadMinor;
}

bool InBox(const Box& box, int x, int y) {
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

bool InBeam(int x, int y) {
    if (x < kBeamLeft || x > kBeamRight) {
        return false;
    }
    // Top edge: kBeamRise at the left end, 0 at the right end.
    int64_t span = kBeamRight - kBeamLeft;
    int64_t topTimesSpan = int64_t(kBeamRight - x) * kBeamRise;
    return int64_t(y) * span >= topTimesSpan && int64_t(y - kBeamThickness) * span <= topTimesSpan;
}

bool InNote(int x, int y) {
    return InHead(kLeftHead, x, y) || InHead(kRightHead, x, y) || InBox(kLeftStem, x, y) ||
           InBox(kRightStem, x, y) || InBeam(x, y);
}

// Samples of pixel (x, y) of the whole picture that the note covers, 0..kSamples.
int NoteCoverage(int x, int y) {
    int lx = x - kNoteLeft, ly = y - kNoteTop;
    if (lx < 0 || ly < 0 || lx >= kNoteBoxWidth || ly >= kNoteBoxHeight) {
        return 0;
    }
    int covered = 0;
    for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
        for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
            covered += InNote(lx * kSub + 2 * sx + 1, ly * kSub + 2 * sy + 1) ? 1 : 0;
        }
    }
    return covered;
}

// Channel values are kept in Q8 (1/256 of a level) until the end.
constexpr int64_t kQ8 = 256;
constexpr int64_t kWhiteQ8 = 255 * kQ8;

int Channel(const Colour& c, int i) {
    return i == 0 ? c.r : (i == 1 ? c.g : c.b);
}

// Bilinear blend of the four corner colours: a diagonal gradient from the dark bottom
// left to the grey top right.
int64_t GradientQ8(int x, int y, int channel) {
    int64_t w1 = kNoteWidth - 1, h1 = kNoteHeight - 1;
    int64_t sum = Channel(kTopLeft, channel) * (w1 - x) * (h1 - y) +
                  Channel(kTopRight, channel) * x * (h1 - y) +
                  Channel(kBottomLeft, channel) * (w1 - x) * y +
                  Channel(kBottomRight, channel) * x * y;
    int64_t den = w1 * h1;
    return (sum * kQ8 + den / 2) / den;
}

// A soft light in the middle, 1 (Q16) at the centre and 0 at the corners:
// 1 - d^2 / R^2 with R the distance from the centre to a corner.
constexpr int64_t kQ16 = 65536;
int64_t GlowQ16(int x, int y) {
    int64_t dx = 2 * x - (kNoteWidth - 1), dy = 2 * y - (kNoteHeight - 1);
    int64_t r2 =
        int64_t(kNoteWidth - 1) * (kNoteWidth - 1) + int64_t(kNoteHeight - 1) * (kNoteHeight - 1);
    return kQ16 - (dx * dx + dy * dy) * kQ16 / r2;
}

uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// The fine texture, in Q8 and zero on average: a grain of +-1.5 levels per pixel, and a
// faint weave of diagonal threads every fourth pixel (+1.5 on a thread, -0.5 between).
// The threads' phase keeps them off the four corner pixels.
int64_t TextureQ8(int x, int y) {
    int64_t grain = int64_t(Hash(uint32_t(x), uint32_t(y)) % 769) - 384;
    int64_t weave = ((x + y) % 4 == 1) ? 384 : -128;
    return grain + weave;
}

// The glow's strength per channel is worked out so that the finished picture has the
// described average: the picture is linear in it.
std::array<int64_t, 3> GlowStrengthsQ8() {
    std::array<int64_t, 3> rest = {0, 0, 0};
    int64_t glowSum = 0;
    for (int y = 0; y < kNoteHeight; ++y) {
        for (int x = 0; x < kNoteWidth; ++x) {
            int64_t covered = NoteCoverage(x, y), open = kSamples - covered;
            for (int c = 0; c < 3; ++c) {
                rest[c] += (GradientQ8(x, y, c) + TextureQ8(x, y)) * open + kWhiteQ8 * covered;
            }
            glowSum += GlowQ16(x, y) * open;
        }
    }
    std::array<int64_t, 3> strengths{};
    int64_t pixels = int64_t(kNoteWidth) * kNoteHeight;
    for (int c = 0; c < 3; ++c) {
        int64_t target = Channel(kAverage, c) * kQ8 * kSamples * pixels;
        strengths[c] = ((target - rest[c]) * kQ16 + glowSum / 2) / glowSum;
    }
    return strengths;
}

Canvas DrawMusicNote() {
    Canvas canvas(kNoteWidth, kNoteHeight);
    std::array<int64_t, 3> glow = GlowStrengthsQ8();
    for (int y = 0; y < kNoteHeight; ++y) {
        for (int x = 0; x < kNoteWidth; ++x) {
            int64_t covered = NoteCoverage(x, y), open = kSamples - covered;
            int value[3];
            for (int c = 0; c < 3; ++c) {
                int64_t background =
                    GradientQ8(x, y, c) + glow[c] * GlowQ16(x, y) / kQ16 + TextureQ8(x, y);
                int64_t mixed = background * open + kWhiteQ8 * covered;
                int64_t den = kQ8 * kSamples;
                int64_t level = (mixed + den / 2) / den;
                value[c] = int(level < 0 ? 0 : (level > 255 ? 255 : level));
            }
            canvas.At(x, y) = {value[0], value[1], value[2]};
        }
    }
    return canvas;
}

// ---- BMP output ----

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dpi

// An uncompressed 24-bit bitmap: file header, BITMAPINFOHEADER, then the rows bottom
// first, B G R per pixel, each row padded to a multiple of 4 bytes.
std::vector<uint8_t> EncodeBmp(Canvas& canvas) {
    uint32_t stride = (uint32_t(canvas.width) * 3 + 3) & ~3u;
    uint32_t imageBytes = stride * uint32_t(canvas.height);
    uint32_t offset = kFileHeaderBytes + kInfoHeaderBytes;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageBytes);
    Put32(out, 0);  // reserved
    Put32(out, offset);
    Put32(out, kInfoHeaderBytes);
    Put32(out, uint32_t(canvas.width));
    Put32(out, uint32_t(canvas.height));  // positive: bottom-up
    Put16(out, 1);                        // planes
    Put16(out, 24);                       // bits per pixel
    Put32(out, 0);                        // BI_RGB, uncompressed
    Put32(out, imageBytes);
    Put32(out, kPixelsPerMetre);
    Put32(out, kPixelsPerMetre);
    Put32(out, 0);  // colours used
    Put32(out, 0);  // important colours
    for (int y = canvas.height - 1; y >= 0; --y) {
        size_t rowStart = out.size();
        for (int x = 0; x < canvas.width; ++x) {
            const Colour& c = canvas.At(x, y);
            out.push_back(uint8_t(c.b));
            out.push_back(uint8_t(c.g));
            out.push_back(uint8_t(c.r));
        }
        out.resize(rowStart + stride, 0);
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "vemora-make-pictures: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "vemora-make-pictures: writing %s failed\n", path.c_str());
    }
    return ok;
}

constexpr int kBlackWidth = 640;
constexpr int kBlackHeight = 480;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vemora-make-pictures <output folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    Canvas note = DrawMusicNote();
    Canvas black(kBlackWidth, kBlackHeight);
    bool ok = WriteFile(folder + "/111-music-note.bmp", EncodeBmp(note));
    ok = WriteFile(folder + "/113-black.bmp", EncodeBmp(black)) && ok;
    return ok ? 0 : 1;
}
