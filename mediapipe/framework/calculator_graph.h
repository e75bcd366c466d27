#ifndef MEDIAPIPE_FRAMEWORK_CALCULATOR_GRAPH_H_
#define MEDIAPIPE_FRAMEWORK_CALCULATOR_GRAPH_H_

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/calculator_node.h"
#include "mediapipe/framework/graph_service.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/subgraph.h"
#include "mediapipe/framework/thread_pool.h"
#include "mediapipe/framework/validated_graph_config.h"

namespace mediapipe {

// Runs a graph of calculators.
//
//   CalculatorGraph graph;
//   MP_RETURN_IF_ERROR(graph.Initialize(config));
//   MP_RETURN_IF_ERROR(graph.ObserveOutputStream("out", on_packet));
//   MP_RETURN_IF_ERROR(graph.StartRun({}));
//   MP_RETURN_IF_ERROR(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(0))));
//   MP_RETURN_IF_ERROR(graph.CloseAllInputStreams());
//   MP_RETURN_IF_ERROR(graph.WaitUntilDone());
//
// Threads: the host calls these methods from any thread; calculators run on
// the graph's thread pool (num_threads, or one pool per configured executor);
// output stream observers run on those threads, one packet at a time per
// stream, in timestamp order. StartRun opens every node on the calling thread
// and fails if any Open fails. A failure anywhere stops the run; the first
// failure is what WaitUntilIdle/WaitUntilDone return.
class CalculatorGraph {
 public:
  // How AddPacketToInputStream behaves when a node's input queue is full.
  enum class GraphInputStreamAddMode { WAIT_TILL_NOT_FULL, ADD_IF_NOT_FULL };

  CalculatorGraph();
  // Cancels a run that is still going and waits for it.
  ~CalculatorGraph();
  CalculatorGraph(const CalculatorGraph&) = delete;
  CalculatorGraph& operator=(const CalculatorGraph&) = delete;

  absl::Status Initialize(const CalculatorGraphConfig& config);
  absl::Status Initialize(const CalculatorGraphConfig& config,
                          const std::map<std::string, Packet>& side_packets);
  // `configs` beyond the one named `graph_type` (or the first, if empty)
  // are registered as subgraphs of this graph by their `type`.
  absl::Status Initialize(const std::vector<CalculatorGraphConfig>& configs,
                          const std::map<std::string, Packet>& side_packets,
                          const std::string& graph_type = "");

  // Calls `callback` with every packet of `stream_name` (before StartRun). An
  // error from the callback fails the run.
  absl::Status ObserveOutputStream(const std::string& stream_name,
                                   std::function<absl::Status(const Packet&)> callback,
                                   bool observe_timestamp_bounds = false);

  template <typename T>
  absl::Status SetServiceObject(const GraphService<T>& service, std::shared_ptr<T> object) {
    return SetServiceObjectInternal(service, std::static_pointer_cast<void>(std::move(object)));
  }
  template <typename T>
  std::shared_ptr<T> GetServiceObject(const GraphService<T>& service) const {
    absl::MutexLock lock(&mutex_);
    auto it = services_.find(service.key);
    return it == services_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  absl::Status StartRun(const std::map<std::string, Packet>& extra_side_packets);
  // Also gives graph input streams their headers (packets without timestamp).
  absl::Status StartRun(const std::map<std::string, Packet>& extra_side_packets,
                        const std::map<std::string, Packet>& stream_headers);

  // An empty packet only moves the stream's timestamp bound past its timestamp.
  absl::Status AddPacketToInputStream(const std::string& stream_name, const Packet& packet);
  absl::Status AddPacketToInputStream(const std::string& stream_name, Packet&& packet);
  // Promises that no packet below `bound` will follow on the graph input.
  absl::Status SetInputStreamTimestampBound(const std::string& stream_name, Timestamp bound);
  absl::Status CloseInputStream(const std::string& stream_name);
  absl::Status CloseAllInputStreams();
  // Closes the graph input streams and stops the source nodes.
  absl::Status CloseAllPacketSources();

  // Blocks until nothing is running or runnable (the graph waits for input).
  absl::Status WaitUntilIdle();
  // Blocks until every node has closed (after the inputs are closed), then
  // returns the run's status.
  absl::Status WaitUntilDone();
  // Stops the run: no further Process calls; Close is called on open nodes.
  void Cancel();
  bool HasError() const;
  bool GetCombinedErrors(absl::Status* error_status) const;

  absl::StatusOr<Packet> GetOutputSidePacket(const std::string& name) const;

  // 0 means the default (100), -1 unbounded.
  void SetInputStreamMaxQueueSize(int max_queue_size);
  void SetGraphInputStreamAddMode(GraphInputStreamAddMode mode);

  // The graph's config with subgraphs expanded. REQUIRES: Initialize succeeded.
  const CalculatorGraphConfig& Config() const { return validated_->Config(); }
  GraphRegistry& local_graph_registry() { return local_registry_; }

 private:
  friend class CalculatorNode;
  struct StreamState;
  struct Observer;

  absl::Status SetServiceObjectInternal(const GraphServiceBase& service,
                                        std::shared_ptr<void> object);
  absl::Status PrepareServices() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status OpenNodes(const std::map<std::string, Packet>& side_packets);
  // Opens one node and publishes its side packets, headers and packets.
  absl::Status OpenNode(CalculatorNode& node, std::vector<Packet>* side_packets,
                        std::vector<bool>* available);
  absl::Status AddPacket(const std::string& stream_name, Packet packet);
  // The index of graph input `stream_name` if it can take input now; the
  // reason why not otherwise.
  absl::StatusOr<int> OpenGraphInput(const std::string& stream_name) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // A non-empty packet for graph input `stream`: its type, then its timestamp.
  absl::Status CheckGraphInputType(int stream, const Packet& packet) const;
  absl::Status CheckGraphInputTimestamp(int stream, const Packet& packet) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether one of `inputs` queues max_queue_size_ packets.
  bool QueuesFull(const ValidatedGraphConfig::NodeInputs& inputs) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether an input that graph input `stream` feeds is full: the input is throttled.
  bool QueuesFull(int stream) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether `node` is a source held back by a full queue it feeds.
  bool SourceThrottled(const CalculatorNode& node) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // A node's step to run.
  struct StepTask {
    CalculatorNode* node = nullptr;
    CalculatorNode::Step step = CalculatorNode::Step::kNone;
  };

  // Scheduling; all with mutex_ held. A worker of `worker_pool` that is
  // about to go back to its pool may pass `next`: it gets one ready step of
  // that pool to run itself instead of queuing it.
  void ScheduleReadyNodes(ThreadPool* worker_pool = nullptr, StepTask* next = nullptr)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void DeliverToStream(int stream, std::vector<Packet> packets, Timestamp bound)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void RecordError(absl::Status status) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // A node returned tool::StatusStop(): the sources stop, what is in the
  // graph runs to the end, and the run then ends with the graph inputs open.
  void RequestStop() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void MaybeFinish() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool IsIdle() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  ThreadPool* ExecutorFor(const NodeInfo& node);
  // Queues one step of `node` (Process or Close) on its executor.
  void ScheduleStep(CalculatorNode* node, CalculatorNode::Step step)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // On a worker: runs `task`, then the steps handed to this worker after it.
  void RunSteps(StepTask task) ABSL_LOCKS_EXCLUDED(mutex_);
  void DrainObservers() ABSL_LOCKS_EXCLUDED(mutex_);
  // Queues a task that delivers pending observer packets on a graph thread.
  void ScheduleObserverDrain() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool AllNodesClosed() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool SourcesOpen() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  GraphRegistry local_registry_;
  std::unique_ptr<ValidatedGraphConfig> validated_;
  std::map<std::string, Packet> initial_side_packets_;

  mutable absl::Mutex mutex_;
  std::map<std::string, std::shared_ptr<void>> services_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Observer>> observers_;  // fixed after StartRun
  std::vector<std::unique_ptr<CalculatorNode>> nodes_;
  std::vector<ThreadPool*> node_executors_;  // by node; fixed after StartRun
  std::vector<StreamState> streams_ ABSL_GUARDED_BY(mutex_);
  std::vector<Packet> side_packets_ ABSL_GUARDED_BY(mutex_);
  // By stream; written before the nodes run, read by their inputs.
  std::vector<Packet> stream_headers_;
  std::vector<bool> graph_input_closed_ ABSL_GUARDED_BY(mutex_);
  absl::Status status_ ABSL_GUARDED_BY(mutex_);
  int open_graph_inputs_ ABSL_GUARDED_BY(mutex_) = 0;
  bool ending_ ABSL_GUARDED_BY(mutex_) = false;             // closing what is left
  bool stop_requested_ ABSL_GUARDED_BY(mutex_) = false;     // by a node's StatusStop
  bool observers_pending_ ABSL_GUARDED_BY(mutex_) = false;  // no drain scheduled yet
  bool running_ ABSL_GUARDED_BY(mutex_) = false;
  bool done_ ABSL_GUARDED_BY(mutex_) = true;
  int tasks_in_flight_ ABSL_GUARDED_BY(mutex_) = 0;
  // Scratch space for one node's offset bounds, kept to spare an allocation
  // per node and pass.
  std::vector<CalculatorNode::Output> offset_bounds_ ABSL_GUARDED_BY(mutex_);
  int max_queue_size_ = 100;
  GraphInputStreamAddMode add_mode_ = GraphInputStreamAddMode::WAIT_TILL_NOT_FULL;
  // Declared last: destroyed (joined) first, while everything above is alive.
  std::map<std::string, std::unique_ptr<ThreadPool>> executors_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_CALCULATOR_GRAPH_H_
