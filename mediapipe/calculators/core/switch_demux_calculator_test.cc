/*
 * Drives SwitchDemuxCalculator and SwitchMuxCalculator in single-node graphs through TestGraph,
 * sending packets in chosen orders and reading output values, timestamps and side packets. The
 * cases cover the starting channel from options, switches made by SELECT or ENABLE packets, side
 * packets reaching channels, packets that arrive before or after their selection, and the error
 * raised for selecting a channel that does not exist.
 */
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Channel side packets exist only for channels 0 and 2, and the options start the node on channel
// 2.
constexpr char kDemuxGraph[] = R"pb(
  input_stream: "select"
  input_stream: "frame"
  input_side_packet: "environment"
  node {
    calculator: "SwitchDemuxCalculator"
    input_stream: "SELECT:select"
    input_stream: "FRAME:frame"
    input_side_packet: "ENVIRONMENT:environment"
    output_stream: "C0__FRAME:frame_0"
    output_stream: "C1__FRAME:frame_1"
    output_stream: "C2__FRAME:frame_2"
    output_side_packet: "C0__ENVIRONMENT:environment_0"
    output_side_packet: "C2__ENVIRONMENT:environment_2"
    options {
      [mediapipe.SwitchContainerOptions.ext] { select: 2 }
    }
  }
)pb";

TEST(SwitchDemuxCalculatorTest, RoutesEachFrameToTheSelectedChannel) {
  auto graph = TestGraph::Create(kDemuxGraph, {"frame_0", "frame_1", "frame_2"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start({{"environment", MakePacket<std::string>("env")}}).ok());
  // Until a SELECT packet arrives, the options choose channel 2.
  ASSERT_TRUE((*graph)->Send("frame", 0, 0).ok());
  // Select 1 at timestamp 1 claims frames 1 and 2 for channel 1, while frame 0 stays on channel 2.
  ASSERT_TRUE((*graph)->Send("select", 1, 1).ok());
  ASSERT_TRUE((*graph)->Send("frame", 1, 1).ok());
  ASSERT_TRUE((*graph)->Send("frame", 2, 2).ok());
  // Select 0 at timestamp 3 moves frame 3 to channel 0.
  ASSERT_TRUE((*graph)->Send("select", 0, 3).ok());
  ASSERT_TRUE((*graph)->Send("frame", 3, 3).ok());
  // Every channel learns that timestamp 3 is settled, not only the selected one.
  EXPECT_EQ((*graph)->Settled("frame_0"), Timestamp(3));
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Timestamps("frame_0"), ElementsAre(3));
  EXPECT_THAT((*graph)->Timestamps("frame_1"), ElementsAre(1, 2));
  EXPECT_THAT((*graph)->Timestamps("frame_2"), ElementsAre(0));
  // Side packets reach every channel, so that all of them can open.
  CalculatorGraph& g = (*graph)->graph();
  // Channel 0's copy is set even though Open selected channel 2.
  EXPECT_EQ(g.GetOutputSidePacket("environment_0")->Get<std::string>(), "env");
  EXPECT_EQ(g.GetOutputSidePacket("environment_2")->Get<std::string>(), "env");
}

// The option enable: true starts the mux on channel 1.
constexpr char kMuxGraph[] = R"pb(
  input_stream: "enable"
  input_stream: "frame_0"
  input_stream: "frame_1"
  input_side_packet: "mesh_0"
  input_side_packet: "mesh_1"
  node {
    calculator: "SwitchMuxCalculator"
    input_stream: "ENABLE:enable"
    input_stream: "C0__FRAME:frame_0"
    input_stream: "C1__FRAME:frame_1"
    input_side_packet: "C0__MESH:mesh_0"
    input_side_packet: "C1__MESH:mesh_1"
    output_stream: "FRAME:frame"
    output_side_packet: "MESH:mesh"
    options {
      [mediapipe.SwitchContainerOptions.ext] { enable: true }
    }
  }
)pb";

TEST(SwitchMuxCalculatorTest, PassesOnlyTheSelectedChannel) {
  auto graph = TestGraph::Create(kMuxGraph, {"frame"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)
                  ->Start({{"mesh_0", MakePacket<std::string>("zero")},
                           {"mesh_1", MakePacket<std::string>("one")}})
                  .ok());
  // The options enable channel 1 until ENABLE says otherwise.
  ASSERT_TRUE((*graph)->Send("frame_0", 0, 1).ok());
  // Timestamp 1 is under channel 1, so frame_1's 1 passes and frame_0's 0 is not passed on.
  ASSERT_TRUE((*graph)->Send("frame_1", 1, 1).ok());
  // From timestamp 2 channel 0 is selected, so at timestamp 3 frame_0's 0 passes and frame_1's 1
  // is not passed on, even though it was sent first.
  ASSERT_TRUE((*graph)->Send("enable", false, 2).ok());
  ASSERT_TRUE((*graph)->Send("frame_1", 1, 3).ok());
  ASSERT_TRUE((*graph)->Send("frame_0", 0, 3).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Values<int>("frame"), ElementsAre(1, 0));
  EXPECT_THAT((*graph)->Timestamps("frame"), ElementsAre(1, 3));
  // MESH comes from the channel selected in Open, which is channel 1.
  EXPECT_EQ((*graph)->graph().GetOutputSidePacket("mesh")->Get<std::string>(), "one");
}

// One int sent to a graph input, in the order of the case.
struct Send {
  std::string stream;
  int value;
  int64_t timestamp;
};

struct HistoryCase {
  std::string name;
  std::vector<Send> sends;
  std::map<std::string, std::vector<int>> expected;  // values by observed stream
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class ChannelHistoryTest : public ::testing::TestWithParam<std::tuple<const char*, HistoryCase>> {};

// Each packet takes the channel selected for its own timestamp, whatever the
// order in which the packet and the selection arrive.
TEST_P(ChannelHistoryTest, EachTimestampTakesItsOwnChannel) {
  // In the demux case, frame 1 at timestamp 1 takes the starting channel 2, and select 0 at 2
  // claims frame 2 for channel 0 even though it arrives after the frame; channel 1 gets nothing.
  const auto& [config, c] = GetParam();
  std::vector<std::string> outputs;
  // Every stream in `expected` is observed, even one expected to stay empty, so a stray packet
  // there fails the case.
  for (const auto& [stream, values] : c.expected) outputs.push_back(stream);
  auto graph = TestGraph::Create(config, outputs);
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start({{"environment", MakePacket<std::string>("env")}}).ok());
  for (const Send& send : c.sends) {
    ASSERT_TRUE((*graph)->Send(send.stream, send.value, send.timestamp).ok()) << send.stream;
  }
  ASSERT_TRUE((*graph)->Finish().ok());
  for (const auto& [stream, values] : c.expected) {
    EXPECT_EQ((*graph)->Values<int>(stream), values) << stream;
  }
}

// With no options, the mux starts on channel 0. In MuxSwitchesAtTheSelectionsTimestamp, select 1
// at 2 is sent first: 11 at timestamp 1 comes from channel 0, 22 at 2 from channel 1, and 21 and
// 12 are not passed on. In MuxKeepsASlowChannelsEarlierPackets, channel 1's 23 at timestamp 3 and
// the selection arrive before channel 0's 11 and 12, yet all three come out in timestamp order.
constexpr char kTwoChannelMux[] = R"pb(
  input_stream: "select"
  input_stream: "frame_0"
  input_stream: "frame_1"
  node {
    calculator: "SwitchMuxCalculator"
    input_stream: "SELECT:select"
    input_stream: "C0__FRAME:frame_0"
    input_stream: "C1__FRAME:frame_1"
    output_stream: "FRAME:frame"
  }
)pb";

// Channel c's packets carry 10 * (c + 1) + timestamp; the demux selects channel 2 at first.
INSTANTIATE_TEST_SUITE_P(
    Orders, ChannelHistoryTest,
    ::testing::Values(
        std::make_tuple(kDemuxGraph,
                        HistoryCase{"DemuxHoldsFramesUntilTheirSelectionIsKnown",
                                    {{"frame", 1, 1}, {"frame", 2, 2}, {"select", 0, 2}},
                                    {{"frame_0", {2}}, {"frame_1", {}}, {"frame_2", {1}}}}),
        std::make_tuple(kTwoChannelMux, HistoryCase{"MuxSwitchesAtTheSelectionsTimestamp",
                                                    {{"select", 1, 2},
                                                     {"frame_0", 11, 1},
                                                     {"frame_1", 21, 1},
                                                     {"frame_0", 12, 2},
                                                     {"frame_1", 22, 2}},
                                                    {{"frame", {11, 22}}}}),
        std::make_tuple(kTwoChannelMux, HistoryCase{"MuxKeepsASlowChannelsEarlierPackets",
                                                    {{"frame_1", 23, 3},
                                                     {"select", 1, 3},
                                                     {"frame_0", 11, 1},
                                                     {"frame_0", 12, 2}},
                                                    {{"frame", {11, 12, 23}}}})),
    [](const auto& info) { return std::get<1>(info.param).name; });

// Only C0__FRAME exists, so the channel count is 1, and select 3 at timestamp 0 fails
// SelectedChannel's range check; Finish returns that error.
TEST(SwitchMuxCalculatorTest, SelectingAMissingChannelFailsTheRun) {
  auto graph = TestGraph::Create(R"pb(
                                   input_stream: "select"
                                   input_stream: "frame_0"
                                   node {
                                     calculator: "SwitchMuxCalculator"
                                     input_stream: "SELECT:select"
                                     input_stream: "C0__FRAME:frame_0"
                                     output_stream: "FRAME:frame"
                                   }
                                 )pb",
                                 {"frame"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  ASSERT_TRUE(
      (*graph)->graph().AddPacketToInputStream("select", MakePacket<int>(3).At(Timestamp(0))).ok());
  EXPECT_THAT((*graph)->Finish().message(), HasSubstr("Channel 3 is selected"));
}

}  // namespace
}  // namespace mediapipe
