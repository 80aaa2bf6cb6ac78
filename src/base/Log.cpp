#include "base/Log.h"

#include "base/InstanceRegistry.h"

#include <cstdarg>
#include <cwchar>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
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
struct Message {
    uint32_t level;
    std::wstring text;
    const void* origin;  // the instance whose work logged it
};

struct LogDelivery {
    int depth = 0;  // EventLog notifications in progress on this thread
    bool sendingKept = false;
    std::vector<Message> kept;
};
thread_local LogDelivery delivery;

// Messages that found the delivering instance's host busy. A delivery waits
// only a bounded time for a host whose Notify runs on another thread (see
// CFFmpegMediaFile::DeliverLog), so that a host stuck in Notify never holds
// up the thread that logs: the engine's workers go on, and a Close that logs
// while ending a thread stuck in the host's code keeps its bound. Such a
// message is held here, for the whole process, and sent, in order and before
// its own, by the next delivery that reaches a host; past kMaxHeldMessages
// further ones are dropped. Holding beats dropping (the message that says
// why an instance is kept for the life of the process is one of them), and
// beats waiting, which is what a stuck host cannot be given.
constexpr size_t kMaxHeldMessages = 64;
std::mutex heldLock;
std::deque<Message> held;  // under heldLock

// Adds messages to the held ones, at the front (messages that were held
// before) or at the back; those beyond the bound are dropped.
void Hold(std::deque<Message>&& messages, bool atFront) {
    std::lock_guard<std::mutex> lock(heldLock);
    if (atFront) {
        while (!messages.empty()) {
            held.push_front(std::move(messages.back()));
            messages.pop_back();
        }
    } else {
        for (Message& message : messages) {
            held.push_back(std::move(message));
        }
        messages.clear();
    }
    while (held.size() > kMaxHeldMessages) {
        held.pop_back();
    }
}

std::deque<Message> TakeHeld() {
    std::lock_guard<std::mutex> lock(heldLock);
    std::deque<Message> taken;
    taken.swap(held);
    return taken;
}

bool Deliver(EventTarget* target, uint32_t level, const wchar_t* text) {
    ++delivery.depth;
    const bool delivered =
        target->DeliverLog(level == LogInfo ? kLogInfoEvent : kLogErrorEvent, text);
    --delivery.depth;
    return delivered;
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

namespace {

// Sends messages through target, in order, each naming its own origin. The
// first that finds the host busy is held with all that follow it. False then.
bool DeliverInOrder(EventTarget* target, std::deque<Message>& messages, bool wereHeld) {
    while (!messages.empty()) {
        const Message& message = messages.front();
        LogOrigin origin(message.origin);
        if (!Deliver(target, message.level, message.text.c_str())) {
            Hold(std::move(messages), wereHeld);
            messages.clear();
            return false;
        }
        messages.pop_front();
    }
    return true;
}

void DispatchLogOrHold(uint32_t level, const wchar_t* text) {
    if (delivery.depth > 0) {
        if (!delivery.sendingKept && delivery.kept.size() < kMaxKeptMessages) {
            delivery.kept.push_back({level, text, LogOrigin::Current()});
        }
        return;
    }
    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockShared();
    EventTarget* first = registry.PinFirst();
    registry.Lock().Unlock();
    if (first == nullptr) {
        return;
    }
    struct Unpin {
        EventTarget* target;
        ~Unpin() { target->EndDelivery(); }
    } unpin{first};
    // What was held before goes first; then this message; then what the
    // host's calls logged inside these notifications, to the same instance.
    // Once the host is found busy, the rest is held behind what is held.
    std::deque<Message> earlier = TakeHeld();
    const bool reached = DeliverInOrder(first, earlier, true) && Deliver(first, level, text);
    if (!reached) {
        std::deque<Message> now;
        now.push_back({level, text, LogOrigin::Current()});
        Hold(std::move(now), false);
    }
    if (!delivery.kept.empty()) {
        std::deque<Message> kept(std::make_move_iterator(delivery.kept.begin()),
                                 std::make_move_iterator(delivery.kept.end()));
        delivery.kept.clear();
        delivery.sendingKept = true;
        if (reached) {
            DeliverInOrder(first, kept, false);
        } else {
            Hold(std::move(kept), false);
        }
        delivery.sendingKept = false;
    }
}

}  // namespace

void DispatchLog(uint32_t level, const wchar_t* text) {
    // Holding a message copies it; a copy that fails for want of memory
    // loses that message and nothing else.
    try {
        DispatchLogOrHold(level, text);
    } catch (const std::bad_alloc&) {
        delivery.sendingKept = false;
    }
}

}  // namespace vemora
