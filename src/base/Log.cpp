#include "base/Log.h"

#include "base/InstanceRegistry.h"

#include <cstdarg>
#include <cwchar>

namespace vemora {

namespace {
constexpr size_t kLogBufferChars = 10240;
// Event kinds of a delivered log text.
constexpr int32_t kLogInfoEvent = 2;
constexpr int32_t kLogErrorEvent = 3;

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
    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockShared();
    if (EventTarget* first = registry.First()) {
        first->OnEvent(level == LogInfo ? kLogInfoEvent : kLogErrorEvent,
                       reinterpret_cast<intptr_t>(text), 0.0);
    }
    registry.Lock().Unlock();
}

}  // namespace vemora
