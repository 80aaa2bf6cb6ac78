/*
 * Puts the library's exception boundary in front of each host call. A slot wraps its Do...
 * counterpart in a lambda and hands it to AtBoundary with a label and, where there is a result,
 * the value to return on failure. Open and Close first ask RefusedInsideNotify, so a refused call
 * never reaches the implementation and leaves the instance as it was.
 */
#include "api/MediaFileBoundary.h"

#include "base/Boundary.h"
#include "base/Log.h"
#include "platform/Threads.h"

namespace vemora {

bool MediaFileBoundary::RefusedInsideNotify(const void* instance, const wchar_t* call) {
    if (!platform::HostCallScope::Inside()) {
        return false;
    }
    // Set before logging, so that the line carries the instance it concerns; CreateInstance passes
    // null because it has none yet.
    LogOrigin origin(instance);
    // The prefix is added here, so callers pass the bare name: L"Open" logs as
    // "FFmpegMediaFile::Open: ...".
    Log(LogError, L"FFmpegMediaFile::%ls: called from inside Notify; refused", call);
    return true;
}

int32_t MediaFileBoundary::Init(uint32_t flag) {
    return AtBoundary(L"FFmpegMediaFile::Init", 0, [&] { return DoInit(flag); });
}

int32_t MediaFileBoundary::Open() {
    if (RefusedInsideNotify(static_cast<IMediaFile*>(this), L"Open")) {
        return 0;
    }
    // DoOpen calls Close on an instance that is already open, which passes through the boundary a
    // second time, nested in this one.
    return AtBoundary(L"FFmpegMediaFile::Open", 0, [&] { return DoOpen(); });
}

int32_t MediaFileBoundary::IsOpen() {
    return AtBoundary(L"FFmpegMediaFile::IsOpen", 0, [&] { return DoIsOpen(); });
}

void MediaFileBoundary::Close() {
    if (RefusedInsideNotify(static_cast<IMediaFile*>(this), L"Close")) {
        return;
    }
    AtBoundary(L"FFmpegMediaFile::Close", [&] { DoClose(); });
}

void MediaFileBoundary::Pause() {
    AtBoundary(L"FFmpegMediaFile::Pause", [&] { DoPause(); });
}

int32_t MediaFileBoundary::IsPaused() {
    return AtBoundary(L"FFmpegMediaFile::IsPaused", 0, [&] { return DoIsPaused(); });
}

int32_t MediaFileBoundary::Resume() {
    return AtBoundary(L"FFmpegMediaFile::Resume", 0, [&] { return DoResume(); });
}

int32_t MediaFileBoundary::GetPos(int64_t* position, int64_t* duration) {
    return AtBoundary(L"FFmpegMediaFile::GetPos", 0, [&] { return DoGetPos(position, duration); });
}

int32_t MediaFileBoundary::SetPos(int64_t seconds) {
    return AtBoundary(L"FFmpegMediaFile::SetPos", 0, [&] { return DoSetPos(seconds); });
}

int32_t MediaFileBoundary::IsAudioOnly() {
    return AtBoundary(L"FFmpegMediaFile::IsAudioOnly", 0, [&] { return DoIsAudioOnly(); });
}

uint32_t MediaFileBoundary::GetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate,
                                         uint32_t* channels, uint32_t reserved1,
                                         uint32_t reserved2) {
    return AtBoundary(L"FFmpegMediaFile::GetAudioData", 0u, [&] {
        return DoGetAudioData(dest, size, sampleRate, channels, reserved1, reserved2);
    });
}

int32_t MediaFileBoundary::GetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut,
                                        MediaInfo* info) {
    return AtBoundary(L"FFmpegMediaFile::GetMediaInfo", 0,
                      [&] { return DoGetMediaInfo(reserved, audioOnlyOut, info); });
}

int32_t MediaFileBoundary::Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                                   uintptr_t d) {
    // No check for Notify here, since the picture time is asked for from inside it;
    // SelectSubtitles refuses for itself. RefuseCommand returns 1, so the 0 of an exception
    // differs from a bad argument.
    return AtBoundary(L"FFmpegMediaFile::Command", 0,
                      [&] { return DoCommand(command, a, b, c, d); });
}

void MediaFileBoundary::FlushAudio() {
    AtBoundary(L"FFmpegMediaFile::FlushAudio", [&] { DoFlushAudio(); });
}

int32_t MediaFileBoundary::GetPosEx(int64_t* position, int64_t* duration) {
    return AtBoundary(L"FFmpegMediaFile::GetPosEx", 0,
                      [&] { return DoGetPosEx(position, duration); });
}

int32_t MediaFileBoundary::SetPosEx(int64_t milliseconds) {
    // SeekToCurrentPosition also comes through here and ignores the result, so a seek that throws
    // does not stop the track change that asked for it.
    return AtBoundary(L"FFmpegMediaFile::SetPosEx", 0, [&] { return DoSetPosEx(milliseconds); });
}

}  // namespace vemora
