/*
 * Turns each engine notification into a RecordedEvent that tests can read or wait for from other
 * threads. Notify fills the event on the calling thread, appends it under mutex_, wakes the
 * waiters and then runs the onEvent hook. The readers return copies taken under the same lock, so
 * their results stay stable while more events arrive. Counts and waits cover everything since the
 * last Clear.
 */
#include "support/RecordingSink.h"

namespace vemora::test {

uint32_t Crc32(const uint8_t* data, size_t size) {
    static uint32_t table[256] = {};
    static std::once_flag once;
    // Notify may run on several threads at once, so call_once lets a single one fill the table
    // while the others wait.
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                // One step per bit, lowest bit first, in the reflected form of CRC-32. For i =
                // 128, seven plain shifts give 1 and the eighth step gives 0xEDB88320.
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[i] = c;
        }
    });
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    // The final inversion undoes the starting value when there is no data, so zero bytes give a
    // CRC of 0.
    return crc ^ 0xFFFFFFFFu;
}

int32_t RecordingSink::Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                              uintptr_t param3, uintptr_t param4) {
    RecordedEvent e;
    e.sender = sender;
    e.code = code;
    e.param1 = param1;
    e.param2 = param2;
    e.param3 = param3;
    e.param4 = param4;
    e.thread = std::this_thread::get_id();
    e.when = std::chrono::steady_clock::now();
    if (code == EventVideoFrame && param1 != 0) {
        // This copies the description only: frame.data remains the sender's pointer. The checksum
        // and the optional picture copy are taken here, during the call, and before the lock so
        // that hashing does not hold up readers.
        e.frame = *reinterpret_cast<const VideoFrameInfo*>(param1);
        if (e.frame.data != nullptr) {
            e.crc = Crc32(e.frame.data, e.frame.size);
            if (keepPictures) {
                e.picture.assign(e.frame.data, e.frame.data + e.frame.size);
            }
        }
    }
    if (code == EventLog && param3 != 0) {
        e.text = reinterpret_cast<const wchar_t*>(param3);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }
    changed_.notify_all();
    // Runs with mutex_ released, so the hook may call Events, Count or Clear; under the lock these
    // would deadlock.
    if (onEvent) {
        onEvent(e);
    }
    return 0;
}

std::vector<RecordedEvent> RecordingSink::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingSink::EventsWithCode(uint32_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
        if (e.code == code) {
            out.push_back(e);
        }
    }
    return out;
}

size_t RecordingSink::Count(uint32_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) {
        n += e.code == code ? 1 : 0;
    }
    return n;
}

std::vector<std::wstring> RecordingSink::LogTexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> out;
    for (const auto& e : events_) {
        if (e.code == EventLog) {
            out.push_back(e.text);
        }
    }
    return out;
}

bool RecordingSink::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs with mutex_ held and must not call back into this sink. It is tested once before
    // waiting, so events already recorded count, and once more at the timeout.
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool RecordingSink::WaitForCount(uint32_t code, size_t count, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&](const std::vector<RecordedEvent>& events) {
            size_t n = 0;
            for (const auto& e : events) {
                n += e.code == code ? 1 : 0;
            }
            return n >= count;
        },
        timeout);
}

void RecordingSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

}  // namespace vemora::test
