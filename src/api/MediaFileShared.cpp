/*
 * Defines construction and teardown where Subtitle is a complete type.
 */
#include "api/MediaFileShared.h"

#include "subtitle/Subtitle.h"

namespace vemora {

MediaFileShared::MediaFileShared() = default;

MediaFileShared::~MediaFileShared() {
    // Implicit member destruction would run in reverse, notifyLock first.
    videoModel.reset();
    demuxer.reset();
    subtitle.reset();
}

}  // namespace vemora
