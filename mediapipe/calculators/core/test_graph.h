#ifndef MEDIAPIPE_CALCULATORS_CORE_TEST_GRAPH_H_
#define MEDIAPIPE_CALCULATORS_CORE_TEST_GRAPH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/parse_text_proto.h"

namespace mediapipe {

// Runs a graph given as text in a test and records what its output streams
// carry. Observed streams record packets and, as empty packets, the
// timestamps that a bound update settled.
class TestGraph {
 public:
  // Initializes the graph and observes `outputs` (call Start next).
  static absl::StatusOr<std::unique_ptr<TestGraph>> Create(
      const std::string& config_text, const std::vector<std::string>& outputs) {
    auto test_graph = std::unique_ptr<TestGraph>(new TestGraph());
    MP_RETURN_IF_ERROR(
        test_graph->graph_.Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(config_text)));
    for (const std::string& name : outputs) {
      MP_RETURN_IF_ERROR(test_graph->graph_.ObserveOutputStream(
          name,
          [raw = test_graph.get(), name](const Packet& packet) {
            absl::MutexLock lock(&raw->mutex_);
            raw->observed_[name].push_back(packet);
            return absl::OkStatus();
          },
          /*observe_timestamp_bounds=*/true));
    }
    return test_graph;
  }

  CalculatorGraph& graph() { return graph_; }

  absl::Status Start(const std::map<std::string, Packet>& side_packets = {}) {
    return graph_.StartRun(side_packets);
  }

  // Adds `packet` at `timestamp` and waits until the graph is idle.
  absl::Status Send(const std::string& stream, Packet packet, int64_t timestamp) {
    MP_RETURN_IF_ERROR(
        graph_.AddPacketToInputStream(stream, std::move(packet).At(Timestamp(timestamp))));
    return graph_.WaitUntilIdle();
  }
  template <typename T>
  absl::Status Send(const std::string& stream, T value, int64_t timestamp) {
    return Send(stream, MakePacket<T>(std::move(value)), timestamp);
  }

  // Closes the inputs and waits for the run to end; returns the run's status.
  absl::Status Finish() {
    const absl::Status closed = graph_.CloseAllInputStreams();
    const absl::Status done = graph_.WaitUntilDone();
    return done.ok() ? closed : done;  // a failed run explains a failed close
  }

  // Blocks until `stream` has recorded at least `count` packets with data.
  void AwaitPackets(const std::string& stream, size_t count) {
    struct Wait {
      TestGraph* graph;
      const std::string* stream;
      size_t count;
    } wait{this, &stream, count};
    absl::MutexLock lock(&mutex_);
    mutex_.Await(absl::Condition(
        +[](Wait* w) ABSL_NO_THREAD_SAFETY_ANALYSIS {
          return w->graph->CountPacketsLocked(*w->stream) >= w->count;
        },
        &wait));
  }

  // The packets with data that `stream` carried, in order.
  std::vector<Packet> Packets(const std::string& stream) {
    absl::MutexLock lock(&mutex_);
    std::vector<Packet> packets;
    for (const Packet& packet : observed_[stream]) {
      if (!packet.IsEmpty()) packets.push_back(packet);
    }
    return packets;
  }

  template <typename T>
  std::vector<T> Values(const std::string& stream) {
    std::vector<T> values;
    for (const Packet& packet : Packets(stream)) values.push_back(packet.Get<T>());
    return values;
  }

  // The timestamps of the packets with data that `stream` carried.
  std::vector<int64_t> Timestamps(const std::string& stream) {
    std::vector<int64_t> timestamps;
    for (const Packet& packet : Packets(stream)) timestamps.push_back(packet.Timestamp().Value());
    return timestamps;
  }

  // The latest timestamp that `stream` settled, by a packet or a bound.
  Timestamp Settled(const std::string& stream) {
    absl::MutexLock lock(&mutex_);
    const auto& packets = observed_[stream];
    return packets.empty() ? Timestamp::Unset() : packets.back().Timestamp();
  }

 private:
  TestGraph() = default;

  size_t CountPacketsLocked(const std::string& stream) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    size_t count = 0;
    for (const Packet& packet : observed_[stream]) count += packet.IsEmpty() ? 0 : 1;
    return count;
  }

  absl::Mutex mutex_;
  std::map<std::string, std::vector<Packet>> observed_ ABSL_GUARDED_BY(mutex_);
  // Declared last: its destructor stops the run while the above still exist.
  CalculatorGraph graph_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_TEST_GRAPH_H_
