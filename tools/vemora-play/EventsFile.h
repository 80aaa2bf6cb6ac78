// The --events file: one JSON object per line. Lines come from the engine's
// threads (inside Notify) and from the player's own threads; a mutex keeps
// every line whole. Each line is flushed at once, so a file stays readable
// up to the last event even if the player is killed.
#pragma once

#include <mutex>
#include <string>

#include "OutputFile.h"

namespace vplay {

class EventsFile {
public:
    EventsFile() = default;
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;

    // Creates the file; false with *error set when it cannot be created.
    bool Open(const std::string& path, std::string* error);
    bool enabled() const { return file_.open(); }

    // Writes {"t":<ms>,<fields>} as one line. fields is a JSON member list
    // without braces ("\"code\":2050"). Any thread; does nothing when closed.
    void Write(long long ms, const std::string& fields);

    // Closes the file; false with *error set when a write failed.
    bool Close(std::string* error);

private:
    std::mutex mutex_;  // guards file_
    OutputFile file_;
};

}  // namespace vplay
