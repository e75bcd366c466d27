/*
 * Runs NormalizedRectVectorHasMinSizeCalculator over vectors of sizes 0, 1 and 2 and checks the
 * bool emitted for each under option and side-packet minimums, plus rejection of a negative
 * minimum.
 */
#include <map>
#include <string>
#include <vector>

#include "absl/strings/substitute.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/formats/rect.pb.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fills $0 and $1 with the same side-packet line so both graph and node get num_faces, and puts
// the options text into the extension block.
std::string MinSizeGraph(const std::string& options, bool with_side_packet) {
  return absl::Substitute(R"pb(
                            input_stream: "rects" $0
                            node {
                              calculator: "NormalizedRectVectorHasMinSizeCalculator"
                              input_stream: "ITERABLE:rects" $1
                              output_stream: "has_min_size"
                              options {
                                [mediapipe.CollectionHasMinSizeCalculatorOptions.ext] { $2 }
                              }
                            }
                          )pb",
                          with_side_packet ? R"(input_side_packet: "num_faces")" : "",
                          with_side_packet ? R"(input_side_packet: "num_faces")" : "", options);
}

struct MinSizeCase {
  std::string name;
  std::string options;
  // Uses -1 for "none" because 0 is a valid minimum that must still be sendable.
  int side_packet;             // -1: none
  std::vector<bool> expected;  // for collections of sizes 0, 1, 2
};

void PrintTo(const MinSizeCase& c, std::ostream* os) { *os << c.name; }

class HasMinSizeTest : public ::testing::TestWithParam<MinSizeCase> {};

// Each vector is sent at a timestamp equal to its size, so output timestamps 0, 1, 2 also show
// that no input was dropped.
TEST_P(HasMinSizeTest, ComparesTheSizeWithTheMinimum) {
  const MinSizeCase& c = GetParam();
  auto graph = TestGraph::Create(MinSizeGraph(c.options, c.side_packet >= 0), {"has_min_size"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  std::map<std::string, Packet> side_packets;
  if (c.side_packet >= 0) side_packets["num_faces"] = MakePacket<int>(c.side_packet);
  ASSERT_TRUE((*graph)->Start(side_packets).ok());
  for (int size = 0; size < 3; ++size) {
    ASSERT_TRUE((*graph)->Send("rects", std::vector<NormalizedRect>(size), size).ok());
  }
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Values<bool>("has_min_size"), ElementsAreArray(c.expected));
  EXPECT_THAT((*graph)->Timestamps("has_min_size"), ElementsAre(0, 1, 2));
}

// For example, SidePacketOverridesOption replaces the option's 2 with 1, so sizes 0, 1, 2 give
// false, true, true.
INSTANTIATE_TEST_SUITE_P(
    Minimums, HasMinSizeTest,
    ::testing::Values(MinSizeCase{"DefaultZero", "", -1, {true, true, true}},
                      MinSizeCase{"Option", "min_size: 2", -1, {false, false, true}},
                      MinSizeCase{
                          "SidePacketOverridesOption", "min_size: 2", 1, {false, true, true}}),
    [](const auto& info) { return info.param.name; });

// A negative option fails at Initialize through the contract check; a negative side packet passes
// creation and fails at Start, when Open reads it.
TEST(CollectionHasMinSizeCalculatorTest, RefusesNegativeMinimum) {
  CalculatorGraph graph;
  EXPECT_FALSE(graph
                   .Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(
                       MinSizeGraph("min_size: -1", /*with_side_packet=*/false)))
                   .ok());
  auto with_side_packet = TestGraph::Create(MinSizeGraph("", true), {"has_min_size"});
  ASSERT_TRUE(with_side_packet.ok()) << with_side_packet.status();
  EXPECT_FALSE((*with_side_packet)->Start({{"num_faces", MakePacket<int>(-1)}}).ok());
}

}  // namespace
}  // namespace mediapipe
