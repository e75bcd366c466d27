// File: session/trace_events.h
//
// The session's one-time trace events: each is reported to the QoS receiver (cmd 0, sub_cmd 0,
// its code, its text, now, 0) the first time any thread of the process reaches its point, and
// never again, however many sessions run.
#ifndef SESSION_TRACE_EVENTS_H_
#define SESSION_TRACE_EVENTS_H_

#include <string>

#include "absl/functional/function_ref.h"

namespace nuvela {

enum class TraceEvent {
  kProcessVideoFrame,     // -1006 "Nuvela: processVideoFrame"
  kInvalidPixelFormat,    // -2006 text given by the caller
  kNilConfig,             // -1007 "Nuvela: processVideoFrame nil config"
  kFirstFrameFinished,    // -1008 "Nuvela: processVideoFrame() finish 1st frame"
  kDidOutputPixelBuffer,  // -1001 "Nuvela: mediapipeGraph.didOutputPixelBuffer"
  kCallOnEffectResult,    // -1002 "Nuvela: call onEffectResult"
  kDidOutputPacket,       // -1003 "Nuvela: mediapipeGraph.didOutputPacket"
  kNoFaceGeometry,        // -1004 "Nuvela: mediapipeGraph.didOutputPacket"
  kFaceGeometry,          // -1005 "Nuvela: mediapipeGraph.didOutputPacket get Geo"
};

// Reports `event` with its own text the first time it is reached in the process. After that it
// costs one atomic load. Thread-safe: of several threads arriving at once, exactly one reports.
void ReportTraceOnce(TraceEvent event);

// As above, with a text built by `message`, which runs only for the one report.
void ReportTraceOnce(TraceEvent event, absl::FunctionRef<std::string()> message);

}  // namespace nuvela

#endif  // SESSION_TRACE_EVENTS_H_
