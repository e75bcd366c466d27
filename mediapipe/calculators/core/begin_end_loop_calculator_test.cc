/*
 * Tests the BeginLoop and EndLoop calculators by running small graphs through TestGraph. A
 * parameterised loop over NormalizedRects uses a GateCalculator body, driven by the cloned "keep"
 * flag, to drop elements. Each case checks the collected output packets and that the loop settles
 * its output at each input timestamp. A second test checks BeginLoop's item, clone and BATCH_END
 * streams and their loop timestamps. A last test checks that an EndLoop without BATCH_END fails to
 * initialise.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/formats/rect.pb.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A loop over rects whose body passes each rect when the cloned "keep" flag
// of its input packet says so: a body may drop elements.
constexpr char kLoopGraph[] = R"pb(
  input_stream: "rects"
  input_stream: "keep"
  node {
    calculator: "BeginLoopNormalizedRectCalculator"
    input_stream: "ITERABLE:rects"
    input_stream: "CLONE:keep"
    output_stream: "ITEM:rect"
    output_stream: "CLONE:loop_keep"
    output_stream: "BATCH_END:batch_end"
  }
  node {
    calculator: "GateCalculator"
    input_stream: "rect"
    input_stream: "ALLOW:loop_keep"
    output_stream: "kept_rect"
  }
  node {
    calculator: "EndLoopNormalizedRectCalculator"
    input_stream: "ITEM:kept_rect"
    input_stream: "BATCH_END:batch_end"
    output_stream: "ITERABLE:kept_rects"
  }
)pb";

// All rects share the same geometry and differ only in rect_id, which identifies each element as
// it passes through the loop.
NormalizedRect Rect(int id) {
  NormalizedRect rect;
  rect.set_x_center(0.5f);
  rect.set_y_center(0.5f);
  rect.set_width(0.1f);
  rect.set_height(0.1f);
  rect.set_rect_id(id);
  return rect;
}

// Reduces an output packet to its ids, so outputs compare as plain numbers.
std::vector<int64_t> Ids(const std::vector<NormalizedRect>& rects) {
  std::vector<int64_t> ids;
  for (const NormalizedRect& rect : rects) ids.push_back(rect.rect_id());
  return ids;
}

struct LoopInput {
  int64_t timestamp;
  // "keep" is still sent at a timestamp that has no rects.
  std::optional<std::vector<int>> ids;  // nullopt: no packet, only a bound
  bool keep;
};

struct LoopCase {
  std::string name;
  std::vector<LoopInput> inputs;
  // Output packets: (timestamp, rect ids).
  std::vector<std::pair<int64_t, std::vector<int64_t>>> outputs;
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class BeginEndLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(BeginEndLoopTest, CollectsTheBodysResultsAtTheInputTimestamp) {
  const LoopCase& c = GetParam();
  // Only kept_rects is observed. Packets on the inner streams are not checked here.
  auto graph = TestGraph::Create(kLoopGraph, {"kept_rects"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  for (const LoopInput& in : c.inputs) {
    ASSERT_TRUE((*graph)->Send("keep", in.keep, in.timestamp).ok());
    if (in.ids.has_value()) {
      std::vector<NormalizedRect> rects;
      for (int id : *in.ids) rects.push_back(Rect(id));
      ASSERT_TRUE((*graph)->Send("rects", rects, in.timestamp).ok());
      // The loop settles its output at the input timestamp, packet or not.
      EXPECT_EQ((*graph)->Settled("kept_rects"), Timestamp(in.timestamp));
    }
  }
  // Finish closes the inputs and waits for the graph, so every output packet has been collected
  // before it is read.
  const absl::Status finished = (*graph)->Finish();
  ASSERT_TRUE(finished.ok()) << finished;
  std::vector<std::pair<int64_t, std::vector<int64_t>>> outputs;
  for (const Packet& packet : (*graph)->Packets("kept_rects")) {
    outputs.emplace_back(packet.Timestamp().Value(),
                         Ids(packet.Get<std::vector<NormalizedRect>>()));
  }
  EXPECT_THAT(outputs, ElementsAreArray(c.outputs));
}

// In EmptyResultsGiveNoPacket, keep=false at 10 makes the gate drop both rects, and 20 has no
// rects at all. Neither timestamp yields a packet, so only 30 yields {5}.
INSTANTIATE_TEST_SUITE_P(
    Loops, BeginEndLoopTest,
    ::testing::Values(LoopCase{"RoundTripKeepsOrder",
                               {{10, std::vector<int>{1, 2, 3}, true},
                                {20, std::vector<int>{4}, true}},
                               {{10, {1, 2, 3}}, {20, {4}}}},
                      // No element survives the body, or there is none: no packet, only a bound.
                      LoopCase{"EmptyResultsGiveNoPacket",
                               {{10, std::vector<int>{1, 2}, false},
                                {20, std::vector<int>{}, true},
                                {30, std::vector<int>{5}, true}},
                               {{30, {5}}}},
                      // A timestamp with only a bound on ITERABLE passes through the loop too.
                      LoopCase{"BoundOnlyInput",
                               {{10, std::nullopt, true}, {20, std::vector<int>{7, 8}, true}},
                               {{20, {7, 8}}}}),
    [](const auto& info) { return info.param.name; });

// BeginLoop's own outputs: items and clones at consecutive loop timestamps,
// and BATCH_END on the last one, holding the input timestamp.
TEST(BeginLoopCalculatorTest, EmitsItemsClonesAndBatchEndAtLoopTimestamps) {
  // BeginLoop is run alone so that its raw outputs can be observed.
  auto graph = TestGraph::Create(R"pb(
                                   input_stream: "values"
                                   input_stream: "tag"
                                   node {
                                     calculator: "BeginLoopIntCalculator"
                                     input_stream: "ITERABLE:values"
                                     input_stream: "CLONE:tag"
                                     output_stream: "ITEM:value"
                                     output_stream: "CLONE:loop_tag"
                                     output_stream: "BATCH_END:batch_end"
                                   }
                                 )pb",
                                 {"value", "loop_tag", "batch_end"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  ASSERT_TRUE((*graph)->Send("tag", std::string("a"), 100).ok());
  ASSERT_TRUE((*graph)->Send("values", std::vector<int>{7, 8, 9}, 100).ok());
  ASSERT_TRUE((*graph)->Send("tag", std::string("b"), 200).ok());
  ASSERT_TRUE((*graph)->Send("values", std::vector<int>{}, 200).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Values<int>("value"), ElementsAre(7, 8, 9));
  // Loop timestamps run on across inputs instead of restarting. The items 7, 8 and 9 of the input
  // at 100 take 0, 1 and 2, and the first BATCH_END shares loop timestamp 2 with the last item.
  EXPECT_THAT((*graph)->Timestamps("value"), ElementsAre(0, 1, 2));
  EXPECT_THAT((*graph)->Values<std::string>("loop_tag"), ElementsAre("a", "a", "a"));
  // The empty collection uses up loop timestamp 3 for its BATCH_END alone.
  EXPECT_THAT((*graph)->Timestamps("batch_end"), ElementsAre(2, 3));
  // Each BATCH_END packet carries its input's timestamp, which is what EndLoop uses to emit its
  // result at the input time.
  EXPECT_THAT((*graph)->Values<Timestamp>("batch_end"),
              ElementsAre(Timestamp(100), Timestamp(200)));
}

// No graph is run. Initialize fails on the missing BATCH_END input alone.
TEST(EndLoopCalculatorTest, RequiresBatchEnd) {
  CalculatorGraph graph;
  EXPECT_FALSE(graph
                   .Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(R"pb(
                     input_stream: "item"
                     node {
                       calculator: "EndLoopFloatCalculator"
                       input_stream: "ITEM:item"
                       output_stream: "ITERABLE:items"
                     }
                   )pb"))
                   .ok());
}

}  // namespace
}  // namespace mediapipe
