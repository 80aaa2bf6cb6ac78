// The library's three entry points. Everything else is hidden. No exception
// leaves them (base/Boundary.h): creation that fails so gives null.
#include <cstring>

#include "api/CFFmpegMediaFile.h"
#include "base/Boundary.h"
#include "demux/FfmpegLog.h"
#include "vemora/vemora.h"

namespace {

// Creation takes the instance registry exclusively, which a log delivery in
// progress on this thread, or one that waits for the notifying instance,
// could hold up: refused from inside Notify.
IMediaFile* Create(const wchar_t* path, IMediaFileSink* sink, uint8_t pictureForAudio) {
    if (path == nullptr ||
        vemora::MediaFileBoundary::RefusedInsideNotify(nullptr, L"CreateInstance")) {
        return nullptr;
    }
    return vemora::AtBoundary(L"CreateInstance", static_cast<IMediaFile*>(nullptr),
                              [&]() -> IMediaFile* {
                                  vemora::RouteFfmpegLog();
                                  return new vemora::CFFmpegMediaFile(path, sink, pictureForAudio);
                              });
}

}  // namespace

extern "C" {

IMediaFile* CreateInstance(const wchar_t* path, IMediaFileSink* sink) {
    return Create(path, sink, 0);
}

IMediaFile* CreateInstanceEx(const CreateParams* params) {
    if (params == nullptr || params->size < sizeof(CreateParams)) {
        return nullptr;
    }
    // Only the block's own fields are read, whatever size says beyond them.
    CreateParams copy;
    std::memcpy(&copy, params, sizeof(CreateParams));
    if (copy.path == nullptr || copy.sink == nullptr) {
        return nullptr;
    }
    return Create(copy.path, copy.sink, 1);
}

void DestroyInstance(IMediaFile* instance) {
    if (instance != nullptr) {
        vemora::AtBoundary(L"DestroyInstance",
                           [&] { vemora::CFFmpegMediaFile::Destroy(instance); });
    }
}
}
