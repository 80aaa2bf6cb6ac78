#include "present/StyledSubtitles.h"

extern "C" {
#include <ass/ass.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

#include "present/I420Layout.h"
#include "present/SubtitleBitmap.h"

namespace vemora {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr int kOpaque = 255;
// Pictures this tall or taller take BT.709 colours when the script names no
// matrix; smaller ones BT.601.
constexpr int32_t kFirstHighDefinitionHeight = 720;
// libass's caches: glyphs and rendered bitmaps (MiB), enough for a busy
// styled scene at 1080p without growing without bound.
constexpr int kGlyphCacheEntries = 4096;
constexpr int kBitmapCacheMiB = 64;
// The family asked for when a style names a font the system lacks.
constexpr const char* kDefaultFamily = "sans-serif";

struct YuvColour {
    int y, u, v, opacity;
};

// An RGBA colour of libass (alpha 0 opaque) as limited-range YUV, by the
// conversion the engine's other subtitle colours take.
YuvColour ToYuv(uint32_t rgba, bool bt709) {
    const uint32_t yuv = RgbaToOverlayYuva(
        rgba >> 8, bt709 ? SubtitleColourMatrix::Bt709 : SubtitleColourMatrix::Bt601);
    return YuvColour{static_cast<int>((yuv >> 16) & 0xFF), static_cast<int>((yuv >> 8) & 0xFF),
                     static_cast<int>(yuv & 0xFF), kOpaque - static_cast<int>(rgba & 0xFF)};
}

inline uint8_t Mix(int old, int value, int alpha) {
    return static_cast<uint8_t>(old +
                                ((value - old) * alpha + (value > old ? 127 : -127)) / kOpaque);
}

// One libass image blended into the picture's active area, which starts
// `top` rows down a picture of width x padded: luma per pixel, chroma per
// 2x2 block with the block's mean coverage. The rows are walked directly
// (bitmap row pointers, a coverage table per image): this runs for every
// image of every picture on the clock thread.
void BlendImage(const ASS_Image& image, uint8_t* picture, int32_t width, int32_t padded,
                int32_t top, bool bt709) {
    const YuvColour colour = ToYuv(image.color, bt709);
    if (colour.opacity == 0 || image.w <= 0 || image.h <= 0) {
        return;
    }
    const int x0 = std::max(image.dst_x, 0);
    const int y0 = std::max(image.dst_y + top, 0);
    const int x1 = std::min(image.dst_x + image.w, width);
    const int y1 = std::min(image.dst_y + top + image.h, padded);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    // The coverage of a bitmap value at the image's opacity.
    uint8_t coverageOf[256];
    for (int value = 0; value < 256; ++value) {
        coverageOf[value] = static_cast<uint8_t>((value * colour.opacity + 127) / kOpaque);
    }
    // The bitmap's values for picture row y from column x0 on (index 0 is
    // column x0); null outside the rows the image covers.
    auto bitmapRow = [&](int y) -> const uint8_t* {
        if (y < y0 || y >= y1) {
            return nullptr;
        }
        return image.bitmap + static_cast<size_t>(y - top - image.dst_y) * image.stride +
               (x0 - image.dst_x);
    };
    const int columns = x1 - x0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* source = bitmapRow(y);
        uint8_t* row = picture + static_cast<size_t>(y) * width + x0;
        for (int i = 0; i < columns; ++i) {
            const int alpha = coverageOf[source[i]];
            if (alpha != 0) {
                row[i] = Mix(row[i], colour.y, alpha);
            }
        }
    }
    const I420Layout layout = I420LayoutOf(width, padded);
    const int chromaWidth = width / 2;
    const int chromaHeight = padded / 2;
    uint8_t* uPlane = picture + layout.uOffset;
    uint8_t* vPlane = picture + layout.vOffset;
    // The coverage at picture column x of a bitmap row (0 outside the image).
    auto coverage = [&](const uint8_t* source, int x) -> int {
        return source != nullptr && x >= x0 && x < x1 ? coverageOf[source[x - x0]] : 0;
    };
    const int lastCx = std::min((x1 - 1) / 2, chromaWidth - 1);
    for (int cy = y0 / 2; cy <= (y1 - 1) / 2 && cy < chromaHeight; ++cy) {
        const uint8_t* upper = bitmapRow(2 * cy);
        const uint8_t* lower = bitmapRow(2 * cy + 1);
        uint8_t* uRow = uPlane + static_cast<size_t>(cy) * chromaWidth;
        uint8_t* vRow = vPlane + static_cast<size_t>(cy) * chromaWidth;
        for (int cx = x0 / 2; cx <= lastCx; ++cx) {
            const int x = 2 * cx;
            const int sum = coverage(upper, x) + coverage(upper, x + 1) + coverage(lower, x) +
                            coverage(lower, x + 1);
            if (sum == 0) {
                continue;
            }
            uRow[cx] = Mix(uRow[cx], colour.u, sum / 4);
            vRow[cx] = Mix(vRow[cx], colour.v, sum / 4);
        }
    }
}

bool UsesBt709(const ASS_Track& track, int32_t height) {
    switch (track.YCbCrMatrix) {
        case YCBCR_BT709_TV:
        case YCBCR_BT709_PC:
            return true;
        case YCBCR_BT601_TV:
        case YCBCR_BT601_PC:
            return false;
        default:
            return height >= kFirstHighDefinitionHeight;
    }
}

// libass's own messages are for its developers; the engine logs what the
// viewer would miss itself.
void DropMessage(int, const char*, va_list, void*) {}

}  // namespace

StyledSubtitles::StyledSubtitles() = default;

StyledSubtitles::~StyledSubtitles() {
    FreeTrack();
    if (renderer_ != nullptr) {
        ass_renderer_done(renderer_);
    }
    if (library_ != nullptr) {
        ass_library_done(library_);
    }
}

void StyledSubtitles::SetPicture(int32_t width, int32_t height, int32_t padded, int32_t top) {
    std::lock_guard<std::mutex> lock(lock_);
    width_ = width;
    height_ = height;
    padded_ = padded;
    top_ = top;
    if (renderer_ != nullptr && width > 0 && height > 0) {
        ass_set_frame_size(renderer_, width, height);
        ass_set_storage_size(renderer_, width, height);
    }
}

bool StyledSubtitles::EnsureRenderer() {
    if (library_ == nullptr) {
        library_ = ass_library_init();
        if (library_ == nullptr) {
            return false;
        }
        ass_set_message_cb(library_, &DropMessage, nullptr);
        ass_set_extract_fonts(library_, 0);
    }
    if (renderer_ == nullptr) {
        renderer_ = ass_renderer_init(library_);
        if (renderer_ == nullptr) {
            return false;
        }
        ass_set_cache_limits(renderer_, kGlyphCacheEntries, kBitmapCacheMiB);
        if (width_ > 0 && height_ > 0) {
            ass_set_frame_size(renderer_, width_, height_);
            ass_set_storage_size(renderer_, width_, height_);
        }
    }
    return true;
}

void StyledSubtitles::LoadFonts(const std::vector<Font>& fonts) {
    bool added = false;
    for (const Font& font : fonts) {
        if (font.data.empty() ||
            font.data.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
            std::find(fontNames_.begin(), fontNames_.end(), font.name) != fontNames_.end()) {
            continue;
        }
        ass_add_font(library_, font.name.c_str(), reinterpret_cast<const char*>(font.data.data()),
                     static_cast<int>(font.data.size()));
        fontNames_.push_back(font.name);
        added = true;
    }
    // The system's fonts through fontconfig, and the memory fonts added so
    // far; done again when new memory fonts arrive.
    if (!fontsSet_ || added) {
        ass_set_fonts(renderer_, nullptr, kDefaultFamily, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
        fontsSet_ = true;
    }
}

void StyledSubtitles::FreeTrack() {
    if (track_ != nullptr) {
        ass_free_track(track_);
        track_ = nullptr;
    }
    source_ = kNoSource;
}

bool StyledSubtitles::LoadScript(std::string_view script, double offsetSec) {
    std::lock_guard<std::mutex> lock(lock_);
    FreeTrack();
    if (!EnsureRenderer() || script.empty() ||
        script.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    LoadFonts({});
    // libass reads the buffer as given (it is UTF-8 already: no code page).
    std::string copy(script);
    track_ = ass_read_memory(library_, copy.data(), copy.size(), nullptr);
    if (track_ == nullptr) {
        return false;
    }
    source_ = kScriptSource;
    offsetSec_ = std::isfinite(offsetSec) && offsetSec > 0.0 ? offsetSec : 0.0;
    return true;
}

void StyledSubtitles::BeginTrack(int32_t source, std::string_view header,
                                 const std::vector<Font>& fonts) {
    std::lock_guard<std::mutex> lock(lock_);
    if (source == source_ || source < kFirstStreamSource) {
        return;
    }
    FreeTrack();
    if (!EnsureRenderer()) {
        return;
    }
    LoadFonts(fonts);
    track_ = ass_new_track(library_);
    if (track_ == nullptr) {
        return;
    }
    if (!header.empty() && header.size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
        std::string copy(header);
        ass_process_codec_private(track_, copy.data(), static_cast<int>(copy.size()));
    }
    source_ = source;
    offsetSec_ = 0.0;
}

void StyledSubtitles::AddEvent(int32_t source, std::string_view event, int64_t startMs,
                               int64_t durationMs) {
    std::lock_guard<std::mutex> lock(lock_);
    if (track_ == nullptr || source != source_ || event.empty() ||
        event.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return;
    }
    std::string copy(event);
    ass_process_chunk(track_, copy.data(), static_cast<int>(copy.size()), startMs,
                      std::max<int64_t>(durationMs, 0));
}

void StyledSubtitles::Reset() {
    std::lock_guard<std::mutex> lock(lock_);
    FreeTrack();
}

int32_t StyledSubtitles::Source() const {
    std::lock_guard<std::mutex> lock(lock_);
    return source_;
}

bool StyledSubtitles::Draw(uint8_t* picture, int32_t width, int32_t padded, double t) {
    std::lock_guard<std::mutex> lock(lock_);
    if (track_ == nullptr || renderer_ == nullptr || picture == nullptr || width != width_ ||
        padded != padded_ || width_ <= 0 || height_ <= 0 || !std::isfinite(t)) {
        return false;
    }
    const auto now = static_cast<long long>(std::llround((t - offsetSec_) * kMsPerSecond));
    int changed = 0;
    const ASS_Image* images = ass_render_frame(renderer_, track_, now, &changed);
    const bool bt709 = UsesBt709(*track_, height_);
    bool drawn = false;
    for (const ASS_Image* image = images; image != nullptr; image = image->next) {
        BlendImage(*image, picture, width_, padded_, top_, bt709);
        drawn = true;
    }
    return drawn;
}

}  // namespace vemora
