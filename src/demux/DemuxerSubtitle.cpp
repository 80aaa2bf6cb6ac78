// The embedded subtitle path of the decode loop. Runs on the Demuxer's thread.
#include "demux/Demuxer.h"
#include "demux/DemuxerState.h"

namespace vemora {

// Subtitle packets of the chosen stream arrive here while subtitleOpen_ is
// set. They are not decoded yet: the packet is released unread.
void Demuxer::DecodeSubtitle(AVPacket* packet) {
    av_packet_unref(packet);
}

}  // namespace vemora
