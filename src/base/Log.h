// The engine's one log function. Any thread may call Log; the formatted text is
// delivered synchronously, on the calling thread, to the host of the live
// instance with the lowest address as EventLog (2055). Without a live instance
// the message is dropped. A message logged on a thread that is inside EventLog
// already is sent after that notification returns, and one logged while those
// are sent is dropped: a host that calls the engine from EventLog never
// recurses. One that finds the host busy in a Notify on another thread for
// longer than a short bound is held and sent, before its own, by the next
// delivery that reaches a host: a host stuck in Notify holds up no thread
// that logs (see Log.cpp).
#pragma once

#include <cstdint>

namespace vemora {

enum LogLevel : uint32_t {
    LogInfo = 0,
    LogError = 1,
};

// Wide printf format: %ls takes a wide string, %lld a 64-bit integer, %p a
// pointer. Levels above LogError, a null format and an empty text send nothing.
// A text longer than the 10,239-character buffer is cut at the buffer's end.
void Log(uint32_t level, const wchar_t* format, ...);

// Delivers an already formatted text; the Log function's second half.
void DispatchLog(uint32_t level, const wchar_t* text);

// The instance whose work the calling thread does while the scope lives: its
// messages name it (EventLog's param2); null, or no scope, for process-wide
// messages. Scopes nest on one thread and restore the outer one. A worker
// thread holds one for its whole run; a host call into an instance holds one
// for the length of the call.
class LogOrigin {
public:
    explicit LogOrigin(const void* instance);
    ~LogOrigin();
    LogOrigin(const LogOrigin&) = delete;
    LogOrigin& operator=(const LogOrigin&) = delete;

    // The calling thread's innermost origin, or null.
    static const void* Current();

private:
    const void* previous_;
};

}  // namespace vemora
