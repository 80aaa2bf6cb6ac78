// FFmpeg's own messages, routed into the engine's log. FFmpeg prints to the
// process's stderr by default, which a host never asked for; once routed, its
// warnings reach the host as EventLog at level 0 and its errors (and fatal and
// panic messages) at level 1, each text prefixed "FFmpeg: " and without its
// line break. Less severe messages are dropped.
//
// The callback is process-wide: RouteFfmpegLog sets it once, on the first call
// (the first instance created); later calls do nothing. Any thread.
#pragma once

#include <string>

namespace vemora {

void RouteFfmpegLog();

// One formatted piece of an FFmpeg message on the calling thread: pieces are
// gathered until a line break ends the line, which is then logged. Returns
// the line logged, or empty while the line is not complete (for the tests).
std::string TakeFfmpegLogPiece(int level, const std::string& piece);

}  // namespace vemora
