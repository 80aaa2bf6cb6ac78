// The C interface of vemora_c.h: each function forwards to the IMediaFile call
// of the same name. The handle a C host holds is a small sink of the engine's
// own that owns nothing but its IMediaFile pointer and the host's callback,
// and forwards every Notify to that callback with itself as the sender.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "vemora/vemora.h"
#include "vemora/vemora_c.h"

// The records cross the boundary as they are: the C types are the C++ ones
// under other names, so a picture's record is handed to the callback as the
// engine made it.
static_assert(sizeof(vemora_video_frame_info) == sizeof(VideoFrameInfo), "VideoFrameInfo layout");
static_assert(offsetof(vemora_video_frame_info, format) == offsetof(VideoFrameInfo, format), "");
static_assert(offsetof(vemora_video_frame_info, data) == offsetof(VideoFrameInfo, data), "");
static_assert(offsetof(vemora_video_frame_info, size) == offsetof(VideoFrameInfo, size), "");
static_assert(offsetof(vemora_video_frame_info, width) == offsetof(VideoFrameInfo, width), "");
static_assert(offsetof(vemora_video_frame_info, height) == offsetof(VideoFrameInfo, height), "");
static_assert(sizeof(vemora_media_info) == sizeof(MediaInfo), "MediaInfo layout");
static_assert(offsetof(vemora_media_info, videoCodecName) == offsetof(MediaInfo, videoCodecName));
static_assert(offsetof(vemora_media_info, audioCodecName) == offsetof(MediaInfo, audioCodecName));
static_assert(offsetof(vemora_media_info, fileSize) == offsetof(MediaInfo, fileSize));
// The codes are the engine's, compared as numbers.
constexpr uint32_t Code(uint32_t code) {
    return code;
}
static_assert(Code(VEMORA_EVENT_VIDEO_FRAME) == EventVideoFrame &&
                  Code(VEMORA_EVENT_END_OF_STREAM) == EventEndOfStream &&
                  Code(VEMORA_EVENT_OPEN_FAILED) == EventOpenFailed &&
                  Code(VEMORA_EVENT_STARTED) == EventStarted && Code(VEMORA_EVENT_LOG) == EventLog,
              "event codes");
static_assert(Code(VEMORA_FRAME_FORMAT_I420) == FrameFormatI420 &&
                  Code(VEMORA_FRAME_FORMAT_I420_FULL_RANGE) == FrameFormatI420FullRange &&
                  Code(VEMORA_FRAME_FORMAT_RGB24) == FrameFormatRgb24 &&
                  Code(VEMORA_FRAME_FORMAT_NV12) == FrameFormatNv12 &&
                  Code(VEMORA_FRAME_FORMAT_OTHER) == FrameFormatOther,
              "frame formats");

// The handle. Threads: Notify runs on whichever engine thread notifies; the
// other members are set at creation and read only. media is atomic because
// a log message of another instance can reach this one's sink between its
// construction and the return of CreateInstance: the first Notify then
// records the sender, which is the same pointer the creating call stores.
struct vemora_instance final : public IMediaFileSink {
    vemora_instance(vemora_callback callback, void* userData)
        : callback(callback), userData(userData) {}

    int32_t Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                   uintptr_t param3, uintptr_t param4) override {
        IMediaFile* expected = nullptr;
        media.compare_exchange_strong(expected, sender);
        callback(this, code, param1, param2, param3, param4, userData);
        return 0;
    }

    std::atomic<IMediaFile*> media{nullptr};
    const vemora_callback callback;
    void* const userData;
};

namespace {

// The instance behind a handle; null for a null handle.
IMediaFile* Media(vemora_instance* instance) {
    return instance != nullptr ? instance->media.load() : nullptr;
}

// pictureForAudio: CreateInstanceEx's rule instead of CreateInstance's.
vemora_instance* Create(const wchar_t* path, vemora_callback callback, void* userData,
                        bool pictureForAudio) {
    auto* instance = new (std::nothrow) vemora_instance(callback, userData);
    if (instance == nullptr) {
        return nullptr;
    }
    IMediaFile* media = nullptr;
    if (pictureForAudio) {
        CreateParams params{sizeof(CreateParams), path, instance};
        media = CreateInstanceEx(&params);
    } else {
        // No callback means no sink at all, as a null sink does.
        media = CreateInstance(path, callback != nullptr ? instance : nullptr);
    }
    if (media == nullptr) {
        delete instance;
        return nullptr;
    }
    instance->media.store(media);
    return instance;
}

}  // namespace

extern "C" {

vemora_instance* vemora_create(const wchar_t* path, vemora_callback callback, void* user_data) {
    if (path == nullptr) {
        return nullptr;
    }
    return Create(path, callback, user_data, false);
}

vemora_instance* vemora_create_ex(const vemora_create_params* params) {
    if (params == nullptr || params->size < sizeof(vemora_create_params)) {
        return nullptr;
    }
    // Only the block's own fields are read, whatever size says beyond them.
    vemora_create_params copy;
    std::memcpy(&copy, params, sizeof copy);
    if (copy.path == nullptr || copy.callback == nullptr) {
        return nullptr;
    }
    return Create(copy.path, copy.callback, copy.user_data, true);
}

void vemora_destroy(vemora_instance* instance) {
    if (instance == nullptr) {
        return;
    }
    // The engine stops notifying before DestroyInstance returns; only then
    // may the sink go.
    DestroyInstance(instance->media.load());
    delete instance;
}

int32_t vemora_init(vemora_instance* instance, uint32_t flag) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->Init(flag) : 0;
}

int32_t vemora_open(vemora_instance* instance) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->Open() : 0;
}

int32_t vemora_is_open(vemora_instance* instance) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->IsOpen() : 0;
}

void vemora_close(vemora_instance* instance) {
    if (IMediaFile* media = Media(instance)) {
        media->Close();
    }
}

void vemora_pause(vemora_instance* instance) {
    if (IMediaFile* media = Media(instance)) {
        media->Pause();
    }
}

int32_t vemora_is_paused(vemora_instance* instance) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->IsPaused() : 0;
}

int32_t vemora_resume(vemora_instance* instance) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->Resume() : 0;
}

int32_t vemora_get_pos(vemora_instance* instance, int64_t* position, int64_t* duration) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->GetPos(position, duration) : 0;
}

int32_t vemora_set_pos(vemora_instance* instance, int64_t seconds) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->SetPos(seconds) : 0;
}

int32_t vemora_is_audio_only(vemora_instance* instance) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->IsAudioOnly() : 0;
}

uint32_t vemora_get_audio_data(vemora_instance* instance, uint8_t* dest, uint32_t* size,
                               uint32_t* sample_rate, uint32_t* channels, uint32_t reserved1,
                               uint32_t reserved2) {
    IMediaFile* media = Media(instance);
    // A null dest has no room for a block: nothing is taken.
    if (media == nullptr || dest == nullptr) {
        return 0;
    }
    return media->GetAudioData(dest, size, sample_rate, channels, reserved1, reserved2);
}

int32_t vemora_get_media_info(vemora_instance* instance, uint32_t reserved,
                              uint32_t* audio_only_out, vemora_media_info* info) {
    IMediaFile* media = Media(instance);
    if (media == nullptr || info == nullptr) {
        return 0;
    }
    // Filled as the engine's own record and copied over whole, so that the
    // host's record is written only by a successful probe, as the engine
    // writes its own.
    MediaInfo filled{};
    const int32_t result = media->GetMediaInfo(reserved, audio_only_out, &filled);
    if (result == 1) {
        std::memcpy(info, &filled, sizeof filled);
    }
    return result;
}

int32_t vemora_command(vemora_instance* instance, uint32_t command, uintptr_t a, uintptr_t b,
                       uintptr_t c, uintptr_t d) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->Command(command, a, b, c, d) : 0;
}

void vemora_flush_audio(vemora_instance* instance) {
    if (IMediaFile* media = Media(instance)) {
        media->FlushAudio();
    }
}

int32_t vemora_get_pos_ex(vemora_instance* instance, int64_t* position, int64_t* duration) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->GetPosEx(position, duration) : 0;
}

int32_t vemora_set_pos_ex(vemora_instance* instance, int64_t milliseconds) {
    IMediaFile* media = Media(instance);
    return media != nullptr ? media->SetPosEx(milliseconds) : 0;
}
}
