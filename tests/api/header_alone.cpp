// Nothing before the header: it must bring what it needs.
#include "vemora/vemora.h"

// override makes the build fail if the header's Notify gets another signature.
class Sink : public IMediaFileSink {
public:
    int32_t Notify(IMediaFile*, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override {
        return 0;
    }
};

// Hosts compile this size and the codes below into their binaries, so a change stops the build
// here.
static_assert(sizeof(MediaInfo) == 80, "");
static_assert(EventVideoFrame == 2049 && EventEndOfStream == 2050 && EventOpenFailed == 2053 &&
                  EventStarted == 2054 && EventLog == 2055,
              "");
static_assert(FrameFormatI420 == 2 && FrameFormatI420FullRange == 7, "");

int main() {
    Sink sink;
    // The size goes first; CreateInstanceEx refuses a block declared shorter than CreateParams.
    CreateParams params{sizeof(CreateParams), L"clip.mp4", &sink};
    IMediaFile* file = CreateInstanceEx(&params);
    DestroyInstance(file);
    return 0;
}
