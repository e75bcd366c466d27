// Trace events are once per process, so this binary holds their tests alone.
#include "session/trace_events.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/barrier.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/qos_receiver.h"
#include "session/testing/recording_qos_receiver.h"

namespace nuvela {
namespace {

using ::nuvela::testing::QosRecord;
using ::nuvela::testing::RecordingQosReceiver;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Used with the builder overload; the table's text for this event is empty, so the expected
// message comes only from this constant.
constexpr char kInvalidFormatText[] =
    "Nuvela: Invalid pixel format: 875704438. Only supports kCVPixelFormatType_32BGRA.";

// Every trace point, as the session's paths reach them.
void ReachEveryTracePoint(std::atomic<int>* text_builds) {
  ReportTraceOnce(TraceEvent::kProcessVideoFrame);
  ReportTraceOnce(TraceEvent::kInvalidPixelFormat, [text_builds] {
    text_builds->fetch_add(1);
    return std::string(kInvalidFormatText);
  });
  ReportTraceOnce(TraceEvent::kNilConfig);
  ReportTraceOnce(TraceEvent::kFirstFrameFinished);
  ReportTraceOnce(TraceEvent::kDidOutputPixelBuffer);
  ReportTraceOnce(TraceEvent::kCallOnEffectResult);
  ReportTraceOnce(TraceEvent::kDidOutputPacket);
  ReportTraceOnce(TraceEvent::kNoFaceGeometry);
  ReportTraceOnce(TraceEvent::kFaceGeometry);
}

// Eight threads each pass every point three times, giving 24 arrivals per event, yet each event
// must yield exactly one record and the text must be built once.
TEST(TraceEventsTest, ThreadsRacingToEveryPointReportEachEventOnce) {
  auto receiver = std::make_shared<RecordingQosReceiver>();
  SetQosReceiver(receiver);
  std::atomic<int> text_builds{0};
  constexpr int kThreads = 8;
  absl::Barrier* start = new absl::Barrier(kThreads);  // deleted by the last thread through it
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Block returns true for exactly one thread, after all eight have arrived, so the barrier is
      // deleted only once every thread is past it.
      if (start->Block()) delete start;
      for (int round = 0; round < 3; ++round) ReachEveryTracePoint(&text_builds);
    });
  }
  // Trace reports run on the reporting thread rather than the QoS queue, so every record is
  // already stored after join and no WaitUntilIdle is needed.
  for (std::thread& thread : threads) thread.join();
  SetQosReceiver(nullptr);

  EXPECT_EQ(text_builds.load(), 1) << "the text is built for the one report only";
  std::vector<std::pair<int32_t, std::string>> reported;
  for (const QosRecord& r : receiver->records()) {
    EXPECT_EQ(r.cmd, 0);
    EXPECT_EQ(r.sub_cmd, 0);
    EXPECT_GT(r.start_time, 0);
    EXPECT_EQ(r.exec_time, 0);
    // value_or turns a message rejected by the UTF-8 check into a visible marker rather than a
    // crash.
    reported.emplace_back(r.error_code, r.msg.value_or("<absent>"));
  }
  // Unordered because scheduling decides which thread reports which event; a duplicate would make
  // more than nine records and fail the match.
  EXPECT_THAT(reported,
              UnorderedElementsAre(
                  Pair(-1006, "Nuvela: processVideoFrame"), Pair(-2006, kInvalidFormatText),
                  Pair(-1007, "Nuvela: processVideoFrame nil config"),
                  Pair(-1008, "Nuvela: processVideoFrame() finish 1st frame"),
                  Pair(-1001, "Nuvela: mediapipeGraph.didOutputPixelBuffer"),
                  Pair(-1002, "Nuvela: call onEffectResult"),
                  Pair(-1003, "Nuvela: mediapipeGraph.didOutputPacket"),
                  Pair(-1004, "Nuvela: mediapipeGraph.didOutputPacket"),
                  Pair(-1005, "Nuvela: mediapipeGraph.didOutputPacket get Geo")));

  // The flags are never reset: a new receiver hears none of them again.
  auto later = std::make_shared<RecordingQosReceiver>();
  SetQosReceiver(later);
  // Every flag is already set, so nothing reaches the new receiver and the text builder does not
  // run.
  ReachEveryTracePoint(&text_builds);
  SetQosReceiver(nullptr);
  EXPECT_THAT(later->records(), IsEmpty());
}

}  // namespace
}  // namespace nuvela
