/*
 * Keeps a table, indexed by TraceEvent, of each event's code and default text, plus one atomic
 * flag per event. The claiming caller alone sends cmd 0, sub_cmd 0, the code, the text and the
 * current time straight to the receiver on its own thread, without the VQOS queue.
 */
#include "session/trace_events.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "session/clock.h"
#include "session/vqos.h"

namespace nuvela {
namespace {

struct TraceInfo {
  int32_t error_code;
  const char* message;
};

// Indexed by TraceEvent.
constexpr TraceInfo kTraces[] = {
    {-1006, "Nuvela: processVideoFrame"},
    {-2006, ""},
    {-1007, "Nuvela: processVideoFrame nil config"},
    {-1008, "Nuvela: processVideoFrame() finish 1st frame"},
    {-1001, "Nuvela: mediapipeGraph.didOutputPixelBuffer"},
    {-1002, "Nuvela: call onEffectResult"},
    {-1003, "Nuvela: mediapipeGraph.didOutputPacket"},
    {-1004, "Nuvela: mediapipeGraph.didOutputPacket"},
    {-1005, "Nuvela: mediapipeGraph.didOutputPacket get Geo"},
};
constexpr int kTraceCount = sizeof(kTraces) / sizeof(kTraces[0]);

std::atomic<bool> reported[kTraceCount];  // zero-initialised: no event reported at load

// True for exactly one caller per event in the life of the process.
bool ClaimFirstReport(TraceEvent event) {
  std::atomic<bool>& flag = reported[static_cast<int>(event)];
  // The relaxed load lets later calls skip the read-modify-write; the exchange settles races,
  // since only the thread that turns false into true gets true.
  return !flag.load(std::memory_order_relaxed) && !flag.exchange(true);
}

void Report(TraceEvent event, std::string message) {
  const int64_t now = GetCurrentTimeMs();
  // exec_time 0 marks a point event.
  IOS_VQosEventCallback(0, 0, kTraces[static_cast<int>(event)].error_code, std::move(message),
                        now, 0);
}

}  // namespace

void ReportTraceOnce(TraceEvent event) {
  if (ClaimFirstReport(event)) Report(event, kTraces[static_cast<int>(event)].message);
}

void ReportTraceOnce(TraceEvent event, absl::FunctionRef<std::string()> message) {
  if (ClaimFirstReport(event)) Report(event, message());
}

}  // namespace nuvela
