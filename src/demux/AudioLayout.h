// Channel layouts as the audio path sees them: a channel mask and a count.
// FFmpeg 5.1 describes layouts with AVChannelLayout; the engine keeps the
// mask of a native layout and makes AVChannelLayout values from it when it
// builds a resampler. Pure functions; any thread.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstdint>

namespace vemora {

// FFmpeg's default mask for this many channels; 0 when it has none.
uint64_t DefaultChannelMask(int channels);

// The mask of a decoded layout: its own when it is a native layout with a
// mask, else the default for its channel count.
uint64_t DecodedChannelMask(const AVChannelLayout& layout);

// The output mask for a decoder's layout: the decoded mask without the
// stereo-downmix channels. Should that leave a mask that no longer counts the
// decoder's channels, the default mask for the count is used instead.
uint64_t OutputChannelMask(const AVChannelLayout& layout);

// Fills `layout` for a mask and a channel count: from the mask when it counts
// `channels`, else FFmpeg's default for the count. The caller uninits it.
void MakeChannelLayout(uint64_t mask, int channels, AVChannelLayout* layout);

}  // namespace vemora
