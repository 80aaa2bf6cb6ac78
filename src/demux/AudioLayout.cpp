/*
 * Reduces FFmpeg channel layouts to bit masks and rebuilds layouts from them, trusting a mask only
 * while its set bits match the channel count and otherwise falling back to FFmpeg's default for
 * that count.
 */
#include "demux/AudioLayout.h"

namespace vemora {

namespace {
constexpr uint64_t kStereoDownmixBits = AV_CH_STEREO_LEFT | AV_CH_STEREO_RIGHT;

int CountChannels(uint64_t mask) {
    return __builtin_popcountll(mask);
}
}  // namespace

uint64_t DefaultChannelMask(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    // The mask shares a union with a custom layout's channel map, so it is read only in native
    // order.
    uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

uint64_t DecodedChannelMask(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask != 0 &&
        CountChannels(layout.u.mask) == layout.nb_channels) {
        return layout.u.mask;
    }
    return DefaultChannelMask(layout.nb_channels);
}

uint64_t OutputChannelMask(const AVChannelLayout& layout) {
    uint64_t mask = DecodedChannelMask(layout) & ~kStereoDownmixBits;
    // A two-channel layout of just the downmix pair leaves mask 0, and 0 != 2 selects default
    // stereo.
    if (CountChannels(mask) != layout.nb_channels) {
        mask = DefaultChannelMask(layout.nb_channels);
    }
    return mask;
}

void MakeChannelLayout(uint64_t mask, int channels, AVChannelLayout* layout) {
    // A count without a default layout arrives here as mask 0 and still gets its channel count
    // below.
    if (mask != 0 && CountChannels(mask) == channels &&
        av_channel_layout_from_mask(layout, mask) == 0) {
        return;
    }
    av_channel_layout_default(layout, channels);
}

}  // namespace vemora
