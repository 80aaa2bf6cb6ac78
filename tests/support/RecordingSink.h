// A host-side sink for the tests: records every Notify with what came with
// it (picture geometry and bytes, log level and text), the thread it came on
// and when. Thread-safe; waits let a test block until something arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vemora/vemora.h"

namespace vemora::test {

struct RecordedEvent {
    IMediaFile* sender = nullptr;
    uint32_t code = 0;
    uintptr_t param1 = 0, param2 = 0, param3 = 0, param4 = 0;
    std::thread::id thread;
    std::chrono::steady_clock::time_point when;
    // EventVideoFrame
    VideoFrameInfo frame{};
    std::vector<uint8_t> picture;  // kept only when keepPictures is set
    uint32_t crc = 0;              // CRC-32 of the picture bytes
    // EventLog
    std::wstring text;
};

class RecordingSink : public IMediaFileSink {
public:
    int32_t Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                   uintptr_t param3, uintptr_t param4) override;

    // Called inside Notify (after recording), on the notifying thread.
    std::function<void(const RecordedEvent&)> onEvent;
    bool keepPictures = false;

    std::vector<RecordedEvent> Events() const;
    std::vector<RecordedEvent> EventsWithCode(uint32_t code) const;
    size_t Count(uint32_t code) const;
    std::vector<std::wstring> LogTexts() const;
    // Waits until pred(events) holds, at most timeout. True when it held.
    bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                 std::chrono::milliseconds timeout);
    bool WaitForCount(uint32_t code, size_t count, std::chrono::milliseconds timeout);
    void Clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace vemora::test
