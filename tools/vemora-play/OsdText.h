// Text of the on-screen display, laid out and drawn with Pango and Cairo:
// white, bold, with a dark outline so it reads on any picture. Plain
// functions without state of their own; each call makes its own Cairo
// surface, so any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vplay {

// A drawn text: width x height pixels, each a native-endian 32-bit ARGB
// value (SDL's ARGB8888) with straight, not premultiplied, alpha; rows
// width * 4 bytes apart.
struct TextImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Draws one line of UTF-8 text with a font whose cell is pixelHeight pixels
// high. An empty text, or a size Pango cannot draw, gives an empty image.
TextImage DrawOsdText(const std::string& utf8, int pixelHeight);

}  // namespace vplay
