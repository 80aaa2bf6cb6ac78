// Where the engine meets code that is not its own: the host's calls into the
// engine (the exports, the IMediaFile slots, the C interface) and the entries
// of the engine's own threads. The engine's code throws nothing on purpose,
// but the standard library it uses can (std::bad_alloc, std::length_error,
// std::logic_error), and nothing may leave the library as an exception: a
// host cannot catch what its C or Python frames do not know, and an
// exception out of a thread's entry ends the process. So each such entry runs
// its body through AtBoundary, which turns an exception into the entry's
// documented failure result and logs one line at level 1.
//
// A thread's cancellation unwinds with an exception of its own
// (abi::__forced_unwind), which must travel on: swallowing it aborts the
// process. AtBoundary lets it pass, and so any exception that is not a C++
// one. It tells them by the C++ runtime's type of the exception in hand,
// which such an exception does not have, rather than by a handler for
// abi::__forced_unwind: that exception carries no object, and the handler
// would bind a reference to null (UndefinedBehaviorSanitizer says so).
#pragma once

#include <cxxabi.h>

#include <exception>
#include <utility>

#include "base/Log.h"

namespace vemora {

// Runs body() and returns its result; failure (and a log line naming where)
// when it throws.
template <class Result, class Body>
Result AtBoundary(const wchar_t* where, Result failure, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        if (abi::__cxa_current_exception_type() == nullptr) {
            throw;  // a cancellation's unwinding, or another foreign exception
        }
        try {
            throw;
        } catch (const std::exception& error) {
            Log(LogError, L"%ls: failed: %s", where, error.what());
        } catch (...) {
            Log(LogError, L"%ls: failed", where);
        }
    }
    return failure;
}

// The same for a body without a result.
template <class Body>
void AtBoundary(const wchar_t* where, Body&& body) {
    AtBoundary(where, 0, [&] {
        std::forward<Body>(body)();
        return 0;
    });
}

}  // namespace vemora
