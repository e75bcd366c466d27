/*
 * Runs SwitchContainer in small graphs and checks which contained node ran. A parameterised suite
 * picks the channel through the enable and select options and an ENABLE side packet, then reads
 * the model side packet and the gated stream. A second test gives the contained nodes no ports of
 * their own. A third suite feeds an ENABLE stream alongside int packets and checks that each
 * packet leaves through the channel selected for its timestamp, whatever the order of arrival.
 */
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {
namespace {

// A SwitchContainer whose channel c produces the side packet "model_<c>",
// like the landmark model loader, and whose channel 1 closes its gate.
std::string ContainerGraph(const std::string& enable_side_packet, const std::string& selection) {
  // Both nodes get the same ENABLE side packet entry and options text, so they pick the same
  // channel: channel 0 sets model_0 and lets packets through, while channel 1 sets model_1 and
  // blocks them.
  return absl::StrCat(R"pb(
    input_stream: "in"
    input_side_packet: "enable"
    node {
      calculator: "SwitchContainer"
      output_side_packet: "PACKET:model"
      )pb", enable_side_packet, R"pb(
      options {
        [mediapipe.SwitchContainerOptions.ext] {
          )pb", selection, R"pb(
          contained_node {
            calculator: "ConstantSidePacketCalculator"
            output_side_packet: "PACKET:unused"
            options { [mediapipe.ConstantSidePacketCalculatorOptions.ext] { packet { string_value: "model_0" } } }
          }
          contained_node {
            calculator: "ConstantSidePacketCalculator"
            output_side_packet: "PACKET:unused"
            options { [mediapipe.ConstantSidePacketCalculatorOptions.ext] { packet { string_value: "model_1" } } }
          }
        }
      }
    }
    node {
      calculator: "SwitchContainer"
      input_stream: "in"
      output_stream: "gated"
      )pb", enable_side_packet, R"pb(
      options {
        [mediapipe.SwitchContainerOptions.ext] {
          )pb", selection, R"pb(
          contained_node { calculator: "GateCalculator" input_stream: "x" output_stream: "y"
            options { [mediapipe.GateCalculatorOptions.ext] { allow: true } } }
          contained_node { calculator: "GateCalculator" input_stream: "x" output_stream: "y"
            options { [mediapipe.GateCalculatorOptions.ext] { allow: false } } }
        }
      }
    }
  )pb");
}

struct SwitchCase {
  std::string name;
  std::string enable_side_packet;  // "" or an ENABLE side packet entry
  std::optional<bool> enable;      // its value, when connected
  std::string selection;           // options fields
  int expected_channel;
};

class SwitchContainerTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchContainerTest, RunsTheSelectedChannelOnly) {
  const SwitchCase& c = GetParam();
  auto graph = TestGraph::Create(ContainerGraph(c.enable_side_packet, c.selection), {"gated"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  std::map<std::string, Packet> side_packets;
  // The "enable" side packet is supplied only when the case gives it a value.
  if (c.enable) side_packets["enable"] = MakePacket<bool>(*c.enable);
  ASSERT_TRUE((*graph)->Start(side_packets).ok());
  for (int t = 0; t < 3; ++t) ASSERT_TRUE((*graph)->Send<int>("in", t, t).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  auto model = (*graph)->graph().GetOutputSidePacket("model");
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_EQ(model->Get<std::string>(), absl::StrCat("model_", c.expected_channel));
  // The three packets at timestamps 0, 1 and 2 pass only through channel 0's open gate.
  EXPECT_EQ((*graph)->Values<int>("gated").size(), c.expected_channel == 0 ? 3u : 0u);
}

// In EnableSidePacketOverOption, the side packet false overrides the option enable: true, since
// SelectedChannel reads side packets after options, so channel 0 runs. The last argument names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Selections, SwitchContainerTest,
    ::testing::Values(SwitchCase{"Default", "", std::nullopt, "", 0},
                      SwitchCase{"EnableOption", "", std::nullopt, "enable: true", 1},
                      SwitchCase{"SelectOption", "", std::nullopt, "select: 1", 1},
                      SwitchCase{"EnableSidePacketTrue", R"(input_side_packet: "ENABLE:enable")", true, "", 1},
                      SwitchCase{"EnableSidePacketOverOption", R"(input_side_packet: "ENABLE:enable")",
                                 false, "enable: true", 0}),
    [](const auto& info) { return info.param.name; });

// MediaPipe's graphs name no ports on contained nodes: each takes all of the container's.
TEST(SwitchContainerPortsTest, ContainedNodesWithoutPortsTakeTheContainers) {
  // Unlike ContainerGraph, channel 0's gate is closed here and channel 1's is open. The ENABLE
  // side packet true selects channel 1, so model_1 comes out and all of 0, 1 and 2 pass, although
  // no contained node names a port.
  auto graph = TestGraph::Create(R"pb(
    input_stream: "in"
    input_side_packet: "enable"
    node {
      calculator: "SwitchContainer"
      input_side_packet: "ENABLE:enable"
      output_side_packet: "PACKET:model"
      options {
        [mediapipe.SwitchContainerOptions.ext] {
          contained_node {
            calculator: "ConstantSidePacketCalculator"
            options { [mediapipe.ConstantSidePacketCalculatorOptions.ext] { packet { string_value: "model_0" } } }
          }
          contained_node {
            calculator: "ConstantSidePacketCalculator"
            options { [mediapipe.ConstantSidePacketCalculatorOptions.ext] { packet { string_value: "model_1" } } }
          }
        }
      }
    }
    node {
      calculator: "SwitchContainer"
      input_side_packet: "ENABLE:enable"
      input_stream: "in"
      output_stream: "gated"
      options {
        [mediapipe.SwitchContainerOptions.ext] {
          contained_node { calculator: "GateCalculator"
            options { [mediapipe.GateCalculatorOptions.ext] { allow: false } } }
          contained_node { calculator: "GateCalculator"
            options { [mediapipe.GateCalculatorOptions.ext] { allow: true } } }
        }
      }
    }
  )pb", {"gated"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start({{"enable", MakePacket<bool>(true)}}).ok());
  for (int t = 0; t < 3; ++t) ASSERT_TRUE((*graph)->Send<int>("in", t, t).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  auto model = (*graph)->graph().GetOutputSidePacket("model");
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_EQ(model->Get<std::string>(), "model_1");
  EXPECT_EQ((*graph)->Values<int>("gated"), (std::vector<int>{0, 1, 2}));
}

// Outputs three times each int input; a channel that shows which one ran.
class TripleIntCalculator : public CalculatorBase {
 public:
  // One int in and one int out, addressed by index with no tag.
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    // Offset 0 lets the output's timestamp bound follow the input's without waiting for a packet
    // from Process.
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // Keeps the input timestamp, so the values on "bar" line up with the timestamps on "foo".
    cc->Outputs().Index(0).Add(new int(3 * cc->Inputs().Index(0).Get<int>()), cc->InputTimestamp());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(TripleIntCalculator);

struct Step {
  std::string stream;  // "enable" (the value is 0 or 1) or "foo"
  int value;
  int64_t timestamp;
};

struct EnableStreamCase {
  std::string name;
  std::string options;  // extra SwitchContainerOptions fields
  std::vector<Step> steps;
  std::vector<int> expected;
};

// Makes gtest print a failing case by its name.
void PrintTo(const EnableStreamCase& c, std::ostream* os) { *os << c.name; }

class SwitchContainerEnableStreamTest : public ::testing::TestWithParam<EnableStreamCase> {};

// Channel 0 triples, channel 1 passes through: each packet of "foo" comes out
// of the channel that ENABLE selected for its timestamp.
TEST_P(SwitchContainerEnableStreamTest, EachPacketTakesTheChannelSelectedForIt) {
  const EnableStreamCase& c = GetParam();
  // c.options lands inside the SwitchContainerOptions braces, after the two contained nodes.
  auto graph = TestGraph::Create(
      absl::StrCat(R"pb(
                     input_stream: "foo"
                     input_stream: "enable"
                     node { calculator: "SwitchContainer" input_stream: "ENABLE:enable"
                            input_stream: "foo"
                            output_stream: "bar"
                            options {
                              [mediapipe.SwitchContainerOptions.ext] {
                                contained_node { calculator: "TripleIntCalculator" }
                                contained_node { calculator: "PassThroughCalculator" }
                   )pb",
                   c.options, R"pb(
        }
        }
    }
  )pb"),
      {"bar"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  for (const Step& step : c.steps) {
    // An "enable" step's value becomes a bool: 0 is false and anything else is true.
    const absl::Status sent = step.stream == "enable"
                                  ? (*graph)->Send<bool>("enable", step.value != 0, step.timestamp)
                                  : (*graph)->Send<int>("foo", step.value, step.timestamp);
    ASSERT_TRUE(sent.ok()) << sent;
  }
  ASSERT_TRUE((*graph)->Finish().ok());
  // The comparison is ordered, so values must come out in the order of their timestamps.
  EXPECT_EQ((*graph)->Values<int>("bar"), c.expected);
}

// MediaPipe's own case: enable at 5000, ten packets, disable at 105000, ten more.
EnableStreamCase TwentyPacketsAroundTwoSwitches() {
  // Trace: enable 1 at 5000 selects pass-through channel 1 for timestamps 10000 to 100000, giving
  // 1 to 10. Enable 0 at 105000 then selects the tripling channel 0 for 110000 to 200000, giving
  // 33 to 60.
  EnableStreamCase c{"TwentyPacketsAroundTwoSwitches", "async_selection: true", {}, {}};
  c.steps.push_back({"enable", 1, 5000});
  for (int t = 1; t <= 20; ++t) {
    // Pushed before the eleventh packet, so its timestamp 105000 also falls between 100000 and
    // 110000 in send order.
    if (t == 11) c.steps.push_back({"enable", 0, 105000});
    c.steps.push_back({"foo", t, t * 10000});
    c.expected.push_back(t <= 10 ? t : 3 * t);
  }
  return c;
}

// In SelectionAfterItsPacket, foo 1 at timestamp 1 is sent before enable 1 at 1. Routed under the
// default channel 0 it would come out as 3, so an output of 1 shows that it waited for its
// selection. In SelectionBeforeLaterPackets the selection comes first, and both packets pass
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Orders, SwitchContainerEnableStreamTest,
    ::testing::Values(TwentyPacketsAroundTwoSwitches(),
                      // The selection for timestamp 1 arrives after its packet.
                      EnableStreamCase{"SelectionAfterItsPacket",
                                       "",
                                       {{"foo", 1, 1}, {"enable", 1, 1}, {"foo", 2, 2}},
                                       {1, 2}},
                      EnableStreamCase{"SelectionBeforeLaterPackets",
                                       "",
                                       {{"enable", 1, 1}, {"foo", 1, 1}, {"foo", 2, 2}},
                                       {1, 2}}),
    [](const auto& info) { return info.param.name; });


}  // namespace
}  // namespace mediapipe
