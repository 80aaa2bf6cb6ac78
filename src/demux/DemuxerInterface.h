// What the Demuxer's decode thread tells its owner: decoded pictures, audio,
// embedded subtitles, back-pressure and the end of the input. Implemented by
// the instance. Every slot is called on the Demuxer's thread, except OnEvent,
// which the log dispatcher also calls (kinds 2 and 3) on any thread.
#pragma once

#include <cstdint>

#include "base/InstanceRegistry.h"
#include "present/DecodedPicture.h"

namespace vemora {

struct SubtitleOverlay;

// What the Demuxer is about to decode when it asks CanAcceptFrames for room.
enum PacketHint : int32_t {
    PacketHintVideo = 5000,
    PacketHintAudio = 7000,
};

class DemuxerInterface : public EventTarget {
public:
    virtual ~DemuxerInterface() = default;

    // A decoded I420 picture, to be packed (PackDecodedPicture) into size
    // bytes, the full 4:2:0 size of width x height; the planes stay the
    // caller's. Null with size 0 when the picture has no such size: ignore it.
    virtual void OnVideoFrame(const DecodedPicture* picture, uint32_t size, int32_t width,
                              int32_t height, double pts) = 0;
    // A block of interleaved 16-bit PCM; the buffer stays the caller's.
    virtual void OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                              int32_t channels, double pts) = 0;
    // A rendered embedded subtitle; ownership passes to the receiver.
    virtual void OnSubtitle(SubtitleOverlay* item) = 0;
    // The loop ends because it was asked to stop.
    virtual void OnInputClosed() = 0;
    // Room for another frame? hint: a PacketHint, PacketHintVideo before a
    // video packet, PacketHintAudio before an audio packet.
    virtual bool CanAcceptFrames(double pts, int32_t hint) = 0;
    // OnEvent (from EventTarget), kind 5: end of the input once the queues
    // drained. Kinds 2 and 3: a log text (value carries the text pointer) at
    // level 0 or 1, from the log dispatcher. Kind 6: the seek request whose
    // sequence number value carries could not be carried out; reading goes
    // on from where it was, and what follows is numbered with that request.
    // Is audio at this time still wanted (files with video)?
    virtual bool WantsAudio(double pts) = 0;
    // Have the presentation queues drained?
    virtual bool IsDrained() = 0;
};

// OnEvent kinds.
enum DemuxerEventKind : int32_t {
    DemuxerEventLogInfo = 2,
    DemuxerEventLogError = 3,
    DemuxerEventEndOfInput = 5,
    DemuxerEventSeekFailed = 6,
};

}  // namespace vemora
