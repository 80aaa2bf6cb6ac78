// A Demuxer wired to a RecordingListener, as an instance wires them, plus the
// ffmpeg command-line decode that the tests compare against.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "RecordingListener.h"
#include "demux/Demuxer.h"
#include "support/Paths.h"

namespace vemora::test {

struct Session {
    // The listener outlives the Demuxer, whose destructor stops its thread.
    RecordingListener listener;
    Demuxer demuxer;

    explicit Session(bool keepPictureBytes = false) : listener(keepPictureBytes) {}
    ~Session() {
        demuxer.Stop();
        listener.StopConsumer();
        demuxer.Close();
    }

    // Init on a clip of tests/media and the wiring an owner does before it
    // starts the thread.
    bool Open(const std::string& clip) { return OpenPath(MediaPath(clip)); }

    // The same for a file anywhere (a scratch copy, a FIFO).
    bool OpenPath(const std::string& path) {
        if (demuxer.Init(Widen(path)) != 0) {
            return false;
        }
        listener.Configure(demuxer.IsAudioOnly(), demuxer.IsVideoOnly());
        demuxer.SetListener(&listener);
        return true;
    }

    bool Start() { return demuxer.Start() == 0; }
};

// The standard output of the ffmpeg tool run on a clip of tests/media with
// these output options (e.g. "-pix_fmt yuv420p -f rawvideo").
inline std::vector<uint8_t> FfmpegDecode(const std::string& clip, const std::string& options) {
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + MediaPath(clip) +
                          "' " + options + " -";
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    pclose(pipe);
    return out;
}

}  // namespace vemora::test
