/*
 * Passes each step on to the queues in turn and keeps two things of its own: the picture bound, an
 * atomic that the back-pressure test reads, and the room hook, which both flushes call last, once
 * the queues have been emptied.
 */
#include "present/FrameQueues.h"

namespace vemora {

void FrameQueues::SetPictureRate(double framesPerSecond) {
    picturesWithoutAudio_.store(PicturesWithoutAudio(framesPerSecond));
}

bool FrameQueues::CanAcceptFrames(bool audioOnly, bool videoOnly, int32_t hint) {
    const AudioBlockQueue::Counts audioCounts = audio.ReadCounts();
    QueueCounts counts;
    counts.audioBlocks = audioCounts.blocks;
    counts.audioBytes = audioCounts.bytes;
    counts.audioRefused = audioCounts.refused;
    // With audioOnly the video queue is not asked, so a cover picture kept there does not count
    // against the room.
    if (!audioOnly) {
        counts.pictures = video.QueuedPictures();
        counts.videoBytes = video.QueuedBytes();
    }
    return HasRoomForPacket(counts, audioOnly, videoOnly, hint, picturesWithoutAudio_.load());
}

bool FrameQueues::IsDrained() {
    if (!IsEmpty()) {
        return false;
    }
    // What is left is shorter than a block: no take hands it over.
    audio.DropPartialBlock();
    overlays.Clear();
    return true;
}

bool FrameQueues::IsEmpty() {
    return audio.BelowOneBlock() && video.QueuedPictures() == 0;
}

void FrameQueues::FlushQueues(bool keepVideo) {
    if (!keepVideo) {
        video.Clear();
    }
    audio.Clear();
    overlays.Reset();
    roomHook_();
}

void FrameQueues::FlushBefore(uint64_t seek, uint64_t overlaySeek, bool keepVideo) {
    video.FlushBefore(seek, keepVideo);
    audio.FlushBefore(seek);
    overlays.FlushBefore(overlaySeek);
    roomHook_();
}

void FrameQueues::SetRoomHook(void (*hook)(void* context), void* context) {
    // Kept here as well as in the two queues, because the flushes call it directly.
    roomHook_ = RoomHook{hook, context};
    video.SetRoomHook(roomHook_);
    audio.SetRoomHook(roomHook_);
}

}  // namespace vemora
