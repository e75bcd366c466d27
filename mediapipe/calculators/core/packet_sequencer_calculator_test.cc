#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;

constexpr char kSequencerGraph[] = R"pb(
  input_stream: "selection"
  input_stream: "frames"
  node {
    calculator: "PacketSequencerCalculator"
    input_stream: "INPUT:selection"
    input_stream: "TICK:frames"
    output_stream: "OUTPUT:timed_selection"
  }
)pb";

TEST(PacketSequencerCalculatorTest, InputsFollowTheLatestTick) {
  auto graph = TestGraph::Create(kSequencerGraph, {"timed_selection"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  // Before any tick, an input takes the first timestamp.
  ASSERT_TRUE((*graph)->Send("selection", 1, 500).ok());
  ASSERT_TRUE((*graph)->Send("frames", 0, 10).ok());
  // Each tick settles the output at once, without an input.
  EXPECT_EQ((*graph)->Settled("timed_selection"), Timestamp(10));
  // Inputs are re-timed whatever their own timestamps.
  ASSERT_TRUE((*graph)->Send("selection", 2, 600).ok());
  ASSERT_TRUE((*graph)->Send("frames", 0, 20).ok());
  ASSERT_TRUE((*graph)->Send("selection", 3, 700).ok());
  ASSERT_TRUE((*graph)->Send("selection", 4, 800).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Values<int>("timed_selection"), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT((*graph)->Timestamps("timed_selection"),
              ElementsAre(Timestamp::Min().Value(), 11, 21, 22));
}

}  // namespace
}  // namespace mediapipe
