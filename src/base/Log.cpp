#include "base/Log.h"

#include "base/InstanceRegistry.h"

#include <cstdarg>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace vemora {

namespace {
constexpr size_t kLogBufferChars = 10240;
// Event kinds of a delivered log text.
constexpr int32_t kLogInfoEvent = 2;
constexpr int32_t kLogErrorEvent = 3;
// Messages kept back during one EventLog notification; more are dropped.
constexpr size_t kMaxKeptMessages = 16;

// What the calling thread is doing with EventLog. A host may call into the
// engine from inside EventLog, and a call that logs would notify again
// inside it; one that does so from every EventLog (GetPosEx on an instance
// without input logs each time) would recurse until the stack ran out. So a
// message logged on a thread that is inside EventLog is kept back and sent
// on that thread once the outer notification has returned; messages logged
// while the kept ones are sent are dropped, which ends any such chain after
// one round.
struct LogDelivery {
    int depth = 0;  // EventLog notifications in progress on this thread
    bool sendingKept = false;
    struct Kept {
        uint32_t level;
        std::wstring text;
        const void* origin;  // the instance whose work logged it
    };
    std::vector<Kept> kept;
};
thread_local LogDelivery delivery;

void Deliver(EventTarget* target, uint32_t level, const wchar_t* text) {
    ++delivery.depth;
    target->OnEvent(level == LogInfo ? kLogInfoEvent : kLogErrorEvent,
                    reinterpret_cast<intptr_t>(text), 0.0);
    --delivery.depth;
}

thread_local const void* currentOrigin = nullptr;
}  // namespace

LogOrigin::LogOrigin(const void* instance) : previous_(currentOrigin) {
    currentOrigin = instance;
}

LogOrigin::~LogOrigin() {
    currentOrigin = previous_;
}

const void* LogOrigin::Current() {
    return currentOrigin;
}

void Log(uint32_t level, const wchar_t* format, ...) {
    if (level > LogError || format == nullptr) {
        return;
    }
    wchar_t buffer[kLogBufferChars] = {};
    va_list args;
    va_start(args, format);
    // vswprintf writes at most kLogBufferChars - 1 characters and a zero; a
    // longer message comes back negative with the buffer filled as far as it
    // goes, which is the truncation we want.
    int written = vswprintf(buffer, kLogBufferChars, format, args);
    va_end(args);
    buffer[kLogBufferChars - 1] = L'\0';
    if (written == 0 || buffer[0] == L'\0') {
        return;
    }
    DispatchLog(level, buffer);
}

void DispatchLog(uint32_t level, const wchar_t* text) {
    if (delivery.depth > 0) {
        if (!delivery.sendingKept && delivery.kept.size() < kMaxKeptMessages) {
            delivery.kept.push_back({level, text, LogOrigin::Current()});
        }
        return;
    }
    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockShared();
    if (EventTarget* first = registry.First()) {
        Deliver(first, level, text);
        // The kept messages go to the same instance, under the same hold of
        // the registry, before a waiting writer can change it.
        if (!delivery.kept.empty()) {
            std::vector<LogDelivery::Kept> kept;
            kept.swap(delivery.kept);
            delivery.sendingKept = true;
            for (const LogDelivery::Kept& message : kept) {
                LogOrigin origin(message.origin);
                Deliver(first, message.level, message.text.c_str());
            }
            delivery.sendingKept = false;
        }
    }
    registry.Lock().Unlock();
}

}  // namespace vemora
