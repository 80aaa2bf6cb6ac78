#include "present/BackPressure.h"

#include "demux/DemuxerInterface.h"

namespace vemora {

bool HasRoomForPacket(const QueueCounts& counts, bool audioOnly, bool videoOnly, int32_t hint,
                      size_t picturesWithoutAudio) {
    // While audio is refused (after a discard, until the host's next pull)
    // the audio queue stays empty whatever is decoded, so its count says
    // nothing about room. Counted as empty, it would let the Demuxer race
    // through the file and drop all its remaining audio. So an audio-only
    // file waits until the refusal ends, and for a file with video the audio
    // counts as full: the pictures keep their bound, and only the audio read
    // alongside the few pictures that still come is dropped.
    if (audioOnly) {
        return !counts.audioRefused && counts.audioBlocks <= kMaxQueuedAudioOnlyBlocks;
    }
    // The byte limit is compared on 64 bits: a sum past 2^31 must not read
    // as room.
    const bool overByteLimit = counts.videoBytes + counts.audioBytes > kMaxQueuedBytes;
    if (hint == PacketHintAudio) {
        // Audio of a file with video waits only for the byte limit, so that
        // a long file whose video is one still picture cannot queue all its
        // audio at once, while ordinary playback never starves the host.
        return !overByteLimit;
    }
    const bool audioFull = counts.audioBlocks > kMaxQueuedAudioBlocks || counts.audioRefused;
    if ((audioFull || videoOnly) && counts.pictures > kMaxQueuedPictures) {
        return false;
    }
    // A host that takes the audio as fast as it comes keeps the audio queue
    // empty: the pictures are then bounded by about a second of them, not by
    // the byte limit alone (which holds dozens of large pictures).
    if (counts.audioBlocks == 0 && counts.pictures > picturesWithoutAudio) {
        return false;
    }
    return !overByteLimit;
}

size_t PicturesWithoutAudio(double framesPerSecond) {
    size_t bound = kDefaultPicturesWithoutAudio;
    if (framesPerSecond > 0.0 && framesPerSecond < 1000.0) {
        bound = static_cast<size_t>(framesPerSecond + 0.5);
    }
    return bound < kMaxQueuedPictures ? kMaxQueuedPictures : bound;
}

}  // namespace vemora
