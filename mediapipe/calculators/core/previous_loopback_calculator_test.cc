#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAreArray;

// A real feedback loop, like a tracker's: each frame's result is its own
// value followed by the previous frame's result, so LOOP depends on
// PREV_LOOP. A gate lets the test leave a frame without a result.
constexpr char kLoopGraph[] = R"pb(
  input_stream: "in"
  input_stream: "loop_allowed"
  node {
    calculator: "PreviousLoopbackCalculator"
    input_stream: "MAIN:in"
    input_stream: "LOOP:loop"
    input_stream_info: { tag_index: "LOOP" back_edge: true }
    output_stream: "PREV_LOOP:prev"
  }
  node {
    calculator: "ConcatenateInt32VectorCalculator"
    input_stream: "in"
    input_stream: "prev"
    output_stream: "history"
  }
  node {
    calculator: "GateCalculator"
    input_stream: "history"
    input_stream: "ALLOW:loop_allowed"
    output_stream: "loop"
  }
)pb";

struct LoopCase {
  std::string name;
  std::vector<int64_t> frames;
  std::vector<bool> loop_allowed;  // per frame: whether it yields a LOOP packet
  // PREV_LOOP packets: timestamp -> the previous frame's result.
  std::map<int64_t, std::vector<int32_t>> prev;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class PreviousLoopbackTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PreviousLoopbackTest, EachFrameGetsThePreviousFramesResult) {
  const LoopCase& c = GetParam();
  auto graph = TestGraph::Create(kLoopGraph, {"prev"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const int64_t t = c.frames[i];
    ASSERT_TRUE((*graph)->Send("loop_allowed", static_cast<bool>(c.loop_allowed[i]), t).ok());
    ASSERT_TRUE((*graph)->Send("in", static_cast<int32_t>(t), t).ok());
    // Every frame settles PREV_LOOP at its own timestamp, with or without a
    // packet; else the loop would wait for itself.
    ASSERT_EQ((*graph)->Settled("prev"), Timestamp(t)) << "frame " << t;
  }
  const absl::Status finished = (*graph)->Finish();
  ASSERT_TRUE(finished.ok()) << finished;
  std::map<int64_t, std::vector<int32_t>> prev;
  for (const Packet& packet : (*graph)->Packets("prev")) {
    prev[packet.Timestamp().Value()] = packet.Get<std::vector<int32_t>>();
  }
  EXPECT_THAT(prev, ElementsAreArray(c.prev));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PreviousLoopbackTest,
    ::testing::Values(
        LoopCase{"EveryFrameLoops", {1, 2, 5}, {true, true, true}, {{2, {1}}, {5, {2, 1}}}},
        // Frame 2 yields no loop result: frame 5 gets nothing, not frame 1's.
        LoopCase{
            "FrameWithoutResult", {1, 2, 5, 7}, {true, false, true, true}, {{2, {1}}, {7, {5}}}},
        LoopCase{"SingleFrame", {3}, {true}, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mediapipe
