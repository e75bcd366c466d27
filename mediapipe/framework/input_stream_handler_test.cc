// Input stream handlers as MediaPipe defines them, scripted on small graphs:
// which Process calls a node gets, and what each input holds in each call.
#include "mediapipe/framework/input_stream_handler.h"

#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/parse_text_proto.h"
#include "mediapipe/framework/test_calculators.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAreArray;

struct HandlerCase {
  std::string name;
  // Graph inputs "a" and "b" (and any others the nodes name), side packets
  // "log" and "hold".
  std::string graph;
  // "a@5" adds 5 at timestamp 5 to "a"; "bound a@5" sets a's timestamp bound
  // to 5; "empty a@5" adds an empty packet at 5; "close a"; "idle" waits
  // until the graph is idle; "entered" waits until the held call started;
  // "release" lets it go. The inputs are closed at the end.
  std::vector<std::string> steps;
  std::vector<std::string> calls;  // the recorder's log, "close" last
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

absl::Status RunStep(CalculatorGraph& graph, HoldPoint& hold, const std::string& step) {
  if (step == "idle") return graph.WaitUntilIdle();
  if (step == "entered") {
    hold.entered.WaitForNotification();
    return absl::OkStatus();
  }
  if (step == "release") {
    hold.release.Notify();
    return absl::OkStatus();
  }
  if (absl::StartsWith(step, "close ")) return graph.CloseInputStream(step.substr(6));
  const std::vector<std::string> words = absl::StrSplit(step, ' ');
  const std::vector<std::string> parts = absl::StrSplit(words.back(), '@');
  int64_t timestamp = 0;
  if (words.size() > 2 || parts.size() != 2 || !absl::SimpleAtoi(parts[1], &timestamp)) {
    return absl::InvalidArgumentError("bad step " + step);
  }
  if (words[0] == "bound")
    return graph.SetInputStreamTimestampBound(parts[0], Timestamp(timestamp));
  if (words[0] == "empty")
    return graph.AddPacketToInputStream(parts[0], Packet().At(Timestamp(timestamp)));
  return graph.AddPacketToInputStream(
      parts[0], MakePacket<int>(static_cast<int>(timestamp)).At(Timestamp(timestamp)));
}

class InputStreamHandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(InputStreamHandlerTest, CallsAsMediaPipe) {
  const HandlerCase& c = GetParam();
  CallLog log;
  HoldPoint hold;
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(c.graph)).ok());
  ASSERT_TRUE(
      graph.StartRun({{"log", MakePacket<CallLog*>(&log)}, {"hold", MakePacket<HoldPoint*>(&hold)}})
          .ok());
  for (const std::string& step : c.steps) {
    const absl::Status status = RunStep(graph, hold, step);
    ASSERT_TRUE(status.ok()) << step << ": " << status;
  }
  ASSERT_TRUE(graph.CloseAllInputStreams().ok());
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  EXPECT_THAT(log.Lines(), ElementsAreArray(c.calls));
}

constexpr char kRecorder[] = R"pb(
  input_stream: "a"
  input_stream: "b"
  node {
    calculator: "CallRecorderCalculator"
    input_stream: "a"
    input_stream: "b"
    input_side_packet: "LOG:log"
  }
)pb";

constexpr char kBoundsRecorder[] = R"pb(
  input_stream: "a"
  input_stream: "b"
  node {
    calculator: "BoundsCallRecorderCalculator"
    input_stream: "a"
    input_stream: "b"
    input_side_packet: "LOG:log"
  }
)pb";

INSTANTIATE_TEST_SUITE_P(
    Handlers, InputStreamHandlerTest,
    ::testing::Values(
        // Packets that reach the node together at one timestamp make one call.
        HandlerCase{"ImmediateSameTimestampIsOneCall",
                    R"pb(
                      input_stream: "x"
                      input_stream: "y"
                      node {
                        calculator: "PassThroughCalculator"
                        input_stream: "x"
                        input_stream: "y"
                        output_stream: "a"
                        output_stream: "b"
                      }
                      node {
                        calculator: "CallRecorderCalculator"
                        input_stream: "a"
                        input_stream: "b"
                        input_side_packet: "LOG:log"
                      }
                    )pb",
                    {"x@5", "y@5", "idle"},
                    {"5 [5@5 5@5]", "close"}},
        // An input without a packet carries an empty packet one below its
        // bound; a closing input makes one call at the others' bound, seen done.
        HandlerCase{"ImmediateEmptyInputIsItsBoundMinusOne",
                    kRecorder,
                    {"b@2", "idle", "a@5", "idle", "close a", "idle"},
                    {"2 [-@Timestamp::Unstarted() 2@2]", "5 [5@5 -@2]",
                     "3 [-@Timestamp::Max()! -@2]", "close"}},
        // With timestamp bounds processed, each closing input is processed
        // once at Timestamp::Max().
        HandlerCase{"ImmediateBoundsCloseAtMax",
                    kBoundsRecorder,
                    {"a@5", "idle", "close a", "idle", "close b", "idle"},
                    {"5 [5@5 -@Timestamp::Unstarted()]",
                     "Timestamp::Max() [-@Timestamp::Max()! -@Timestamp::Unstarted()]",
                     "Timestamp::Max() [-@Timestamp::Max()! -@Timestamp::Max()!]", "close"}},
        // A graph-level handler overrides the calculator's own choice...
        HandlerCase{"GraphLevelHandlerOverridesCalculator",
                    std::string(R"pb(input_stream_handler {
                                       input_stream_handler: "DefaultInputStreamHandler"
                                     })pb") +
                        kRecorder,
                    {"a@5", "idle", "b@5", "idle"},
                    {"5 [5@5 5@5]", "close"}},
        // ... and the node's own config overrides the graph's.
        HandlerCase{"NodeHandlerOverridesGraphLevel",
                    R"pb(
                      input_stream: "a"
                      input_stream: "b"
                      input_stream_handler { input_stream_handler: "DefaultInputStreamHandler" }
                      node {
                        calculator: "CallRecorderCalculator"
                        input_stream: "a"
                        input_stream: "b"
                        input_side_packet: "LOG:log"
                        input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
                      }
                    )pb",
                    {"a@5", "idle", "b@5", "idle"},
                    {"5 [5@5 -@Timestamp::Unstarted()]", "5 [-@5 5@5]",
                     "6 [-@Timestamp::Max()! -@5]", "close"}},
        // Packets piled up behind a busy node are cut back by timestamp on
        // all inputs at once: no call sees a packet whose partner was dropped.
        HandlerCase{"FixedSizeDropsAlignedTimestamps",
                    R"pb(
                      input_stream: "a"
                      input_stream: "b"
                      num_threads: 2
                      node {
                        calculator: "CallRecorderCalculator"
                        input_stream: "a"
                        input_stream: "b"
                        input_side_packet: "LOG:log"
                        input_side_packet: "HOLD:hold"
                        input_stream_handler { input_stream_handler: "FixedSizeInputStreamHandler" }
                      }
                    )pb",
                    {"a@0", "b@0", "entered", "a@1", "b@1", "a@2", "b@2", "a@3", "release", "idle",
                     "b@3", "idle"},
                    {"0 [0@0 0@0]", "3 [3@3 3@3]", "close"}}),
    [](const auto& info) { return info.param.name; });

// A node's timestamp offset moves its output bound only while the node cannot
// run: a bound never reaches downstream ahead of a packet the node has still
// to process, so a node behind it gets no extra call with empty inputs.
INSTANTIATE_TEST_SUITE_P(
    OffsetBounds, InputStreamHandlerTest,
    ::testing::Values(
        // MediaPipe's own case: four inputs, four bound-only calls downstream.
        HandlerCase{"OneCallPerBoundBehindAnOffset",
                    R"pb(
                      input_stream: "a"
                      node {
                        calculator: "ShiftByThreeCalculator"
                        input_stream: "a"
                        output_stream: "futures"
                      }
                      node {
                        calculator: "SilentOffsetCalculator"
                        input_stream: "futures"
                        output_stream: "bounds"
                      }
                      node {
                        calculator: "BoundsCallRecorderCalculator"
                        input_stream: "bounds"
                        input_side_packet: "LOG:log"
                      }
                    )pb",
                    {"a@0", "idle", "a@10", "idle", "a@20", "idle", "a@30", "idle"},
                    {"3 [-@3]", "13 [-@13]", "23 [-@23]", "33 [-@33]",
                     "Timestamp::Max() [-@Timestamp::Max()!]", "close"}},
        HandlerCase{
            "PassThroughChainCallsOnlyAtPackets",
            R"pb(
              input_stream: "a"
              node { calculator: "PassThroughCalculator" input_stream: "a" output_stream: "p" }
              node {
                calculator: "BoundsCallRecorderCalculator"
                input_stream: "p"
                input_side_packet: "LOG:log"
              }
            )pb",
            {"a@5", "idle", "a@7", "idle"},
            {"5 [5@5]", "7 [7@7]", "Timestamp::Max() [-@Timestamp::Max()!]", "close"}},
        HandlerCase{
            "PositiveOffsetGivesNoEarlyBound",
            R"pb(
              input_stream: "a"
              node { calculator: "ShiftByTwoCalculator" input_stream: "a" output_stream: "s" }
              node {
                calculator: "BoundsCallRecorderCalculator"
                input_stream: "s"
                input_side_packet: "LOG:log"
              }
            )pb",
            {"a@10", "idle", "a@20", "idle"},
            {"12 [10@12]", "22 [20@22]", "Timestamp::Max() [-@Timestamp::Max()!]", "close"}},
        HandlerCase{
            "NegativeOffsetGivesNoEarlyBound",
            R"pb(
              input_stream: "a"
              node { calculator: "ShiftBackByOneCalculator" input_stream: "a" output_stream: "s" }
              node {
                calculator: "BoundsCallRecorderCalculator"
                input_stream: "s"
                input_side_packet: "LOG:log"
              }
            )pb",
            {"a@10", "idle", "a@20", "idle"},
            {"9 [10@9]", "19 [20@19]", "Timestamp::Max() [-@Timestamp::Max()!]", "close"}},
        // Packets queued on both inputs: the node runs first, then moves its bound.
        HandlerCase{"QueuedPacketsRunBeforeTheBoundMoves",
                    R"pb(
                      input_stream: "a"
                      input_stream: "b"
                      node {
                        calculator: "PassThroughCalculator"
                        input_stream: "a"
                        input_stream: "b"
                        output_stream: "p"
                        output_stream: "q"
                      }
                      node {
                        calculator: "BoundsCallRecorderCalculator"
                        input_stream: "p"
                        input_side_packet: "LOG:log"
                      }
                    )pb",
                    {"a@4", "b@2", "idle", "b@9", "idle"},
                    {"2 [-@2]", "4 [4@4]", "9 [-@9]", "Timestamp::Max() [-@Timestamp::Max()!]",
                     "close"}}),
    [](const auto& info) { return info.param.name; });

constexpr char kOneInputBoundsRecorder[] = R"pb(
  input_stream: "a"
  node { calculator: "BoundsCallRecorderCalculator" input_stream: "a" input_side_packet: "LOG:log" }
)pb";

// The host moves a graph input's bound with SetInputStreamTimestampBound or
// an empty packet; a node that processes bounds sees each one.
INSTANTIATE_TEST_SUITE_P(
    GraphInputBounds, InputStreamHandlerTest,
    ::testing::Values(
        // MediaPipe's own case, shortened: bounds become calls.
        HandlerCase{"SetBoundReachesTheNode",
                    kOneInputBoundsRecorder,
                    {"bound a@11", "idle", "bound a@21", "idle", "bound a@15", "idle"},
                    {"10 [-@10]", "20 [-@20]", "Timestamp::Max() [-@Timestamp::Max()!]", "close"}},
        HandlerCase{"EmptyPacketIsABound",
                    kOneInputBoundsRecorder,
                    {"empty a@10", "idle", "a@12", "idle", "empty a@20", "idle"},
                    {"10 [-@10]", "12 [12@12]", "20 [-@20]",
                     "Timestamp::Max() [-@Timestamp::Max()!]", "close"}}),
    [](const auto& info) { return info.param.name; });

// MAIN + LOOP at each MAIN packet; nothing without one (a second call at one
// timestamp would fail the run).
class LoopSumCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("MAIN").Set<int>();
    cc->Inputs().Tag("LOOP").Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (cc->Inputs().Tag("MAIN").IsEmpty()) return absl::OkStatus();
    RET_CHECK(!cc->Inputs().Tag("LOOP").IsEmpty());
    cc->Outputs().Index(0).Add(
        new int(cc->Inputs().Tag("MAIN").Get<int>() + cc->Inputs().Tag("LOOP").Get<int>()),
        cc->InputTimestamp());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(LoopSumCalculator);

// A node with the default handler on a loop runs once per timestamp, when the
// back edge has settled it too: sum(t) = in(t) + sum(t - 1).
TEST(InputStreamHandlerLoopTest, DefaultHandlerOnALoopRunsOncePerTimestamp) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(R"pb(
                    input_stream: "in"
                    node {
                      calculator: "LoopSumCalculator"
                      input_stream: "MAIN:in"
                      input_stream: "LOOP:previous_sum"
                      input_stream_info: { tag_index: "LOOP" back_edge: true }
                      output_stream: "sum"
                    }
                    node {
                      calculator: "UnitDelayCalculator"
                      input_stream: "sum"
                      output_stream: "previous_sum"
                    }
                  )pb"))
                  .ok());
  std::vector<std::pair<int64_t, int>> sums;
  ASSERT_TRUE(graph
                  .ObserveOutputStream("sum",
                                       [&sums](const Packet& p) {
                                         sums.emplace_back(p.Timestamp().Value(), p.Get<int>());
                                         return absl::OkStatus();
                                       })
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(i + 1).At(Timestamp(i))).ok());
  }
  ASSERT_TRUE(graph.CloseAllInputStreams().ok());
  // The loop never closes by itself: the run ends once nothing can enter.
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  EXPECT_THAT(sums, ElementsAreArray(std::vector<std::pair<int64_t, int>>{
                        {0, 1}, {1, 3}, {2, 6}, {3, 10}, {4, 15}}));
}

}  // namespace
}  // namespace mediapipe
