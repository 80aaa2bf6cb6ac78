// The still pictures of the render tick (clock thread): an audio-only file's
// cover picture or the built-in music note, and the built-in black picture
// that stands in for a video file's first picture until it is decoded.
#include "api/CFFmpegMediaFile.h"
#include "present/PlaceholderPicture.h"

namespace vemora {

namespace {

// Pictures reaching the host are planar YUV 4:2:0, FFmpeg's format 0.
constexpr int32_t kYuv420PixelFormat = 0;

}  // namespace

// An audio-only file: its cover picture when the Demuxer queued one (the
// clocks stay as they are and no subtitle is drawn on it), else the still
// picture. A cover queued after the music note was shown replaces it here.
uint32_t CFFmpegMediaFile::DeliverCoverPicture(uint8_t** buffer, uint32_t* bufferSize,
                                               int32_t* width, int32_t* height) {
    if (queues.video.QueuedBytes() == 0) {
        return ShowStillPicture(buffer, bufferSize, width, height, false);
    }
    int32_t format = 0;
    double pts = 0.0;
    const uint32_t size = queues.video.Pop(*buffer, *bufferSize, width, height, &format, &pts);
    if (size > 0) {
        DeliverPicture(*buffer, size, *width, *height, format, pts);
        stillDelivered.store(1);
    }
    return size;
}

// The first still picture since Open is loaded and converted into the
// presentation buffer once; every later tick on this path sends it again
// unchanged. Open clears stillDelivered and lastPictureSize before it makes a
// new presentation buffer, and a re-send never reports more bytes than the
// buffer holds.
uint32_t CFFmpegMediaFile::ShowStillPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                            int32_t* height, bool black) {
    if (stillDelivered.load() != 0) {
        const uint32_t size = lastPictureSize.load();
        if (size == 0 || *buffer == nullptr || size > *bufferSize) {
            return 0;
        }
        std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
        if (sink != nullptr) {
            SendPicture(VideoFrameInfo{FrameFormatI420, *buffer, size, pictureWidth.load(),
                                       pictureHeight.load()},
                        lastPictureMs);
        }
        return size;
    }
    // Without its picture (no memory, no work buffer, a library without the
    // resource) nothing is delivered and the next tick tries again.
    const int id = black ? kBlackBitmapId : kMusicNoteBitmapId;
    const uint32_t size =
        LoadPlaceholder(queues.video.Pool(), buffer, bufferSize, width, height, id);
    if (size != 0) {
        DeliverPicture(*buffer, size, *width, *height, kYuv420PixelFormat, 0.0, true);
        stillDelivered.store(1);
    }
    return size;
}

}  // namespace vemora
