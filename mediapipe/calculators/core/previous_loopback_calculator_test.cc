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

// Each "in" packet is fed back on LOOP (through a gate, so that the test can
// leave a frame without a loop result) and comes out as "prev" on the next
// frame.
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
    calculator: "GateCalculator"
    input_stream: "in"
    input_stream: "ALLOW:loop_allowed"
    output_stream: "loop"
  }
)pb";

struct LoopCase {
  std::string name;
  std::vector<int64_t> frames;
  std::vector<bool> loop_allowed;  // per frame: whether it yields a LOOP packet
  // PREV_LOOP packets: timestamp -> value (the previous frame's timestamp).
  std::map<int64_t, int> prev;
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
    ASSERT_TRUE((*graph)->Send("in", static_cast<int>(t), t).ok());
    // Every frame settles PREV_LOOP at its own timestamp, with or without a
    // packet, so downstream nodes never wait for the loop.
    EXPECT_EQ((*graph)->Settled("prev"), Timestamp(t)) << "frame " << t;
  }
  const absl::Status finished = (*graph)->Finish();
  ASSERT_TRUE(finished.ok()) << finished;
  std::map<int64_t, int> prev;
  for (const Packet& packet : (*graph)->Packets("prev")) {
    prev[packet.Timestamp().Value()] = packet.Get<int>();
  }
  EXPECT_THAT(prev, ElementsAreArray(c.prev));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PreviousLoopbackTest,
    ::testing::Values(
        LoopCase{"EveryFrameLoops", {1, 2, 5}, {true, true, true}, {{2, 1}, {5, 2}}},
        // Frame 2 yields no loop result: frame 5 gets nothing, not frame 1's.
        LoopCase{"FrameWithoutResult", {1, 2, 5, 7}, {true, false, true, true}, {{2, 1}, {7, 5}}},
        LoopCase{"SingleFrame", {3}, {true}, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mediapipe
