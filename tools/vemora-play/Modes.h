// The three ways vemora-play runs, and what they share. Each Run* function
// is called once, on the main thread, and returns the exit status.
#pragma once

#include <string>

#include "Options.h"
#include "Session.h"

namespace vplay {

int RunInfo(const Options& options);
int RunHeadless(const Options& options);
int RunWindow(const Options& options);
// Prints the player's version and the engine's: the header it was built
// with and the library file it runs on.
int RunVersion();

// Prints "vemora-play: <message>" as one line on stderr (a file name's bytes
// that are not UTF-8 as U+FFFD); returns status.
int Fail(int status, const std::string& message);

// Exit status 4 with its message when the file cannot be read, else 0.
int CheckReadable(const std::string& path);

// The message and exit status for a file the engine did not open.
int ReportOpenFailure(PlayerSession::OpenResult result, const PlayerSession& session,
                      const std::string& path);

// --audio-track and --sub on a session just opened: 0, or the exit status
// after its one line when the engine cannot do what was asked.
int ApplyTrackOptions(PlayerSession& session, const Options& options);

// The summary line both playing modes print at the end.
void PrintSummary(const PlayerSession& session);

}  // namespace vplay
