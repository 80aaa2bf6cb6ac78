// The library's three entry points. Everything else is hidden.
#include <cstring>

#include "api/CFFmpegMediaFile.h"
#include "demux/FfmpegLog.h"
#include "vemora/vemora.h"

extern "C" {

IMediaFile* CreateInstance(const wchar_t* path, IMediaFileSink* sink) {
    vemora::RouteFfmpegLog();
    return new vemora::CFFmpegMediaFile(path, sink, 0);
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
    vemora::RouteFfmpegLog();
    return new vemora::CFFmpegMediaFile(copy.path, copy.sink, 1);
}

void DestroyInstance(IMediaFile* instance) {
    if (instance != nullptr) {
        vemora::CFFmpegMediaFile::Destroy(instance);
    }
}
}
