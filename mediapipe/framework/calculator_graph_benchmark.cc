// Throughput and latency of the scheduler on a chain of five pass-through nodes.
#include <atomic>

#include "absl/synchronization/mutex.h"
#include "benchmark/benchmark.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/parse_text_proto.h"

namespace mediapipe {
namespace {

// Builds a graph with one graph input "in" and five PassThroughCalculator nodes in series that end
// at "out", so each packet crosses five scheduler hops before the observer sees it.
CalculatorGraphConfig FiveNodeChain() {
  return ParseTextProtoOrDie<CalculatorGraphConfig>(R"pb(
    input_stream: "in"
    node { calculator: "PassThroughCalculator" input_stream: "in" output_stream: "s1" }
    node { calculator: "PassThroughCalculator" input_stream: "s1" output_stream: "s2" }
    node { calculator: "PassThroughCalculator" input_stream: "s2" output_stream: "s3" }
    node { calculator: "PassThroughCalculator" input_stream: "s3" output_stream: "s4" }
    node { calculator: "PassThroughCalculator" input_stream: "s4" output_stream: "out" }
  )pb");
}

// Packets per second when the host pushes as fast as the graph accepts.
void BM_ChainThroughput(benchmark::State& state) {
  CalculatorGraph graph;
  CHECK(graph.Initialize(FiveNodeChain()).ok());
  // Atomic because the observer increments it on graph threads while the benchmark thread reads
  // it, and that final read comes only after WaitUntilDone.
  std::atomic<int64_t> received{0};
  CHECK(graph
            .ObserveOutputStream("out",
                                 [&received](const Packet&) {
                                   received.fetch_add(1, std::memory_order_relaxed);
                                   return absl::OkStatus();
                                 })
            .ok());
  CHECK(graph.StartRun({}).ok());
  // Timestamps on one input stream must strictly increase, so each iteration takes the next one:
  // 0, 1, 2, and so on. After the loop, t equals the number of iterations.
  int64_t t = 0;
  for (auto _ : state) {
    CHECK(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(t++))).ok());
  }
  // Closing the input lets the chain drain, so WaitUntilDone returns only once the last packet has
  // gone through all five nodes.
  CHECK(graph.CloseAllInputStreams().ok());
  CHECK(graph.WaitUntilDone().ok());
  // Each packet added must reach the observer exactly once, so the count has to equal the number
  // of iterations.
  CHECK_EQ(received.load(), t);
  state.SetItemsProcessed(state.iterations());
}
// The work runs on graph threads, so wall time is measured rather than the benchmark thread's CPU
// time.
BENCHMARK(BM_ChainThroughput)->UseRealTime();

// Wait condition for absl::Mutex::Await. It becomes true once the observed count reaches the
// number of packets added so far. The counter it points to is guarded by the latency benchmark's
// mutex, which Await holds while it evaluates Done.
struct Arrived {
  const int64_t* received;
  int64_t expected;
  bool Done() const { return *received >= expected; }
};

// Time from adding one packet to its arrival at the observer, one at a time.
void BM_ChainLatency(benchmark::State& state) {
  CalculatorGraph graph;
  CHECK(graph.Initialize(FiveNodeChain()).ok());
  absl::Mutex mutex;
  int64_t received = 0;
  CHECK(graph
            .ObserveOutputStream("out",
                                 [&](const Packet&) {
                                   absl::MutexLock lock(&mutex);
                                   ++received;
                                   return absl::OkStatus();
                                 })
            .ok());
  CHECK(graph.StartRun({}).ok());
  int64_t t = 0;
  for (auto _ : state) {
    CHECK(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(t++))).ok());
    // The lock is taken after the add. Await releases the mutex while it waits, so the observer
    // can lock it and increment, and Done is checked again each time.
    absl::MutexLock lock(&mutex);
    // t has already been incremented, so expected counts the packet just sent. After the first add
    // t is 1, and the loop waits for received >= 1.
    const Arrived arrived{&received, t};
    mutex.Await(absl::Condition(&arrived, &Arrived::Done));
  }
  CHECK(graph.CloseAllInputStreams().ok());
  CHECK(graph.WaitUntilDone().ok());
}
BENCHMARK(BM_ChainLatency)->UseRealTime();

}  // namespace
}  // namespace mediapipe
