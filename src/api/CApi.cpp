// The C interface of vemora_c.h: each function forwards to the IMediaFile call
// of the same name. The handle a C host holds is a small sink of the engine's
// own that owns nothing but its IMediaFile pointer and the host's callback,
// and forwards every Notify to that callback with itself as the sender, and
// with the handle in place of the IMediaFile an EventLog names (param2).
// No exception leaves a function here: the IMediaFile slots catch their own
// (api/MediaFileBoundary.h), and what this file does besides runs through
// AtBoundary.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "api/CFFmpegMediaFile.h"
#include "base/Boundary.h"
#include "base/Thread.h"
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
                   uintptr_t param3, uintptr_t param4) override;

    std::atomic<IMediaFile*> media{nullptr};
    const vemora_callback callback;
    void* const userData;
};

namespace {

// The handle of each instance made here, by its IMediaFile: what an EventLog
// of any instance names in param2 becomes the handle the C host holds. An
// entry lives from the creating call's return to vemora_destroy, so a
// message names a handle only while the host holds it; any other origin (a
// process-wide message, an instance of the C++ interface, one being made or
// gone) is named as null. handlesLock is a leaf: nothing is called under it.
std::mutex handlesLock;
std::unordered_map<const IMediaFile*, vemora_instance*>& Handles() {
    // Made on first use and kept: a log may be delivered during static
    // destruction.
    static auto* handles = new std::unordered_map<const IMediaFile*, vemora_instance*>();
    return *handles;
}

uintptr_t HandleOf(uintptr_t origin) {
    if (origin == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(handlesLock);
    auto found = Handles().find(reinterpret_cast<const IMediaFile*>(origin));
    return found != Handles().end() ? reinterpret_cast<uintptr_t>(found->second) : 0;
}

}  // namespace

int32_t vemora_instance::Notify(IMediaFile* sender, uint32_t code, uintptr_t param1,
                                uintptr_t param2, uintptr_t param3, uintptr_t param4) {
    IMediaFile* expected = nullptr;
    media.compare_exchange_strong(expected, sender);
    if (code == EventLog) {
        param2 = HandleOf(param2);
    }
    callback(this, code, param1, param2, param3, param4, userData);
    return 0;
}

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
    // Refused inside a callback, as the engine refuses it (with its log
    // line): no instance, and no handle either.
    if (vemora::MediaFileBoundary::RefusedInsideNotify(nullptr, L"CreateInstance")) {
        delete instance;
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
    const bool named = vemora::AtBoundary(L"vemora_create", false, [&] {
        std::lock_guard<std::mutex> lock(handlesLock);
        Handles()[media] = instance;
        return true;
    });
    if (!named) {
        vemora_destroy(instance);
        return nullptr;
    }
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
    IMediaFile* media = instance->media.load();
    const auto destroyed =
        vemora::AtBoundary(L"vemora_destroy", vemora::CFFmpegMediaFile::Destroyed::Kept,
                           [&] { return vemora::CFFmpegMediaFile::Destroy(media); });
    // Refused inside a callback: the handle stays the host's, whole.
    if (destroyed == vemora::CFFmpegMediaFile::Destroyed::Refused) {
        return;
    }
    {
        // Only this handle's entry: once the instance is freed, a new one
        // made meanwhile on another thread may have its address.
        std::lock_guard<std::mutex> lock(handlesLock);
        auto found = Handles().find(media);
        if (found != Handles().end() && found->second == instance) {
            Handles().erase(found);
        }
    }
    // The engine stops notifying before Destroy returns; only then may the
    // sink go. An instance the engine had to keep (a thread of it may still
    // be inside this sink's Notify) keeps its sink too.
    if (destroyed == vemora::CFFmpegMediaFile::Destroyed::Kept) {
        vemora::KeepForProcess(instance);
        return;
    }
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
