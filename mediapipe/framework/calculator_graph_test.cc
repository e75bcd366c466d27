/*
 * Runs CalculatorGraph end to end on small configs. A typical test parses a text config with
 * Config, initializes a graph, attaches observers, starts a run, feeds int packets through AddInt,
 * and ends the run with Finish or WaitUntilDone before it compares what the observers collected.
 * IntSink and the (timestamp, value) pairs built by P give most tests one common form for expected
 * output. The parameterized suites run one test body over a table of configs and their expected
 * errors or output strings. The calculators defined in this file count, hold or probe services,
 * and they share state with the test through pointer side packets.
 */
#include "mediapipe/framework/calculator_graph.h"

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_replace.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/parse_text_proto.h"
#include "mediapipe/framework/test_calculators.h"
#include "mediapipe/framework/test_calculators.pb.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ParseTextProtoOrDie aborts on text that does not parse, so a typo in a test config stops the
// whole binary instead of failing one test.
CalculatorGraphConfig Config(const std::string& text) {
  return ParseTextProtoOrDie<CalculatorGraphConfig>(text);
}

// Builds an expected (timestamp, value) pair in the same form IntSink records, for use with
// ElementsAre or EXPECT_EQ.
std::pair<int64_t, int> P(int64_t timestamp, int value) { return {timestamp, value}; }

// Collects the int packets of a stream as (timestamp, value).
struct IntSink {
  // Appended by the observer on graph threads. The tests read it only after WaitUntilIdle or
  // WaitUntilDone has returned.
  std::vector<std::pair<int64_t, int>> packets;
  // Call this after Initialize and before StartRun. The callback captures this, so the sink must
  // outlive the run. Get<int> requires that the stream carry ints.
  absl::Status Attach(CalculatorGraph& graph, const std::string& stream) {
    return graph.ObserveOutputStream(stream, [this](const Packet& p) {
      packets.emplace_back(p.Timestamp().Value(), p.Get<int>());
      return absl::OkStatus();
    });
  }
};

// Closes the inputs and waits for the run to end; its status.
absl::Status Finish(CalculatorGraph& graph) {
  // If closing fails, that error is returned and the run is not waited on.
  MP_RETURN_IF_ERROR(graph.CloseAllInputStreams());
  return graph.WaitUntilDone();
}

// Wraps value in an int packet at timestamp ts and sends it to a graph input. The returned status
// carries refusals such as throttling, a bad stream name or a failed run.
absl::Status AddInt(CalculatorGraph& graph, const std::string& stream, int value, int64_t ts) {
  return graph.AddPacketToInputStream(stream, MakePacket<int>(value).At(Timestamp(ts)));
}

TEST(CalculatorGraphTest, ChainDeliversEveryPacketInOrder) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            input_stream: "in"
            output_stream: "out"
            node { calculator: "PassThroughCalculator" input_stream: "in" output_stream: "a" }
            node { calculator: "PassThroughCalculator" input_stream: "a" output_stream: "b" }
            node { calculator: "PassThroughCalculator" input_stream: "b" output_stream: "out" }
          )pb"))
          .ok());
  IntSink sink;
  ASSERT_TRUE(sink.Attach(graph, "out").ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Fifty packets at timestamps 0 through 49 with values 0, 10, ..., 490.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(AddInt(graph, "in", i * 10, i).ok());
  ASSERT_TRUE(Finish(graph).ok());
  ASSERT_EQ(sink.packets.size(), 50u);
  // Index i must hold timestamp i and value i * 10, so any loss or reordering along the three hops
  // fails here.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sink.packets[i], P(i, i * 10));
}

// A node that emits nothing at a timestamp still advances its output bound
// (timestamp offset 0), so a downstream join runs at that timestamp.
TEST(CalculatorGraphTest, SilentNodeDoesNotStallDownstream) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            input_stream: "in"
            node { calculator: "DropOddCalculator" input_stream: "in" output_stream: "even" }
            node {
              calculator: "IntAdderCalculator"
              input_stream: "in"
              input_stream: "even"
              output_stream: "sum"
            }
          )pb"))
          .ok());
  IntSink sink;
  ASSERT_TRUE(sink.Attach(graph, "sum").ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // All four packets carry the value 1, at timestamps 0 through 3.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(AddInt(graph, "in", 1, i).ok());
  // Without closing the inputs: every timestamp must already be processed.
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // At even timestamps DropOddCalculator passes the 1 on, so the adder sees both inputs and emits
  // 1 + 1 = 2. At odd timestamps only "in" has a packet, so the sum is 1.
  EXPECT_THAT(sink.packets, ElementsAre(P(0, 2), P(1, 1), P(2, 2), P(3, 1)));
  ASSERT_TRUE(Finish(graph).ok());
}

TEST(CalculatorGraphTest, UnmarkedCycleIsRefused) {
  CalculatorGraph graph;
  // The adder's second input "b" is produced downstream of its own output "a". The cycle has no
  // back-edge marking, so Initialize must refuse it.
  absl::Status status = graph.Initialize(Config(R"pb(
    input_stream: "in"
    node {
      calculator: "IntAdderCalculator"
      input_stream: "in"
      input_stream: "b"
      output_stream: "a"
    }
    node { calculator: "PassThroughCalculator" input_stream: "a" output_stream: "b" }
  )pb"));
  EXPECT_THAT(status.message(), HasSubstr("back edge"));
}

TEST(CalculatorGraphTest, ErrorInANodeStopsTheRunWithItsMessage) {
  std::vector<std::string> composed;
  // The hook records each error text that status builders compose during the run. It is global, so
  // it is reset to nullptr as soon as the run has ended and before the assertions.
  SetStatusBuilderErrorHook([&composed](absl::string_view text) { composed.emplace_back(text); });
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "in"
                    input_side_packet: "AT:fail_at"
                    node {
                      name: "failer"
                      calculator: "FailAtCalculator"
                      input_stream: "in"
                      input_side_packet: "AT:fail_at"
                      output_stream: "out"
                    }
                  )pb"))
                  .ok());
  IntSink sink;
  ASSERT_TRUE(sink.Attach(graph, "out").ok());
  // With fail_at set to 2, only the packets at timestamps 0 and 1 come out, as checked below.
  ASSERT_TRUE(graph.StartRun({{"fail_at", MakePacket<int>(2)}}).ok());
  for (int i = 0; i < 5; ++i) {
    if (!AddInt(graph, "in", i, i).ok()) break;  // refused once the error is seen
  }
  // The status of the close is ignored; the run's error is taken from WaitUntilDone.
  graph.CloseAllInputStreams().IgnoreError();
  absl::Status status = graph.WaitUntilDone();
  SetStatusBuilderErrorHook(nullptr);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // The message names the failing node and carries both the RET_CHECK prefix and the calculator's
  // own text.
  EXPECT_THAT(std::string(status.message()), HasSubstr("failer"));
  EXPECT_THAT(std::string(status.message()), HasSubstr("RET_CHECK failure ("));
  EXPECT_THAT(std::string(status.message()), HasSubstr("failing as asked"));
  EXPECT_TRUE(graph.HasError());
  EXPECT_THAT(sink.packets, ElementsAre(P(0, 0), P(1, 1)));
  // The hook saw the composed text that the run returned.
  EXPECT_THAT(composed, ::testing::Contains(std::string(status.message())));
}

TEST(CalculatorGraphTest, CancelStopsARunningGraph) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            input_stream: "in"
            node { calculator: "PassThroughCalculator" input_stream: "in" output_stream: "out" }
          )pb"))
          .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 0).ok());
  // Cancel ends the run with kCancelled, and after that the graph refuses new input.
  graph.Cancel();
  EXPECT_EQ(graph.WaitUntilDone().code(), absl::StatusCode::kCancelled);
  EXPECT_FALSE(AddInt(graph, "in", 2, 1).ok());
}

TEST(CalculatorGraphTest, SidePacketsFlowInAndOut) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_side_packet: "IN:seed"
                    node {
                      calculator: "SidePacketEchoCalculator"
                      input_side_packet: "IN:seed"
                      output_side_packet: "OUT:middle"
                    }
                    node {
                      calculator: "SidePacketEchoCalculator"
                      input_side_packet: "IN:middle"
                      output_side_packet: "OUT:result"
                    }
                  )pb"))
                  .ok());
  // The seed string goes through two echo nodes in turn: from seed to middle, then from middle to
  // result.
  ASSERT_TRUE(graph.StartRun({{"seed", MakePacket<std::string>("hello")}}).ok());
  // The graph has no input streams, so the run ends once its side-packet nodes finish, and nothing
  // needs closing.
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  // Output side packets are read after the run has finished.
  auto result = graph.GetOutputSidePacket("result");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->Get<std::string>(), "hello");
}

TEST(CalculatorGraphTest, NestedSubgraphsExpandWithRenamedStreams) {
  CalculatorGraph graph;
  CalculatorGraphConfig inner = Config(R"pb(
    type: "InnerGraph"
    input_stream: "IN:x"
    output_stream: "OUT:y"
    node { calculator: "PassThroughCalculator" input_stream: "x" output_stream: "hidden" }
    node { calculator: "PassThroughCalculator" input_stream: "hidden" output_stream: "y" }
  )pb");
  CalculatorGraphConfig outer = Config(R"pb(
    type: "OuterGraph"
    input_stream: "SRC:a"
    output_stream: "DST:b"
    node { calculator: "InnerGraph" input_stream: "IN:a" output_stream: "OUT:mid" }
    node { calculator: "InnerGraph" input_stream: "IN:mid" output_stream: "OUT:b" }
  )pb");
  CalculatorGraphConfig main = Config(R"pb(
    input_stream: "in"
    node { calculator: "OuterGraph" input_stream: "SRC:in" output_stream: "DST:out" }
  )pb");
  // The configs that have a type, InnerGraph and OuterGraph, serve as subgraphs for main.
  // Expansion replaces each subgraph node with its inner nodes.
  ASSERT_TRUE(graph.Initialize({main, inner, outer}, {}).ok());
  const CalculatorGraphConfig& expanded = graph.Config();
  // One OuterGraph node holding two InnerGraph nodes of two pass-throughs each gives 2 × 2 = 4
  // nodes.
  ASSERT_EQ(expanded.node_size(), 4);
  // The expansion maps the subgraphs' tagged streams back onto main's names: the first node reads
  // "in" and the last one writes "out".
  EXPECT_EQ(expanded.node(0).input_stream(0), "in");
  EXPECT_EQ(expanded.node(3).output_stream(0), "out");
  // Collects every output stream name of the expanded nodes: two renamed "hidden" streams, the
  // renamed "mid", and "out".
  std::set<std::string> hidden;
  for (const auto& node : expanded.node()) {
    for (const auto& name : node.output_stream()) hidden.insert(name);
  }
  EXPECT_EQ(hidden.size(), 4u);  // two inner "hidden" streams stay distinct
  IntSink sink;
  ASSERT_TRUE(sink.Attach(graph, "out").ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // One packet with value 7 at timestamp 3 must come out unchanged after four hops.
  ASSERT_TRUE(AddInt(graph, "in", 7, 3).ok());
  ASSERT_TRUE(Finish(graph).ok());
  EXPECT_THAT(sink.packets, ElementsAre(P(3, 7)));
}

// A packet that breaks its stream's order or type fails the run, and the
// caller gets the error; a stream that is not a graph input does not.
TEST(CalculatorGraphTest, BadGraphInputPacketFailsTheRun) {
  // One invalid input pattern. Every packet before the last one is valid and is expected to be
  // accepted.
  struct Case {
    std::string name;
    std::vector<Packet> packets;  // the last is the bad one
    std::string message;
  };
  // OutOfOrder repeats timestamp 5, which breaks strict increase. WrongType sends a float to an
  // int input. UnsetTimestamp has no timestamp. AfterPreStream follows a PreStream packet with
  // another. PostStream must be the only packet on its stream.
  const Case cases[] = {
      {"OutOfOrder",
       {MakePacket<int>(1).At(Timestamp(5)), MakePacket<int>(1).At(Timestamp(5))},
       "Packet timestamp mismatch"},
      {"WrongType", {MakePacket<float>(1.f).At(Timestamp(6))}, "Packet type mismatch"},
      {"UnsetTimestamp", {MakePacket<int>(1)}, "Packet timestamp mismatch"},
      {"AfterPreStream",
       {MakePacket<int>(1).At(Timestamp::PreStream()), MakePacket<int>(1).At(Timestamp(0))},
       "Packet timestamp mismatch"},
      {"PostStreamAfterAPacket",
       {MakePacket<int>(1).At(Timestamp(0)), MakePacket<int>(1).At(Timestamp::PostStream())},
       "must be the only packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh graph, because the refused packet ends its run.
    CalculatorGraph graph;
    ASSERT_TRUE(
        graph
            .Initialize(Config(R"pb(
              input_stream: "in"
              node { calculator: "IntAdderCalculator" input_stream: "in" output_stream: "out" }
            )pb"))
            .ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    // An unknown stream name is refused with kInvalidArgument but does not end the run:
    // WaitUntilDone later returns the bad packet's status, not this one.
    EXPECT_EQ(graph.AddPacketToInputStream("nope", MakePacket<int>(1).At(Timestamp(9))).code(),
              absl::StatusCode::kInvalidArgument);
    for (size_t i = 0; i + 1 < c.packets.size(); ++i) {
      ASSERT_TRUE(graph.AddPacketToInputStream("in", c.packets[i]).ok());
    }
    const absl::Status refused = graph.AddPacketToInputStream("in", c.packets.back());
    EXPECT_EQ(refused.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(refused.message()), HasSubstr(c.message));
    // The run's final status is exactly the refusal returned to the caller, so the bad packet
    // ended the run with that error.
    EXPECT_EQ(graph.WaitUntilDone(), refused);
  }
}

TEST(CalculatorGraphTest, ThrottledInputIsRefusedInAddIfNotFullMode) {
  CalculatorGraph graph;
  // "never" gets no packets and no bound, so the adder can never run, and packets on "in" pile up
  // in its queue, which holds at most 2.
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "in"
                    input_stream: "never"
                    max_queue_size: 2
                    node {
                      calculator: "IntAdderCalculator"
                      input_stream: "in"
                      input_stream: "never"
                      output_stream: "out"
                    }
                  )pb"))
                  .ok());
  // In ADD_IF_NOT_FULL mode a full queue makes AddPacketToInputStream return kUnavailable instead
  // of waiting. It is set before StartRun.
  graph.SetGraphInputStreamAddMode(CalculatorGraph::GraphInputStreamAddMode::ADD_IF_NOT_FULL);
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 0).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 1).ok());
  // The third packet finds the queue at its limit of 2 and is refused.
  EXPECT_EQ(AddInt(graph, "in", 1, 2).code(), absl::StatusCode::kUnavailable);
  // The refusal does not fail the run: Finish still succeeds.
  EXPECT_TRUE(Finish(graph).ok());
}

// Observers run on graph threads only: a host that holds a lock while it
// submits must never find its own callback inside AddPacketToInputStream or
// CloseInputStream.
TEST(CalculatorGraphTest, CallbacksNeverRunOnTheHostThread) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            input_stream: "in"
            node { calculator: "PassThroughCalculator" input_stream: "in" output_stream: "out" }
          )pb"))
          .ok());
  // The host thread's id. Any callback that sees this id ran inside the host's own call.
  const std::thread::id host = std::this_thread::get_id();
  // Atomic because record runs on graph threads while the host reads the totals after Finish.
  std::atomic<int> calls{0}, on_host{0};
  auto record = [&](const Packet&) {
    ++calls;
    if (std::this_thread::get_id() == host) ++on_host;
    return absl::OkStatus();
  };
  // The graph input itself is observed too (with its bounds), the path that
  // delivered on the caller's thread.
  ASSERT_TRUE(graph.ObserveOutputStream("in", record, /*observe_timestamp_bounds=*/true).ok());
  ASSERT_TRUE(graph.ObserveOutputStream("out", record).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Each of the 2000 packets is observed once on "in" and once on "out", which gives the expected
  // 4000 calls.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(AddInt(graph, "in", i, i).ok());
  ASSERT_TRUE(Finish(graph).ok());
  EXPECT_EQ(calls.load(), 4000);
  EXPECT_EQ(on_host.load(), 0);
}

// An empty packet sent with a timestamp only advances the output's bound, so
// a downstream join runs at that timestamp without it.
TEST(CalculatorGraphTest, EmptyPacketAdvancesTheBound) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            input_stream: "in"
            node { calculator: "BoundOnlyCalculator" input_stream: "in" output_stream: "bound" }
            node {
              calculator: "IntAdderCalculator"
              input_stream: "in"
              input_stream: "bound"
              output_stream: "sum"
            }
          )pb"))
          .ok());
  IntSink sink;
  ASSERT_TRUE(sink.Attach(graph, "sum").ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Value 2 at timestamps 0 through 2.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddInt(graph, "in", 2, i).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // "bound" carries no packets, so at each timestamp the adder sums "in" alone: 2.
  EXPECT_THAT(sink.packets, ElementsAre(P(0, 2), P(1, 2), P(2, 2)));
  ASSERT_TRUE(Finish(graph).ok());
}

// CloseAllPacketSources also stops source nodes, so the run can finish.
TEST(CalculatorGraphTest, CloseAllPacketSourcesStopsSourceNodes) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            node { calculator: "TickSourceCalculator" output_stream: "ticks" }
            node { calculator: "PassThroughCalculator" input_stream: "ticks" output_stream: "out" }
          )pb"))
          .ok());
  // Released by the third observed tick, so the test knows the source is running before it stops
  // it.
  absl::Notification ticking;
  std::atomic<int> seen{0};
  ASSERT_TRUE(graph
                  .ObserveOutputStream("out",
                                       [&](const Packet&) {
                                         if (++seen == 3) ticking.Notify();
                                         return absl::OkStatus();
                                       })
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ticking.WaitForNotification();
  // The graph has no input streams to close. The sources are stopped only after three ticks have
  // been seen.
  ASSERT_TRUE(graph.CloseAllPacketSources().ok());
  EXPECT_TRUE(graph.WaitUntilDone().ok());
}

// A full queue throttles only the graph inputs that feed it.
TEST(CalculatorGraphTest, ThrottlingIsPerGraphInput) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "in"
                    input_stream: "never"
                    input_stream: "free"
                    max_queue_size: 2
                    node {
                      calculator: "IntAdderCalculator"
                      input_stream: "in"
                      input_stream: "never"
                      output_stream: "out"
                    }
                    node {
                      calculator: "PassThroughCalculator"
                      input_stream: "free"
                      output_stream: "free_out"
                    }
                  )pb"))
                  .ok());
  graph.SetGraphInputStreamAddMode(CalculatorGraph::GraphInputStreamAddMode::ADD_IF_NOT_FULL);
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 0).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 1).ok());
  // "in" is full at two packets, because "never" keeps the adder from running.
  EXPECT_EQ(AddInt(graph, "in", 1, 2).code(), absl::StatusCode::kUnavailable);
  // Timestamp 0 is new on "free", and that queue has room, so the add is accepted despite the full
  // queue on "in".
  EXPECT_TRUE(AddInt(graph, "free", 1, 0).ok());
  EXPECT_TRUE(Finish(graph).ok());
}

// A calculator is destroyed outside the graph's lock: its destructor may
// call back into the graph.
TEST(CalculatorGraphTest, CalculatorDestructorMayCallTheGraph) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "in"
                    input_side_packet: "graph"
                    node {
                      calculator: "GraphCallingDestructorCalculator"
                      input_stream: "in"
                      input_side_packet: "GRAPH:graph"
                    }
                  )pb"))
                  .ok());
  // The graph passes its own address as a side packet so that the node can reach it. The graph
  // therefore outlives the node.
  ASSERT_TRUE(graph.StartRun({{"graph", MakePacket<CalculatorGraph*>(&graph)}}).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 0).ok());
  // Finish returning ok shows that the destructor's call into the graph neither failed the run nor
  // hung it.
  EXPECT_TRUE(Finish(graph).ok());
}

// Headers set by the host or by a producer's Open reach the consumers' Open,
// whatever the nodes' order in the config.
TEST(CalculatorGraphTest, StreamHeadersReachConsumers) {
  CalculatorGraph graph;
  // The consumer of "middle" is listed before the node that produces it, so headers must be
  // resolved in stream order, not in config order.
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "in"
                    node {
                      calculator: "HeaderCopyCalculator"
                      input_stream: "middle"
                      output_stream: "out"
                      output_side_packet: "SEEN:second"
                    }
                    node {
                      calculator: "HeaderCopyCalculator"
                      input_stream: "in"
                      output_stream: "middle"
                      output_side_packet: "SEEN:first"
                    }
                  )pb"))
                  .ok());
  // The second StartRun argument sets stream headers: "in" gets the header "h".
  ASSERT_TRUE(graph.StartRun({}, {{"in", MakePacket<std::string>("h")}}).ok());
  ASSERT_TRUE(AddInt(graph, "in", 1, 0).ok());
  ASSERT_TRUE(Finish(graph).ok());
  // The first node saw the host's header "h" directly. The second saw the first node's output
  // header, which is "h" with a "+" appended.
  EXPECT_EQ(graph.GetOutputSidePacket("first")->Get<std::string>(), "h");
  EXPECT_EQ(graph.GetOutputSidePacket("second")->Get<std::string>(), "h+");
}

// MediaPipe's own case: a frame waits for the bound of an infrequent config
// stream; meanwhile the pass-through's offset moves both output bounds as far
// as both inputs have settled, and only while it cannot run.
TEST(CalculatorGraphTest, InfrequentInputSettledByBounds) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "config"
                    input_stream: "frame"
                    node {
                      calculator: "PassThroughCalculator"
                      input_stream: "config"
                      input_stream: "frame"
                      output_stream: "output_config"
                      output_stream: "output_frame"
                    }
                  )pb"))
                  .ok());
  std::map<std::string, std::vector<std::string>> seen;
  // One observer per output, with bounds enabled. Each entry is "value@t" for a packet or "-@t"
  // for an event that carries only a bound.
  for (const std::string name : {"output_config", "output_frame"}) {
    ASSERT_TRUE(graph
                    .ObserveOutputStream(
                        name,
                        [&seen, name](const Packet& p) {
                          seen[name].push_back((p.IsEmpty() ? "-" : std::to_string(p.Get<int>())) +
                                               "@" + p.Timestamp().DebugString());
                          return absl::OkStatus();
                        },
                        /*observe_timestamp_bounds=*/true)
                    .ok());
  }
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Sends an int equal to its timestamp, then waits for idle so that each step's output is
  // complete before the next step.
  const auto send = [&](const std::string& stream, int64_t t) {
    ASSERT_TRUE(AddInt(graph, stream, static_cast<int>(t), t).ok());
    ASSERT_TRUE(graph.WaitUntilIdle().ok());
  };
  // Advances a graph input's bound without a packet, then waits for idle.
  const auto bound = [&](const std::string& stream, int64_t t) {
    ASSERT_TRUE(graph.SetInputStreamTimestampBound(stream, Timestamp(t)).ok());
    ASSERT_TRUE(graph.WaitUntilIdle().ok());
  };
  // Frame 0 alone cannot pass, because config at timestamp 0 is still unsettled.
  send("frame", 0);
  EXPECT_TRUE(seen["output_frame"].empty());
  bound("config", 10000);
  send("frame", 20000);
  bound("config", 30000);
  send("frame", 40000);
  send("config", 50000);
  send("frame", 60000);
  bound("config", 70000);
  // For example, once config's bound reaches 10000, frame 0 passes and both outputs report a bound
  // of 9999, just below it. The config packet at 50000 appears on output_config, while
  // output_frame only gets the bound -@50000.
  EXPECT_THAT(seen["output_frame"], ElementsAre("0@0", "-@9999", "20000@20000", "-@29999",
                                                "40000@40000", "-@50000", "60000@60000"));
  EXPECT_THAT(seen["output_config"], ElementsAre("-@0", "-@9999", "-@20000", "-@29999", "-@40000",
                                                 "50000@50000", "-@60000"));
  EXPECT_TRUE(Finish(graph).ok());
}

// Of a node's inputs, only those whose queue is full hold their graph inputs
// back: another input of the same node is still accepted.
TEST(CalculatorGraphTest, ThrottlingIsPerNodeInput) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    input_stream: "a"
                    input_stream: "b"
                    max_queue_size: 2
                    node {
                      calculator: "IntAdderCalculator"
                      input_stream: "a"
                      input_stream: "b"
                      output_stream: "sum"
                    }
                  )pb"))
                  .ok());
  graph.SetGraphInputStreamAddMode(CalculatorGraph::GraphInputStreamAddMode::ADD_IF_NOT_FULL);
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Packets at timestamps 5 and 6 fill the queue behind "b". The adder cannot run them, because
  // "a" is unsettled there.
  ASSERT_TRUE(AddInt(graph, "b", 1, 5).ok());
  ASSERT_TRUE(AddInt(graph, "b", 1, 6).ok());
  // The third packet on "b" meets the limit of 2 and is refused.
  EXPECT_EQ(AddInt(graph, "b", 1, 7).code(), absl::StatusCode::kUnavailable);
  // "a" feeds the same node through its own, empty queue, so its packet is accepted.
  EXPECT_TRUE(AddInt(graph, "a", 1, 0).ok());
  EXPECT_TRUE(Finish(graph).ok());
}

// Counts what it sends in the std::atomic<int>* side packet COUNT.
class CountingSourceCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    // Points to a counter owned by the test and shared with the sink, so both read the number of
    // ticks sent so far.
    cc->InputSidePackets().Tag("COUNT").Set<std::atomic<int>*>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    std::atomic<int>& count = *cc->InputSidePackets().Tag("COUNT").Get<std::atomic<int>*>();
    // Emits the current count as both value and timestamp (0, 1, 2, ...), then increments it. Add
    // takes ownership of the new int.
    cc->Outputs().Index(0).Add(new int(count), Timestamp(count));
    ++count;
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(CountingSourceCalculator);

// Records in LAG how far, at most, the source (COUNT) was ahead of it; holds
// its first call at HOLD; counts its calls in DONE.
class LagRecorderCalculator : public CalculatorBase {
 public:
  // The node has no outputs. All its state is in the test's counters and hold point, passed as
  // pointer side packets.
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    for (const char* tag : {"COUNT", "LAG", "DONE"})
      cc->InputSidePackets().Tag(tag).Set<std::atomic<int>*>();
    cc->InputSidePackets().Tag("HOLD").Set<HoldPoint*>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    const auto& side = cc->InputSidePackets();
    // held_ belongs to this calculator instance, so only its first Process call blocks on HOLD.
    if (!held_) {
      held_ = true;
      // Blocks until the test releases the hold point. Meanwhile the source keeps filling the
      // queue up to its limit.
      side.Tag("HOLD").Get<HoldPoint*>()->Hold();
    }
    // done counts this call as well.
    const int done = ++*side.Tag("DONE").Get<std::atomic<int>*>();
    // The number of ticks the source has sent that this node has not yet processed. For example, a
    // count of 4 with done at 1 gives a lag of 3.
    const int lag = *side.Tag("COUNT").Get<std::atomic<int>*>() - done;
    std::atomic<int>& max_lag = *side.Tag("LAG").Get<std::atomic<int>*>();
    if (lag > max_lag) max_lag = lag;
    return absl::OkStatus();
  }

 private:
  bool held_ = false;
};
REGISTER_CALCULATOR(LagRecorderCalculator);

// A full queue holds back the source node that fills it.
TEST(CalculatorGraphTest, SourceNodeIsThrottledByAFullQueue) {
  CalculatorGraph graph;
  // Two threads let the source keep running while the sink is blocked in its first call.
  ASSERT_TRUE(graph
                  .Initialize(Config(R"pb(
                    max_queue_size: 3
                    num_threads: 2
                    node {
                      calculator: "CountingSourceCalculator"
                      input_side_packet: "COUNT:count"
                      output_stream: "ticks"
                    }
                    node {
                      calculator: "LagRecorderCalculator"
                      input_stream: "ticks"
                      input_side_packet: "COUNT:count"
                      input_side_packet: "LAG:lag"
                      input_side_packet: "DONE:done"
                      input_side_packet: "HOLD:hold"
                    }
                  )pb"))
                  .ok());
  std::atomic<int> count{0}, lag{0}, done{0};
  HoldPoint hold;
  ASSERT_TRUE(graph
                  .StartRun({{"count", MakePacket<std::atomic<int>*>(&count)},
                             {"lag", MakePacket<std::atomic<int>*>(&lag)},
                             {"done", MakePacket<std::atomic<int>*>(&done)},
                             {"hold", MakePacket<HoldPoint*>(&hold)}})
                  .ok());
  // The sink holds its first tick until the queue behind it is full.
  hold.entered.WaitForNotification();
  while (count < 4) std::this_thread::yield();
  // The source has sent 4 ticks: one in the held call and three in the queue of size 3. Only then
  // is the sink let go.
  hold.release.Notify();
  while (done < 50) std::this_thread::yield();
  // At least 50 ticks have been processed, so the run is stopped through its source.
  ASSERT_TRUE(graph.CloseAllPacketSources().ok());
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  // At most the queue's 3 packets and one being produced ran ahead.
  EXPECT_LE(lag, 4);
}

// One row of the output edge-case table. The test body sends the listed values, closes the inputs
// if asked, then checks the run's status and the strings the observer saw.
struct OutputEdgeCase {
  std::string name;
  std::string config;            // feeds graph input "in" (if any), observes "out"
  std::vector<int64_t> sends;    // the int t at timestamp t, to "in"
  bool close_inputs;             // false: the run must end by itself
  std::string error;             // a part of the run's error; empty when it succeeds
  std::vector<std::string> out;  // "value@t" per packet, "-@t" per bound beyond them
};

// gtest prints only the case's name when a parameter is shown in a failure message.
void PrintTo(const OutputEdgeCase& c, std::ostream* os) { *os << c.name; }

class OutputEdgeTest : public ::testing::TestWithParam<OutputEdgeCase> {};

TEST_P(OutputEdgeTest, BehavesAsMediaPipe) {
  const OutputEdgeCase& c = GetParam();
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(Config(c.config)).ok());
  std::vector<std::string> out;
  ASSERT_TRUE(graph
                  .ObserveOutputStream(
                      "out",
                      [&out](const Packet& p) {
                        out.push_back((p.IsEmpty() ? "-" : std::to_string(p.Get<int>())) + "@" +
                                      p.Timestamp().DebugString());
                        return absl::OkStatus();
                      },
                      /*observe_timestamp_bounds=*/true)
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Each t is sent as the value t at timestamp t.
  for (int64_t t : c.sends) {
    const absl::Status added = AddInt(graph, "in", static_cast<int>(t), t);
    if (!added.ok()) break;  // a failed run refuses input; its error is checked below
  }
  // The close status is ignored; the run's outcome is taken from WaitUntilDone.
  if (c.close_inputs) graph.CloseAllInputStreams().IgnoreError();
  const absl::Status status = graph.WaitUntilDone();
  // An empty error means the run is expected to succeed. Otherwise only a substring of its message
  // is checked.
  if (c.error.empty()) {
    EXPECT_TRUE(status.ok()) << status;
  } else {
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.error));
  }
  // The whole sequence must match, bounds included, in order.
  EXPECT_THAT(out, ::testing::ElementsAreArray(c.out));
}

// Config template with one graph input "in" and one node writing "out". "$0" is replaced by the
// calculator's name.
constexpr char kEdgeNode[] = R"pb(
  input_stream: "in"
  node { calculator: "$0" input_stream: "in" output_stream: "out" }
)pb";

// EdgeGraph("StopAtThreeCalculator"), for example, yields "in" going through that calculator to
// "out".
std::string EdgeGraph(const std::string& calculator) {
  return absl::StrReplaceAll(kEdgeNode, {{"$0", calculator}});
}

// In BoundAfterAPacketIsObserved, each packet is followed by a bound 9 above it: 5 then -@14, and
// 20 then -@29. SourceInputTimestampIsZero has no graph input, so nothing is sent. The last lambda
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, OutputEdgeTest,
                         ::testing::Values(
                             // Stop from a node that is not a source ends the run, without error,
                             // once what is in the graph has run; the graph input is left open.
                             OutputEdgeCase{"StopFromANonSourceNodeEndsTheRun",
                                            EdgeGraph("StopAtThreeCalculator"),
                                            {1, 2, 3},
                                            false,
                                            "",
                                            {"1@1", "2@2", "3@3"}},
                             // A packet below a bound set earlier in the same call is accepted;
                             // the bound then follows the packet.
                             OutputEdgeCase{"PacketBelowABoundOfTheSameCall",
                                            EdgeGraph("BoundThenLowerPacketCalculator"),
                                            {5, 6},
                                            true,
                                            "",
                                            {"5@5", "6@6"}},
                             // Observers with bounds see a bound set after a packet as well.
                             OutputEdgeCase{"BoundAfterAPacketIsObserved",
                                            EdgeGraph("PacketThenBoundCalculator"),
                                            {5, 20},
                                            true,
                                            "",
                                            {"5@5", "-@14", "20@20", "-@29"}},
                             OutputEdgeCase{"BoundAtDoneIsRefused",
                                            EdgeGraph("BoundAtDoneCalculator"),
                                            {5},
                                            true,
                                            "timestamp bound cannot be Timestamp::Done()",
                                            {}},
                             // A source node's Process sees input timestamp 0.
                             OutputEdgeCase{"SourceInputTimestampIsZero",
                                            R"pb(node {
                                                   calculator: "InputTimestampSourceCalculator"
                                                   output_stream: "out"
                                                 })pb",
                                            {},
                                            false,
                                            "",
                                            {"7@0"}}),
                         [](const auto& info) { return info.param.name; });

// A config that must fail, and a substring of the message it must fail with.
struct BadConfigCase {
  std::string name;
  std::string config;
  std::string message;
};

class BadConfigTest : public ::testing::TestWithParam<BadConfigCase> {};

// Errors may come from Initialize or, if it succeeds, from StartRun. Either is accepted, as long
// as one fails with the expected text.
TEST_P(BadConfigTest, GivesAClearError) {
  CalculatorGraph graph;
  absl::Status status = graph.Initialize(Config(GetParam().config));
  if (status.ok()) status = graph.StartRun({});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(std::string(status.message()), HasSubstr(GetParam().message));
}

// Covers unknown calculators and tags, streams with two producers or none, missing side packets,
// bad names, missing required inputs, and mismatched stream types.
INSTANTIATE_TEST_SUITE_P(
    Configs, BadConfigTest,
    ::testing::Values(BadConfigCase{"UnknownCalculator",
                                    R"pb(node { calculator: "NoSuchCalculator" })pb",
                                    "Unable to find Calculator or Subgraph \"NoSuchCalculator\""},
                      BadConfigCase{"UnknownTag",
                                    R"pb(input_stream: "in"
                                         node {
                                           calculator: "IntAdderCalculator"
                                           input_stream: "BOGUS:in"
                                           output_stream: "o"
                                         })pb",
                                    "input stream BOGUS:0 (\"in\")"},
                      BadConfigCase{"TwoProducers",
                                    R"pb(input_stream: "in"
                                         node {
                                           calculator: "PassThroughCalculator"
                                           input_stream: "in"
                                           output_stream: "x"
                                         }
                                         node {
                                           calculator: "PassThroughCalculator"
                                           input_stream: "in"
                                           output_stream: "x"
                                         })pb",
                                    "more than one producer"},
                      BadConfigCase{"NoProducer", R"pb(node {
                                                         calculator: "PassThroughCalculator"
                                                         input_stream: "ghost"
                                                         output_stream: "x"
                                                       })pb",
                                    "has no producer"},
                      BadConfigCase{"MissingSidePacket",
                                    R"pb(input_stream: "in"
                                         node {
                                           calculator: "FailAtCalculator"
                                           input_stream: "in"
                                           input_side_packet: "AT:at"
                                         })pb",
                                    "Missing input side packet \"at\""},
                      BadConfigCase{"BadName", R"pb(input_stream: "In-Put")pb", "must match"},
                      BadConfigCase{"MissingRequiredInput",
                                    R"pb(node {
                                           calculator: "SidePacketEchoCalculator"
                                           output_side_packet: "OUT:t"
                                         })pb",
                                    "requires input side packet IN:0"},
                      BadConfigCase{"TypeMismatch",
                                    R"pb(input_stream: "in"
                                         node {
                                           calculator: "IntToStringCalculator"
                                           input_stream: "in"
                                           output_stream: "s"
                                         }
                                         node {
                                           calculator: "IntAdderCalculator"
                                           input_stream: "s"
                                           output_stream: "i"
                                         })pb",
                                    "expects packets of type \"int\""}),
    [](const auto& info) { return info.param.name; });

// What MediaPipe checks when the graph is initialized fails there, before
// anything runs.
class RefusedAtInitializeTest : public ::testing::TestWithParam<BadConfigCase> {};

// Unlike BadConfigTest, this suite does not fall back to StartRun: the error must come from
// Initialize itself.
TEST_P(RefusedAtInitializeTest, GivesAClearError) {
  CalculatorGraph graph;
  const absl::Status status = graph.Initialize(Config(GetParam().config));
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(std::string(status.message()), HasSubstr(GetParam().message));
}

// Covers types resolved across pass-through nodes, side packet types, undeclared or reserved
// executor names, and config fields that are refused as not supported.
INSTANTIATE_TEST_SUITE_P(
    Configs, RefusedAtInitializeTest,
    ::testing::Values(
        // A type reaching a consumer through nodes of any type is resolved.
        BadConfigCase{"TypeThroughPassThrough",
                      R"pb(input_stream: "in"
                           node {
                             calculator: "IntToStringCalculator"
                             input_stream: "in"
                             output_stream: "text"
                           }
                           node {
                             calculator: "PassThroughCalculator"
                             input_stream: "text"
                             output_stream: "passed"
                           }
                           node {
                             calculator: "IntAdderCalculator"
                             input_stream: "passed"
                             output_stream: "sum"
                           })pb",
                      "expects packets of type"},
        BadConfigCase{"SidePacketType",
                      R"pb(input_stream: "in"
                           node { calculator: "OptionsEchoCalculator" output_side_packet: "opts" }
                           node {
                             calculator: "FailAtCalculator"
                             input_stream: "in"
                             input_side_packet: "AT:opts"
                           })pb",
                      "Input side packet \"opts\""},
        BadConfigCase{"UndeclaredExecutor",
                      R"pb(input_stream: "in"
                           node {
                             calculator: "PassThroughCalculator"
                             input_stream: "in"
                             output_stream: "out"
                             executor: "gpu"
                           })pb",
                      "The executor \"gpu\""},
        BadConfigCase{"ReservedExecutorGpu", R"pb(executor { name: "gpu" })pb",
                      "The executor \"gpu\" has a name reserved"},
        BadConfigCase{"ReservedExecutorDefault", R"pb(executor { name: "default" })pb",
                      "The executor \"default\" has a name reserved"},
        BadConfigCase{"ReservedExecutorPrefix", R"pb(executor { name: "__mine" })pb",
                      "The executor \"__mine\" has a name reserved"},
        BadConfigCase{"DefaultExecutorWithNumThreads", R"pb(num_threads: 2
                                                            executor {})pb",
                      "sets num_threads and also configures the default executor"},
        BadConfigCase{"PacketGenerator",
                      R"pb(packet_generator { packet_generator: "SomeGenerator" })pb",
                      "packet_generator is not supported"},
        BadConfigCase{"StatusHandler", R"pb(status_handler { status_handler: "SomeHandler" })pb",
                      "status_handler is not supported"},
        BadConfigCase{"MaxInFlight",
                      R"pb(input_stream: "in"
                           node {
                             calculator: "PassThroughCalculator"
                             input_stream: "in"
                             output_stream: "out"
                             max_in_flight: 2
                           })pb",
                      "max_in_flight > 1"},
        BadConfigCase{"SourceLayer",
                      R"pb(node {
                             calculator: "TickSourceCalculator"
                             output_stream: "out"
                             source_layer: 1
                           })pb",
                      "source_layer"},
        BadConfigCase{"BufferSizeHint",
                      R"pb(input_stream: "in"
                           node {
                             calculator: "PassThroughCalculator"
                             input_stream: "in"
                             output_stream: "out"
                             buffer_size_hint: 4
                           })pb",
                      "buffer_size_hint"},
        BadConfigCase{"OutputStreamHandler",
                      R"pb(output_stream_handler { output_stream_handler: "OtherHandler" })pb",
                      "Output stream handler \"OtherHandler\""}),
    [](const auto& info) { return info.param.name; });

// A byte string that is not a valid message. ParseFromString reports this by returning false.
TEST(CalculatorGraphTest, UnparsableBytesAreAnError) {
  CalculatorGraphConfig config;
  EXPECT_FALSE(config.ParseFromString(std::string("\x0a\xff\xff\xff", 4)));
}

// MediaPipe's own face mesh graph (serialized by MediaPipe) parses, names its
// nodes, and re-serializes to bytes that parse back to an equal message.
TEST(CalculatorGraphConfigTest, FaceMeshGraphRoundTrips) {
  // Reads the serialized graph from the resource directory. The test is skipped when the file is
  // absent.
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/face_mesh.binarypb", std::ios::binary);
  if (!file) GTEST_SKIP() << "face_mesh.binarypb not fetched (run scripts/setup)";
  std::stringstream bytes;
  bytes << file.rdbuf();
  CalculatorGraphConfig config;
  ASSERT_TRUE(config.ParseFromString(bytes.str()));
  ASSERT_GT(config.node_size(), 0);
  std::vector<std::string> calculators;
  for (const auto& node : config.node()) calculators.push_back(node.calculator());
  // The graph's nodes name calculators as written in the file, so a node known to be in it is
  // looked up by name.
  EXPECT_THAT(calculators, ::testing::Contains("FaceLandmarkFrontGpu"));
  const std::string reserialized = config.SerializeAsString();
  // Re-serializing must reproduce the input bytes exactly, not merely a message that compares
  // equal.
  EXPECT_EQ(reserialized, bytes.str());
  CalculatorGraphConfig again;
  ASSERT_TRUE(again.ParseFromString(reserialized));
  // A second round trip must give the same bytes again.
  EXPECT_EQ(again.SerializeAsString(), reserialized);
}

}  // namespace
}  // namespace mediapipe

namespace mediapipe {
namespace {

// A text config compiled into the test binary and registered by its type.
TEST(CalculatorGraphTest, EmbeddedSubgraphRunsByItsType) {
  CalculatorGraph graph;
  ASSERT_TRUE(
      graph
          .Initialize(Config(R"pb(
            input_stream: "in"
            node { calculator: "PassThroughPair" input_stream: "IN:in" output_stream: "OUT:out" }
          )pb"))
          .ok());
  // The expanded config holds the embedded subgraph's two nodes in place of the single
  // PassThroughPair node.
  EXPECT_EQ(graph.Config().node_size(), 2);
  IntSink sink;
  ASSERT_TRUE(sink.Attach(graph, "out").ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(AddInt(graph, "in", 5, 1).ok());
  ASSERT_TRUE(Finish(graph).ok());
  // The value 5 at timestamp 1 passes through both inner nodes unchanged.
  EXPECT_THAT(sink.packets, ElementsAre(P(1, 5)));
}

TEST(CalculatorGraphTest, EmbeddedSubgraphThatDoesNotParseFailsInitialize) {
  // Bytes that do not parse as a config.
  static const unsigned char kGarbage[] = {0x0a, 0xff, 0xff, 0xff, 0xff};
  // Registers the bytes under the type GarbageGraph, so a node of that type makes Initialize try
  // to parse them.
  internal::RegisterEmbeddedSubgraph("GarbageGraph", kGarbage, sizeof(kGarbage));
  CalculatorGraph graph;
  absl::Status status = graph.Initialize(Config(R"pb(node { calculator: "GarbageGraph" })pb"));
  // The parse failure during expansion surfaces from Initialize as kInternal.
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()), HasSubstr("Could not parse subgraph."));
}

}  // namespace
}  // namespace mediapipe

namespace mediapipe {
namespace {

// A subgraph's graph_options, merged with the node's own options, reach inner
// nodes through option_value: single fields and whole messages.
TEST(CalculatorGraphTest, SubgraphOptionsFlowIntoInnerNodes) {
  // graph_options supplies the defaults. The first node copies only max_in_flight from the merged
  // options over its own literal. The second takes the whole merged options message, over its own
  // node_options.
  CalculatorGraphConfig inner = Config(R"pb(
    type: "OptionsInner"
    output_side_packet: "FIELD:field"
    output_side_packet: "WHOLE:whole"
    graph_options: {
      [type.googleapis.com/mediapipe.OptionsEchoCalculatorOptions] {
        max_in_flight: 2
        max_in_queue: 3
      }
    }
    node {
      calculator: "OptionsEchoCalculator"
      output_side_packet: "field"
      options {
        [mediapipe.OptionsEchoCalculatorOptions.ext] { max_in_flight: 9 in_flight_timeout: 5 }
      }
      option_value: "max_in_flight:options/max_in_flight"
    }
    node {
      calculator: "OptionsEchoCalculator"
      output_side_packet: "whole"
      node_options: {
        [type.googleapis.com/mediapipe.OptionsEchoCalculatorOptions] { in_flight_timeout: 7 }
      }
      option_value: "OPTIONS:options"
    }
  )pb");
  // The subgraph node's own options set max_in_flight to 4. They merge over the inner
  // graph_options, so 4 replaces the default 2.
  CalculatorGraphConfig main = Config(R"pb(
    node {
      calculator: "OptionsInner"
      output_side_packet: "FIELD:field"
      output_side_packet: "WHOLE:whole"
      node_options: {
        [type.googleapis.com/mediapipe.OptionsEchoCalculatorOptions] { max_in_flight: 4 }
      }
    }
  )pb");
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize({main, inner}, {}).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  const auto field = graph.GetOutputSidePacket("field")->Get<OptionsEchoCalculatorOptions>();
  EXPECT_EQ(field.max_in_flight(), 4);      // the node's value overrides the graph default
  EXPECT_EQ(field.in_flight_timeout(), 5);  // untouched literal
  EXPECT_FALSE(field.has_max_in_queue());   // only the named field is copied
  // The whole message gives 4 from the outer node, 3 from the graph_options default, and 7 from
  // the inner node's own node_options.
  const auto whole = graph.GetOutputSidePacket("whole")->Get<OptionsEchoCalculatorOptions>();
  EXPECT_EQ(whole.max_in_flight(), 4);
  EXPECT_EQ(whole.max_in_queue(), 3);
  EXPECT_EQ(whole.in_flight_timeout(), 7);
}

}  // namespace
}  // namespace mediapipe

namespace mediapipe {
namespace {

// Create returns kUnavailable on every call, so default initialization can never produce this
// service.
struct Unavailable {
  static absl::StatusOr<std::shared_ptr<Unavailable>> Create() {
    return absl::UnavailableError("no such device");
  }
};
// kAllowDefaultInitialization lets the graph call Create when no service object has been set.
const GraphService<Unavailable> kUnavailableService("test_unavailable",
                                                    GraphServiceBase::kAllowDefaultInitialization);

// kOptional decides whether the contract marks the service optional. Both variants require in Open
// that the service is not available.
template <bool kOptional>
class ServiceUserCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    auto& request = cc->UseService(kUnavailableService);
    if (kOptional) request.Optional();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    // Open fails if the service is available.
    RET_CHECK(!cc->Service(kUnavailableService).IsAvailable());
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
using OptionalServiceUserCalculator = ServiceUserCalculator<true>;
using RequiredServiceUserCalculator = ServiceUserCalculator<false>;
REGISTER_CALCULATOR(OptionalServiceUserCalculator);
REGISTER_CALCULATOR(RequiredServiceUserCalculator);

// A service that cannot be created fails the start only for nodes that require it.
TEST(CalculatorGraphTest, OptionalServiceThatCannotBeCreatedIsLeftOut) {
  CalculatorGraph optional_only;
  ASSERT_TRUE(optional_only
                  .Initialize(Config(R"pb(node { calculator: "OptionalServiceUserCalculator" })pb"))
                  .ok());
  // Only an optional user is present, so the failed Create is left out and the run starts and ends
  // cleanly.
  EXPECT_TRUE(optional_only.StartRun({}).ok());
  EXPECT_TRUE(optional_only.WaitUntilDone().ok());

  CalculatorGraph required;
  ASSERT_TRUE(required
                  .Initialize(Config(R"pb(
                    node { calculator: "OptionalServiceUserCalculator" }
                    node { calculator: "RequiredServiceUserCalculator" }
                  )pb"))
                  .ok());
  // The required user makes StartRun fail, carrying the code and message from Create.
  absl::Status status = required.StartRun({});
  EXPECT_EQ(status.code(), absl::StatusCode::kUnavailable);
  EXPECT_THAT(std::string(status.message()), HasSubstr("no such device"));
}

}  // namespace
}  // namespace mediapipe
