// How much the Demuxer may queue ahead of the presentation: the bounds of the
// video and audio queues and the one rule over their counts that says whether
// there is room for the next packet. Also the hook by which a queue that gave
// room back wakes the Demuxer. Plain values and a plain function of them:
// safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemora {

// Beyond this many pictures the Demuxer waits (while audio is also queued
// beyond kMaxQueuedAudioBlocks, or the file has no audio).
inline constexpr size_t kMaxQueuedPictures = 6;
inline constexpr size_t kMaxQueuedAudioBlocks = 6;
// Audio-only files: beyond this many audio blocks the Demuxer waits.
inline constexpr size_t kMaxQueuedAudioOnlyBlocks = 50;
// Beyond this many queued bytes (pictures and audio) the Demuxer waits.
inline constexpr uint64_t kMaxQueuedBytes = 0x5000000;
// While no audio is queued, beyond this many pictures the Demuxer waits
// (PicturesWithoutAudio: about one second of them, at least
// kMaxQueuedPictures).
inline constexpr size_t kDefaultPicturesWithoutAudio = 30;
// Subtitle senders wait while more than this many listed overlays wait for
// their time. Only the overlays not yet on screen count: an item stays listed
// for as long as it is shown, and a long one (a sign, a song's title over a
// whole scene) must not hold back the lines that come while it shows.
inline constexpr size_t kMaxQueuedOverlays = 5;
// ... and while the list holds this many in all, shown or waiting: more lines
// at once would not be readable, and the bound keeps the memory held in
// rendered bitmaps bounded when a file has very many long entries.
inline constexpr size_t kMaxListedOverlays = 32;

// What the queues hold when the Demuxer asks for room.
struct QueueCounts {
    size_t pictures = 0;
    uint64_t videoBytes = 0;
    size_t audioBlocks = 0;
    uint64_t audioBytes = 0;
    bool audioRefused = false;  // audio is discarded until the host's next pull
};

// Room for the packet the Demuxer is about to decode (hint: a PacketHint)?
// audioOnly / videoOnly describe the file; picturesWithoutAudio bounds the
// pictures while no audio is queued. For an audio-only file only the audio
// counts are read.
bool HasRoomForPacket(const QueueCounts& counts, bool audioOnly, bool videoOnly, int32_t hint,
                      size_t picturesWithoutAudio);

// The pictures-without-audio bound for a video stream of this frame rate (0:
// unknown): about one second of pictures, at least kMaxQueuedPictures.
size_t PicturesWithoutAudio(double framesPerSecond);

// Called, outside every queue lock, when room has come: a take that leaves its
// queue at the low-water mark, a flush, audio discarded or no longer refused.
// The instance wakes its Demuxer with it. Null calls nothing.
struct RoomHook {
    void (*call)(void* context) = nullptr;
    void* context = nullptr;
    void operator()() const {
        if (call != nullptr) {
            call(context);
        }
    }
};

}  // namespace vemora
