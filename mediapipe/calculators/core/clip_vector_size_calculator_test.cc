/*
 * Runs ClipDetectionVectorSizeCalculator in small graphs and checks which detections survive,
 * whether the limit comes from the option or a side packet, and that a limit below 1 is refused.
 */
#include <map>
#include <string>
#include <vector>

#include "absl/strings/substitute.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/formats/detection.pb.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAreArray;
using ::testing::SizeIs;

// Fills $0 and $1 with the same side-packet line so the graph declares num_faces and the node
// reads it; empty options leave max_vec_size at its default.
std::string ClipGraph(const std::string& options, bool with_side_packet) {
  return absl::Substitute(R"pb(
                            input_stream: "detections" $0
                            node {
                              calculator: "ClipDetectionVectorSizeCalculator"
                              input_stream: "detections" $1
                              output_stream: "clipped"
                              options {
                                [mediapipe.ClipVectorSizeCalculatorOptions.ext] { $2 }
                              }
                            }
                          )pb",
                          with_side_packet ? R"(input_side_packet: "num_faces")" : "",
                          with_side_packet ? R"(input_side_packet: "num_faces")" : "", options);
}

// Each detection's id is its index, so the ids kept after clipping show both which elements
// survived and their order.
std::vector<Detection> Detections(int count) {
  std::vector<Detection> detections(count);
  for (int i = 0; i < count; ++i) detections[i].set_detection_id(i);
  return detections;
}

struct ClipCase {
  std::string name;
  std::string options;
  int side_packet;  // 0: none
  int input_size;
  std::vector<int64_t> kept_ids;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class ClipVectorSizeTest : public ::testing::TestWithParam<ClipCase> {};

// Sends one vector at timestamp 4 and expects exactly one clipped vector back.
TEST_P(ClipVectorSizeTest, KeepsTheFirstElements) {
  const ClipCase& c = GetParam();
  auto graph = TestGraph::Create(ClipGraph(c.options, c.side_packet > 0), {"clipped"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  std::map<std::string, Packet> side_packets;
  if (c.side_packet > 0) side_packets["num_faces"] = MakePacket<int>(c.side_packet);
  ASSERT_TRUE((*graph)->Start(side_packets).ok());
  ASSERT_TRUE((*graph)->Send("detections", Detections(c.input_size), 4).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  const auto clipped = (*graph)->Values<std::vector<Detection>>("clipped");
  ASSERT_THAT(clipped, SizeIs(1));
  std::vector<int64_t> ids;
  for (const Detection& d : clipped[0]) ids.push_back(d.detection_id());
  EXPECT_THAT(ids, ElementsAreArray(c.kept_ids));
}

// For example, SidePacketOverridesOption sets the option to 2 and sends 3 as the side packet, so
// an input of 5 keeps ids 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ClipVectorSizeTest,
    ::testing::Values(ClipCase{"DefaultKeepsOne", "", 0, 3, {0}},
                      ClipCase{"Option", "max_vec_size: 2", 0, 3, {0, 1}},
                      ClipCase{"SidePacketOverridesOption", "max_vec_size: 2", 3, 5, {0, 1, 2}},
                      ClipCase{"ShorterInputUnchanged", "max_vec_size: 4", 0, 2, {0, 1}},
                      ClipCase{"EmptyInput", "", 0, 0, {}}),
    [](const auto& info) { return info.param.name; });

// A 0 in the options fails at Initialize, when the contract is checked; a 0 side packet passes
// creation with the default option and fails only at Start, when Open reads it.
TEST(ClipVectorSizeCalculatorTest, RefusesSizeBelowOne) {
  CalculatorGraph graph;
  EXPECT_FALSE(graph
                   .Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(
                       ClipGraph("max_vec_size: 0", /*with_side_packet=*/false)))
                   .ok());
  auto with_side_packet = TestGraph::Create(ClipGraph("", true), {"clipped"});
  ASSERT_TRUE(with_side_packet.ok()) << with_side_packet.status();
  EXPECT_FALSE((*with_side_packet)->Start({{"num_faces", MakePacket<int>(0)}}).ok());
}

}  // namespace
}  // namespace mediapipe
