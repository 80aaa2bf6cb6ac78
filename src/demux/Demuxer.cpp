#include "demux/Demuxer.h"

#include <cstring>

#include "vemora/vemora.h"

namespace vemora {

// The decode state; filled in by the demuxer's setup.
struct DemuxerState {};

Demuxer::Demuxer() : av_(std::make_unique<DemuxerState>()) {}

Demuxer::~Demuxer() {
    Stop();
    Close();
}

int32_t Demuxer::Init(std::wstring path) {
    return -1;
}
int32_t Demuxer::Close() {
    return 0;
}
int32_t Demuxer::GetStreamInfo(StreamInfo* info) {
    return -1;
}
int32_t Demuxer::FillMediaInfo(MediaInfo* info) {
    if (info == nullptr) {
        return -1;
    }
    std::memset(info, 0, sizeof(*info));
    return -1;
}
bool Demuxer::IsVideoOnly() {
    return false;
}
bool Demuxer::IsAudioOnly() {
    return false;
}
void Demuxer::SetListener(DemuxerInterface* listener) {
    listener_.store(listener);
}
void Demuxer::SetOutputRate44100() {}
void Demuxer::SetOutputStereo() {}
void Demuxer::SetFontHeight(int32_t height) {}
void Demuxer::DisableEmbeddedSubtitles() {}
void Demuxer::RequestSeek(int64_t targetSec, int64_t currentSec) {}
void Demuxer::RequestSeekMs(int64_t targetMs, int64_t currentMs) {}
int32_t Demuxer::GetDuration() {
    return -1;
}
int32_t Demuxer::GetDurationMs() {
    return -1;
}
void Demuxer::SetVideoClock(double seconds) {}

uint32_t Demuxer::Run() {
    while (stopRequested.load() == 0) {
        platform::SleepMs(10);
    }
    return 0;
}

}  // namespace vemora
