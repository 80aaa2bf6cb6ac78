// Writes a small Blu-ray subtitle stream (HDMV PGS, the .sup layout) for the
// test clips; FFmpeg can decode PGS but has no encoder for it.
//
//   make-pgs OUTPUT.sup WIDTH HEIGHT
//
// The stream's canvas is WIDTH x HEIGHT. It holds two pictures, each shown
// until a display set without objects clears it:
//   0.42 s  a box near the bottom, centred: W * 5/16 x H / 8 at
//           ((W - w) / 2, H * 13/16)                      cleared at 1.02 s
//   1.42 s  a box near the top-left: W / 4 x H / 12 at (W / 8, H / 24)
//                                                         cleared at 1.82 s
// (times between the pictures of a 25 fps clip).
// Each box is opaque white inside a two-pixel opaque black frame, with a
// half-transparent yellow block in its middle (the middle third of its width
// and height). Palette entries: 0 transparent, 1 white, 2 black, 3 yellow at
// alpha 128, in the stream's Y, Cr, Cb form (BT.601 studio range).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTicksPerSecond = 90000;

enum Segment : uint8_t {
    kPalette = 0x14,
    kObject = 0x15,
    kComposition = 0x16,
    kWindow = 0x17,
    kEnd = 0x80,
};

void Put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put24(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    Put16(out, v & 0xFFFF);
}

void Put32(Bytes& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// One segment: "PG", presentation and decoding time, type, size, payload.
void WriteSegment(Bytes& out, double seconds, Segment type, const Bytes& payload) {
    out.push_back('P');
    out.push_back('G');
    Put32(out, static_cast<uint32_t>(seconds * kTicksPerSecond + 0.5));
    Put32(out, 0);
    out.push_back(type);
    Put16(out, static_cast<unsigned>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

struct Box {
    unsigned x, y, w, h;
};

// The run-length code of one picture: runs of one palette index per line,
// each line closed by 00 00.
Bytes EncodeRuns(const std::vector<uint8_t>& pixels, unsigned w, unsigned h) {
    Bytes out;
    for (unsigned y = 0; y < h; ++y) {
        unsigned x = 0;
        while (x < w) {
            const uint8_t colour = pixels[y * w + x];
            unsigned run = 1;
            while (x + run < w && pixels[y * w + x + run] == colour && run < 0x3FFF) {
                ++run;
            }
            if (colour != 0 && run < 3) {
                out.insert(out.end(), run, colour);
            } else {
                out.push_back(0);
                const uint8_t colourFlag = colour != 0 ? 0x80 : 0;
                if (run < 64) {
                    out.push_back(static_cast<uint8_t>(colourFlag | run));
                } else {
                    out.push_back(static_cast<uint8_t>(colourFlag | 0x40 | (run >> 8)));
                    out.push_back(static_cast<uint8_t>(run & 0xFF));
                }
                if (colour != 0) {
                    out.push_back(colour);
                }
            }
            x += run;
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> BoxPixels(const Box& box) {
    constexpr unsigned kFrame = 2;
    std::vector<uint8_t> pixels(box.w * box.h, 1);
    for (unsigned y = 0; y < box.h; ++y) {
        for (unsigned x = 0; x < box.w; ++x) {
            const bool frame =
                x < kFrame || y < kFrame || x >= box.w - kFrame || y >= box.h - kFrame;
            const bool middle =
                x >= box.w / 3 && x < box.w * 2 / 3 && y >= box.h / 3 && y < box.h * 2 / 3;
            pixels[y * box.w + x] = frame ? 2 : (middle ? 3 : 1);
        }
    }
    return pixels;
}

void Composition(Bytes& out, double t, unsigned width, unsigned height, unsigned number,
                 const Box* box) {
    Bytes pcs;
    Put16(pcs, width);
    Put16(pcs, height);
    pcs.push_back(0x10);  // frame rate code
    Put16(pcs, number);
    pcs.push_back(box != nullptr ? 0x80 : 0x00);  // an epoch start, or a plain update
    pcs.push_back(0x00);                          // no palette-only update
    pcs.push_back(0x00);                          // palette 0
    pcs.push_back(box != nullptr ? 1 : 0);        // objects
    if (box != nullptr) {
        Put16(pcs, 0);     // object 0
        pcs.push_back(0);  // window 0
        pcs.push_back(0);  // not cropped, not forced
        Put16(pcs, box->x);
        Put16(pcs, box->y);
    }
    WriteSegment(out, t, kComposition, pcs);
}

void Window(Bytes& out, double t, const Box& box) {
    Bytes wds;
    wds.push_back(1);
    wds.push_back(0);
    Put16(wds, box.x);
    Put16(wds, box.y);
    Put16(wds, box.w);
    Put16(wds, box.h);
    WriteSegment(out, t, kWindow, wds);
}

void ShowBox(Bytes& out, double t, unsigned width, unsigned height, unsigned number,
             const Box& box) {
    Composition(out, t, width, height, number, &box);
    Window(out, t, box);
    // Index, Y, Cr, Cb, alpha.
    const uint8_t palette[][5] = {{0, 16, 128, 128, 0},
                                  {1, 235, 128, 128, 255},
                                  {2, 16, 128, 128, 255},
                                  {3, 210, 146, 16, 128}};
    Bytes pds = {0, 0};  // palette 0, version 0
    for (const auto& entry : palette) {
        pds.insert(pds.end(), entry, entry + 5);
    }
    WriteSegment(out, t, kPalette, pds);
    const Bytes runs = EncodeRuns(BoxPixels(box), box.w, box.h);
    Bytes ods;
    Put16(ods, 0);        // object 0
    ods.push_back(0);     // version
    ods.push_back(0xC0);  // first and last piece of the object
    Put24(ods, static_cast<unsigned>(runs.size()) + 4);
    Put16(ods, box.w);
    Put16(ods, box.h);
    ods.insert(ods.end(), runs.begin(), runs.end());
    WriteSegment(out, t, kObject, ods);
    WriteSegment(out, t, kEnd, {});
}

void Clear(Bytes& out, double t, unsigned width, unsigned height, unsigned number,
           const Box& window) {
    Composition(out, t, width, height, number, nullptr);
    Window(out, t, window);
    WriteSegment(out, t, kEnd, {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-pgs OUTPUT.sup WIDTH HEIGHT\n");
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned height = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    if (width < 32 || height < 32 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "make-pgs: the canvas must be 32x32 to 4096x4096\n");
        return 2;
    }
    const unsigned bottomW = width * 5 / 16;
    const Box bottom = {(width - bottomW) / 2, height * 13 / 16, bottomW, height / 8};
    const Box top = {width / 8, height / 24, width / 4, height / 12};

    Bytes out;
    ShowBox(out, 0.42, width, height, 0, bottom);
    Clear(out, 1.02, width, height, 1, bottom);
    ShowBox(out, 1.42, width, height, 2, top);
    Clear(out, 1.82, width, height, 3, top);

    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
        std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
