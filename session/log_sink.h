// File: session/log_sink.h
//
// The library's platform log: the session's "Nuvela: " lines, the settings object's lines and the
// resource resolution lines all go through one process-wide sink. By default each line is written
// to stderr followed by a newline; a host (or a test) may route the lines elsewhere:
//
//   nuvela::SetLogSink([](absl::string_view line) { MyLogger::Info(line); });
//   ...
//   nuvela::SetLogSink(nullptr);  // back to stderr
//
// The sink may be called from any thread, including several at once, so it must be thread-safe.
#ifndef SESSION_LOG_SINK_H_
#define SESSION_LOG_SINK_H_

#include <functional>

#include "absl/strings/string_view.h"

namespace nuvela {

// Receives one log line, without a trailing newline.
using LogSink = std::function<void(absl::string_view line)>;

// Replaces the process-wide sink; a null sink restores the default (stderr). A line being written
// while the sink is replaced still goes to the sink that was current when its write began.
void SetLogSink(LogSink sink);

// Writes one line through the current sink.
void LogLine(absl::string_view line);

}  // namespace nuvela

#endif  // SESSION_LOG_SINK_H_
