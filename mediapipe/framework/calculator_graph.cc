/*
 * Runs a validated calculator graph. It builds one CalculatorNode per configured node and opens
 * them in dependency order on the caller's thread. Packets from host inputs, source nodes and node
 * outputs then flow through DeliverToStream into consumer input queues and observer buffers.
 * ScheduleReadyNodes, run with mutex_ held, asks each node for its next step, queues runnable
 * steps on that node's thread pool and decides when the run must wind down; RunSteps executes
 * steps off the lock and loops back into the scheduler. Observer callbacks are delivered in
 * batches by DrainObservers outside mutex_, one thread per observer at a time. MaybeFinish ends
 * the run by setting done_ once tasks_in_flight_, the observer buffers and the node states show
 * nothing left, and WaitUntilDone waits on that flag.
 */
#include "mediapipe/framework/calculator_graph.h"

#include <algorithm>
#include <thread>

#include "absl/strings/str_cat.h"
#include "mediapipe/framework/calculator_node.h"
#include "mediapipe/framework/port/ret_check.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/framework/thread_pool_executor.pb.h"

namespace mediapipe {

// Per-run state of one stream, rebuilt by StartRun and only touched with mutex_ held.
struct CalculatorGraph::StreamState {
  // Lowest timestamp a later packet may carry; DeliverToStream only ever raises it, by taking the
  // max.
  Timestamp bound = Timestamp::PreStream();
  // Set once a graph input packet was added, so that a later PostStream packet can be refused.
  bool has_packets = false;
  // Points into observers_, which owns the observers; filled by StartRun for each run.
  std::vector<Observer*> observers;
};

// Delivers the packets of one stream to one host callback, in order, one at a
// time, on whichever graph thread gets there first.
struct CalculatorGraph::Observer {
  int stream = -1;
  std::function<absl::Status(const Packet&)> callback;
  // When true, DeliverToStream also queues an empty packet for a bound that moved past the last
  // packet.
  bool observe_bounds = false;
  Timestamp last_delivered = Timestamp::Unstarted();
  absl::Mutex mutex;
  // Appended by DeliverToStream while mutex_ is held; mutex_ is always taken before this mutex and
  // never while holding it.
  std::vector<Packet> pending ABSL_GUARDED_BY(mutex);
  // True while one thread drains this observer; other drainers skip it, which keeps callbacks for
  // a stream sequential and in order.
  bool delivering ABSL_GUARDED_BY(mutex) = false;
};

namespace {
// hardware_concurrency may report 0; the clamp turns that into 1 and caps large machines, so 16
// cores give 8 threads.
int DefaultNumThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
}
}  // namespace

CalculatorGraph::CalculatorGraph() = default;

CalculatorGraph::~CalculatorGraph() {
  bool running;
  {
    absl::MutexLock lock(&mutex_);
    running = running_;
  }
  // The flag is read under the lock, but Cancel and WaitUntilDone are called after releasing it
  // because both take mutex_ themselves; the run's error is dropped since a destructor cannot
  // return it.
  if (running) {
    Cancel();
    WaitUntilDone().IgnoreError();
  }
}

absl::Status CalculatorGraph::Initialize(const CalculatorGraphConfig& config) {
  return Initialize(config, {});
}

absl::Status CalculatorGraph::Initialize(const CalculatorGraphConfig& config,
                                         const std::map<std::string, Packet>& side_packets) {
  // A second call fails instead of replacing the validated config.
  RET_CHECK(validated_ == nullptr) << "CalculatorGraph::Initialize() was called twice.";
  MP_ASSIGN_OR_RETURN(validated_, ValidatedGraphConfig::Create(config, local_registry_));
  initial_side_packets_ = side_packets;
  // A zero in the config keeps the current limit: the default 100, or one set earlier by
  // SetInputStreamMaxQueueSize.
  if (config.max_queue_size() != 0) max_queue_size_ = config.max_queue_size();
  return absl::OkStatus();
}

absl::Status CalculatorGraph::Initialize(const std::vector<CalculatorGraphConfig>& configs,
                                         const std::map<std::string, Packet>& side_packets,
                                         const std::string& graph_type) {
  RET_CHECK(!configs.empty()) << "No graph config was given.";
  // Falls back to the first config; if several configs carry graph_type, the loop keeps the last
  // of them.
  const CalculatorGraphConfig* main = &configs[0];
  for (const CalculatorGraphConfig& config : configs) {
    if (!graph_type.empty() && config.type() == graph_type) main = &config;
  }
  for (const CalculatorGraphConfig& config : configs) {
    // The main config is not registered as a subgraph, and configs without a type are skipped.
    if (&config != main && !config.type().empty()) local_registry_.Register(config.type(), config);
  }
  return Initialize(*main, side_packets);
}

absl::Status CalculatorGraph::ObserveOutputStream(
    const std::string& stream_name, std::function<absl::Status(const Packet&)> callback,
    bool observe_timestamp_bounds) {
  RET_CHECK(validated_ != nullptr) << "ObserveOutputStream() needs an initialized graph.";
  absl::MutexLock lock(&mutex_);
  RET_CHECK(!running_) << "ObserveOutputStream() must be called before StartRun().";
  const int stream = validated_->StreamIndex(stream_name);
  if (stream < 0) {
    return absl::NotFoundError(
        absl::StrCat("There is no stream \"", stream_name, "\" to observe."));
  }
  auto observer = std::make_unique<Observer>();
  observer->stream = stream;
  observer->callback = std::move(callback);
  observer->observe_bounds = observe_timestamp_bounds;
  // The observer is attached to its stream only by StartRun, which is why it must be added
  // beforehand.
  observers_.push_back(std::move(observer));
  return absl::OkStatus();
}

absl::Status CalculatorGraph::SetServiceObjectInternal(const GraphServiceBase& service,
                                                       std::shared_ptr<void> object) {
  absl::MutexLock lock(&mutex_);
  RET_CHECK(!running_) << "Services must be set before StartRun().";
  // A later call for the same key replaces the earlier object.
  services_[service.key] = std::move(object);
  return absl::OkStatus();
}

// Every service a node asks for must be set by the host or created by default; a missing one is an
// error only when some node requests it as non-optional.
absl::Status CalculatorGraph::PrepareServices() {
  // For each service the nodes ask for: who needs it, and whether any node requires it.
  struct Need {
    const GraphServiceBase* service;
    const NodeInfo* requiring_node = nullptr;
  };
  std::map<std::string, Need> needs;
  for (const NodeInfo& node : validated_->nodes()) {
    for (const auto& [key, request] : node.contract->ServiceRequests()) {
      // emplace keeps the first entry for a key, so all requests for one service share one Need.
      Need& need = needs.emplace(key, Need{&request.Service()}).first->second;
      // Keeps the first node, in node order, that cannot run without the service; the error names
      // it.
      if (!request.IsOptional() && need.requiring_node == nullptr) need.requiring_node = &node;
    }
  }
  for (const auto& [key, need] : needs) {
    if (services_.count(key)) continue;
    absl::Status status =
        absl::FailedPreconditionError(absl::StrCat("Service \"", key, "\" was not provided."));
    // Default creation is tried before the service counts as missing; if creation fails, its error
    // replaces the generic message.
    if (need.service->default_init == GraphServiceBase::kAllowDefaultInitialization) {
      absl::StatusOr<std::shared_ptr<void>> object = need.service->CreateDefaultObject();
      if (object.ok()) {
        services_[key] = *std::move(object);
        continue;
      }
      status = object.status();
    }
    // Nodes that asked for it as optional run without it.
    if (need.requiring_node != nullptr) {
      return StatusBuilder(status, MEDIAPIPE_LOC)
             << "Service \"" << key << "\" is required by node " << need.requiring_node->name;
    }
  }
  return absl::OkStatus();
}

ThreadPool* CalculatorGraph::ExecutorFor(const NodeInfo& node) {
  auto it = executors_.find(node.executor);
  // A node whose executor name has no pool falls back to the default pool, which StartRun creates
  // under the empty name before this is called.
  return it != executors_.end() ? it->second.get() : executors_.at("").get();
}

absl::Status CalculatorGraph::StartRun(const std::map<std::string, Packet>& extra_side_packets) {
  return StartRun(extra_side_packets, {});
}

absl::Status CalculatorGraph::StartRun(const std::map<std::string, Packet>& extra_side_packets,
                                       const std::map<std::string, Packet>& stream_headers) {
  RET_CHECK(validated_ != nullptr) << "StartRun() needs an initialized graph.";
  // One slot per stream; streams without a header keep an empty packet.
  std::vector<Packet> headers(validated_->streams().size());
  for (const auto& [name, header] : stream_headers) {
    const int stream = validated_->StreamIndex(name);
    if (stream < 0 || validated_->streams()[stream].producer_node >= 0) {
      return absl::InvalidArgumentError(absl::StrCat("A header was given for \"", name,
                                                     "\", which is not a graph input stream."));
    }
    if (header.Timestamp() != Timestamp::Unset()) {
      return absl::InvalidArgumentError(
          absl::StrCat("Headers must not have a timestamp. Stream: \"", name, "\"."));
    }
    headers[stream] = header;
  }
  {
    absl::MutexLock lock(&mutex_);
    RET_CHECK(!running_) << "The graph is already running.";
    MP_RETURN_IF_ERROR(PrepareServices());
    status_ = absl::OkStatus();
    // Stream state, observer links and closed flags are rebuilt for every run, so a graph can run
    // again after WaitUntilDone.
    streams_.assign(validated_->streams().size(), StreamState());
    for (const auto& observer : observers_) {
      streams_[observer->stream].observers.push_back(observer.get());
      observer->last_delivered = Timestamp::Unstarted();
    }
    graph_input_closed_.assign(validated_->streams().size(), false);
    open_graph_inputs_ = 0;
    for (const StreamInfo& stream : validated_->streams()) {
      // Each stream without a producer counts as an open graph input until CloseInputStream; a
      // healthy run does not end while any stays open.
      if (stream.producer_node < 0) ++open_graph_inputs_;
    }
    ending_ = false;
    stop_requested_ = false;
    observers_pending_ = false;
  }
  // Pools are created on the first run only and reused by later runs.
  if (executors_.empty()) {
    const CalculatorGraphConfig& config = validated_->Config();
    executors_[""] = std::make_unique<ThreadPool>(
        "mediapipe_", config.num_threads() > 0 ? config.num_threads() : DefaultNumThreads());
    for (const ExecutorConfig& executor : config.executor()) {
      int threads = DefaultNumThreads();
      if (executor.options().HasExtension(ThreadPoolExecutorOptions::ext)) {
        const auto& options = executor.options().GetExtension(ThreadPoolExecutorOptions::ext);
        if (options.num_threads() > 0) threads = options.num_threads();
      }
      executors_[executor.name()] = std::make_unique<ThreadPool>("mp_" + executor.name(), threads);
    }
  }
  nodes_.clear();
  node_executors_.clear();
  stream_headers_ = std::move(headers);
  for (const NodeInfo& info : validated_->nodes()) {
    nodes_.push_back(std::make_unique<CalculatorNode>(info, validated_->streams()));
    nodes_.back()->SetInputHeaders(stream_headers_);
    node_executors_.push_back(ExecutorFor(info));
  }
  // Side packets given to StartRun override same-named ones given to Initialize.
  std::map<std::string, Packet> side_packets = initial_side_packets_;
  for (const auto& [name, packet] : extra_side_packets) side_packets[name] = packet;
  // Runs without mutex_ held, since node Open calls may be slow; OpenNodes and OpenNode take the
  // lock only briefly.
  absl::Status open_status = OpenNodes(side_packets);
  absl::MutexLock lock(&mutex_);
  if (!open_status.ok()) {
    // Nodes that did open are closed again, on the graph threads.
    status_ = open_status;
    // Marked as running so that the scheduler, seeing the failed status, prepares Close steps for
    // the nodes that did open.
    running_ = true;
    done_ = false;
    // Nodes that never opened are marked closed without a Close call, so AllNodesClosed can become
    // true once the opened ones finish.
    for (auto& node : nodes_) {
      if (!node->IsOpened()) node->MarkClosed();
    }
    ScheduleReadyNodes();
    // Await releases mutex_ while waiting, letting workers run the Close steps; StartRun returns
    // only after MaybeFinish set done_.
    mutex_.Await(absl::Condition(&done_));
    return open_status;
  }
  running_ = true;
  done_ = false;
  ScheduleReadyNodes();
  return absl::OkStatus();
}

// Checks host side packets, then opens nodes one at a time; each opened node may publish side
// packets that let further nodes open. Example: if B needs a side packet A produces, B can open
// only in a round after A.
absl::Status CalculatorGraph::OpenNodes(const std::map<std::string, Packet>& host_side_packets) {
  const auto& infos = validated_->side_packets();
  std::vector<Packet> packets(infos.size());
  std::vector<bool> available(infos.size(), false);
  for (size_t i = 0; i < infos.size(); ++i) {
    // Node-produced side packets are filled in by OpenNode; only host-provided ones are looked up
    // here.
    if (infos[i].producer_node >= 0) continue;
    auto it = host_side_packets.find(infos[i].name);
    if (it != host_side_packets.end()) packets[i] = it->second;
    available[i] = true;  // absent host packets stay empty; required ones are checked below
    for (const auto& [node, id] : infos[i].consumers) {
      const PacketType& type =
          validated_->nodes()[node].contract->InputSidePackets().Get(CollectionItemId(id));
      if (it == host_side_packets.end() && !type.IsOptional()) {
        return absl::InvalidArgumentError(absl::StrCat("Missing input side packet \"",
                                                       infos[i].name, "\" needed by node ",
                                                       validated_->nodes()[node].name, "."));
      }
      // Checked before any node opens.
      if (it != host_side_packets.end()) {
        if (absl::Status s = type.Validate(it->second); !s.ok()) {
          return absl::Status(s.code(),
                              absl::StrCat("Input side packet \"", infos[i].name, "\" of node ",
                                           validated_->nodes()[node].name, ": ", s.message()));
        }
      }
    }
  }
  // services_ no longer changes once the run starts, so nodes may keep a pointer to it.
  std::vector<bool> opened(nodes_.size(), false);
  // True when the producer of every input has opened, ignoring back edges and graph inputs.
  auto producers_opened = [&](const NodeInfo& info) {
    for (size_t i = 0; i < info.input_streams.size(); ++i) {
      const int producer = validated_->streams()[info.input_streams[i]].producer_node;
      if (!info.back_edge[i] && producer >= 0 && !opened[producer]) return false;
    }
    return true;
  };
  // A node opens once its input side packets exist, after the producers of
  // its inputs where it can, so that it sees their headers.
  for (bool progress = true; progress;) {
    progress = false;
    // The first pass takes only nodes whose producers have opened; the second, tried when the
    // first found none, takes any node with its side packets, so a stream cycle cannot block
    // opening.
    for (const bool any_order : {false, true}) {
      // Stops at the first node opened, so one node opens per round and the next round retries the
      // strict pass.
      for (size_t n = 0; n < nodes_.size() && !progress; ++n) {
        const NodeInfo& info = nodes_[n]->info();
        if (opened[n] ||
            !std::all_of(info.input_side_packets.begin(), info.input_side_packets.end(),
                         [&](int i) { return available[i]; }) ||
            (!any_order && !producers_opened(info))) {
          continue;
        }
        opened[n] = progress = true;
        // An Open failure stops opening at once; StartRun then closes the nodes that did open.
        MP_RETURN_IF_ERROR(OpenNode(*nodes_[n], &packets, &available));
      }
      if (progress) break;
    }
  }
  // Each node left unopened lacks some side packet, since the any-order pass would have opened it
  // otherwise. Example: A needs a side packet from B and B one from A.
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (opened[n]) continue;
    for (int i : nodes_[n]->info().input_side_packets) {
      if (!available[i]) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Side packet \"", infos[i].name, "\" needed by node ", nodes_[n]->info().name,
            " is never produced (its producer depends on it)."));
      }
    }
  }
  absl::MutexLock lock(&mutex_);
  // Holds host and node side packets alike; GetOutputSidePacket reads it.
  side_packets_ = std::move(packets);
  return absl::OkStatus();
}

absl::Status CalculatorGraph::OpenNode(CalculatorNode& node, std::vector<Packet>* side_packets,
                                       std::vector<bool>* available) {
  MP_RETURN_IF_ERROR(node.Open(*side_packets, &services_));
  for (auto& [index, packet] : node.TakeOutputSidePackets()) {
    (*side_packets)[index] = std::move(packet);
    (*available)[index] = true;
  }
  // A header set in Open overwrites the stream's slot for nodes that open after this one.
  for (auto& [stream, header] : node.TakeOutputHeaders()) stream_headers_[stream] = header;
  absl::MutexLock lock(&mutex_);
  // Packets and bounds a node emitted from Open are delivered like the outputs of a successful
  // Process step.
  for (auto& output : node.FinishStep(CalculatorNode::Step::kProcess, absl::OkStatus())) {
    DeliverToStream(output.stream, std::move(output.packets), output.bound);
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::AddPacketToInputStream(const std::string& stream_name,
                                                     const Packet& packet) {
  return AddPacket(stream_name, packet);
}

absl::Status CalculatorGraph::AddPacketToInputStream(const std::string& stream_name,
                                                     Packet&& packet) {
  return AddPacket(stream_name, std::move(packet));
}

bool CalculatorGraph::QueuesFull(const ValidatedGraphConfig::NodeInputs& inputs) const {
  if (max_queue_size_ < 0) return false;
  // The limit is at least 1. Example: with limit 100, a graph input feeding an input that holds
  // 100 packets is throttled.
  const size_t limit = std::max(1, max_queue_size_);
  return std::any_of(inputs.begin(), inputs.end(), [&](const auto& node_input) {
    return nodes_[node_input.first]->QueueSize(node_input.second) >= limit;
  });
}

bool CalculatorGraph::QueuesFull(int stream) const {
  return QueuesFull(validated_->InputsFedByGraphInput(stream));
}

absl::Status CalculatorGraph::CheckGraphInputType(int stream, const Packet& packet) const {
  // The packet must pass the type of every consuming input; the first failure is returned,
  // prefixed with the stream name.
  for (const auto& [node, input] : validated_->streams()[stream].consumers) {
    const PacketType& type =
        validated_->nodes()[node].contract->Inputs().Get(CollectionItemId(input));
    if (absl::Status s = type.Validate(packet); !s.ok()) {
      return absl::Status(s.code(),
                          absl::StrCat("Graph input stream \"", validated_->streams()[stream].name,
                                       "\": ", s.message()));
    }
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::CheckGraphInputTimestamp(int stream, const Packet& packet) const {
  const std::string& name = validated_->streams()[stream].name;
  const Timestamp timestamp = packet.Timestamp();
  // After a packet the bound is its next allowed timestamp, so timestamps must strictly increase:
  // after a packet at 10 the bound is 11 and another packet at 10 is refused.
  if (!timestamp.IsAllowedInStream() || timestamp < streams_[stream].bound) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Packet timestamp mismatch on graph input stream \"", name,
        "\": current minimum expected timestamp is ", streams_[stream].bound.DebugString(),
        " but received ", timestamp.DebugString(), "."));
  }
  if (timestamp == Timestamp::PostStream() && streams_[stream].has_packets) {
    return absl::InvalidArgumentError(
        absl::StrCat("In graph input stream \"", name,
                     "\", a packet at Timestamp::PostStream() must be the only packet."));
  }
  return absl::OkStatus();
}

absl::StatusOr<int> CalculatorGraph::OpenGraphInput(const std::string& stream_name) const {
  // After a failed run, the run's own error explains why nothing is accepted.
  MP_RETURN_IF_ERROR(status_);
  if (!running_) return absl::FailedPreconditionError("The graph is not running.");
  const int stream = validated_->StreamIndex(stream_name);
  if (stream < 0 || validated_->streams()[stream].producer_node >= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("\"", stream_name, "\" is not a graph input stream."));
  }
  // A closed input refuses packets, but this error does not fail the run.
  if (graph_input_closed_[stream]) {
    return absl::FailedPreconditionError(
        absl::StrCat("Graph input stream \"", stream_name, "\" is closed."));
  }
  return stream;
}

absl::Status CalculatorGraph::SetInputStreamTimestampBound(const std::string& stream_name,
                                                           Timestamp bound) {
  absl::MutexLock lock(&mutex_);
  if (validated_ == nullptr) return absl::FailedPreconditionError("The graph is not running.");
  MP_ASSIGN_OR_RETURN(const int stream, OpenGraphInput(stream_name));
  // Nothing below the bound can arrive any more; a lower bound says nothing new.
  if (bound <= streams_[stream].bound) return absl::OkStatus();
  // Moving the bound with no packets can make consumers ready to process or close, hence the
  // scheduling.
  DeliverToStream(stream, {}, bound);
  ScheduleReadyNodes();
  return absl::OkStatus();
}

absl::Status CalculatorGraph::AddPacket(const std::string& stream_name, Packet packet) {
  if (packet.IsEmpty()) {
    // An empty packet at t moves the bound to t's next allowed timestamp.
    return SetInputStreamTimestampBound(stream_name, packet.Timestamp().NextAllowedInStream());
  }
  // The graph's streams and types are fixed once it is initialized: what
  // depends on them alone is found before taking the lock the graph threads
  // wait for.
  const int known = validated_ != nullptr ? validated_->StreamIndex(stream_name) : -1;
  // Only names of graph inputs are checked here; other names are refused by OpenGraphInput below.
  const absl::Status type_status = known >= 0 && validated_->streams()[known].producer_node < 0
                                       ? CheckGraphInputType(known, packet)
                                       : absl::OkStatus();
  absl::MutexLock lock(&mutex_);
  if (validated_ == nullptr) return absl::FailedPreconditionError("The graph is not running.");
  MP_ASSIGN_OR_RETURN(const int stream, OpenGraphInput(stream_name));
  // A packet that breaks the stream's order or type fails the run.
  absl::Status s = CheckGraphInputTimestamp(stream, packet);
  // A timestamp error takes precedence over a type error.
  if (s.ok()) s = type_status;
  if (!s.ok()) {
    // Recorded as the run's error; the following ScheduleReadyNodes then starts closing the nodes.
    RecordError(s);
    ScheduleReadyNodes();
    return s;
  }
  if (QueuesFull(stream)) {
    // In this mode a full queue is reported to the caller without failing the run.
    if (add_mode_ == GraphInputStreamAddMode::ADD_IF_NOT_FULL) {
      return absl::UnavailableError("Graph is throttled.");
    }
    struct Room {
      CalculatorGraph* graph;
      int stream;
      // The wait ends on failure, end of the run, room in the queues, or an idle graph, in which
      // nothing could ever drain the queue.
      bool operator()() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(graph->mutex_) {
        return !graph->status_.ok() || !graph->running_ || !graph->QueuesFull(stream) ||
               graph->IsIdle();
      }
    } room{this, stream};
    // Await releases mutex_ during the wait and re-evaluates room each time another thread
    // releases it.
    mutex_.Await(absl::Condition(&room));
    MP_RETURN_IF_ERROR(status_);
    if (!running_) return absl::FailedPreconditionError("The graph is not running.");
    // An idle graph that is still full cannot drain: the packet goes in
    // regardless rather than deadlock, unless the graph asks to be told.
    if (QueuesFull(stream) && validated_->Config().report_deadlock()) {
      absl::Status deadlock = absl::UnavailableError(absl::StrCat(
          "Detected a deadlock due to input throttling for: \"", stream_name,
          "\". All calculators are idle while the graph input is blocked by the queue of a "
          "downstream calculator."));
      RecordError(deadlock);
      ScheduleReadyNodes();
      return deadlock;
    }
  }
  // The stream's bound moves past this packet, so the next one needs a larger timestamp.
  const Timestamp next = packet.Timestamp().NextAllowedInStream();
  streams_[stream].has_packets = true;
  std::vector<Packet> packets;
  packets.push_back(std::move(packet));
  DeliverToStream(stream, std::move(packets), next);
  ScheduleReadyNodes();
  return absl::OkStatus();
}

absl::Status CalculatorGraph::CloseInputStream(const std::string& stream_name) {
  {
    absl::MutexLock lock(&mutex_);
    if (!running_) return status_;  // a finished run has nothing left to close
    const int stream = validated_->StreamIndex(stream_name);
    if (stream < 0 || validated_->streams()[stream].producer_node >= 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("\"", stream_name, "\" is not a graph input stream."));
    }
    // Closing twice is accepted and does nothing, which keeps open_graph_inputs_ exact.
    if (graph_input_closed_[stream]) return absl::OkStatus();
    graph_input_closed_[stream] = true;
    --open_graph_inputs_;
    // The Done bound tells consumers that no further packet will arrive.
    DeliverToStream(stream, {}, Timestamp::Done());
    ScheduleReadyNodes();
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::CloseAllInputStreams() {
  std::vector<std::string> names;
  {
    absl::MutexLock lock(&mutex_);
    if (!running_) return absl::OkStatus();
    for (const StreamInfo& stream : validated_->streams()) {
      if (stream.producer_node < 0) names.push_back(stream.name);
    }
  }
  // Each stream is closed under its own lock; if the run ends in between, CloseInputStream returns
  // the run's status, and an error stops the loop.
  for (const std::string& name : names) MP_RETURN_IF_ERROR(CloseInputStream(name));
  return absl::OkStatus();
}

absl::Status CalculatorGraph::CloseAllPacketSources() {
  MP_RETURN_IF_ERROR(CloseAllInputStreams());
  absl::MutexLock lock(&mutex_);
  if (!running_) return absl::OkStatus();
  for (auto& node : nodes_) {
    if (node->IsSource()) node->StopSource();
  }
  ScheduleReadyNodes();
  return absl::OkStatus();
}

// Graph inputs stay open; stop_requested_ lets ScheduleReadyNodes and MaybeFinish end the run
// regardless.
void CalculatorGraph::RequestStop() {
  stop_requested_ = true;
  for (auto& node : nodes_) {
    if (node->IsSource()) node->StopSource();
  }
}

void CalculatorGraph::DeliverToStream(int stream, std::vector<Packet> packets, Timestamp bound) {
  StreamState& state = streams_[stream];
  state.bound = std::max(state.bound, bound);
  for (const auto& [node, input] : validated_->streams()[stream].consumers) {
    // Consumers get the stream's raised bound rather than the argument; a refusal by one node
    // fails the run without stopping delivery to the others.
    if (absl::Status s = nodes_[node]->AddPackets(input, packets, state.bound); !s.ok()) {
      RecordError(std::move(s));
    }
  }
  for (Observer* observer : state.observers) {
    absl::MutexLock lock(&observer->mutex);
    const size_t pending = observer->pending.size();
    for (const Packet& packet : packets) observer->pending.push_back(packet);
    // A bound beyond the last packet is reported too, as an empty packet.
    const bool bound_beyond_packets =
        packets.empty() || packets.back().Timestamp().NextAllowedInStream() < state.bound;
    // The empty packet sits just below the bound. Example: a bound of 20 with no packets gives an
    // empty packet at 19; a packet at 10 with bound 11 adds none.
    if (observer->observe_bounds && bound_beyond_packets && state.bound.IsRangeValue()) {
      observer->pending.push_back(Packet().At(state.bound.PreviousAllowedInStream()));
    }
    // Packets pending before have a drain on its way already.
    if (observer->pending.size() > pending) observers_pending_ = true;
  }
}

// Only the first error is kept; later ones are dropped.
void CalculatorGraph::RecordError(absl::Status status) {
  if (status_.ok()) status_ = std::move(status);
}

// Observer state is checked because RunSteps drains observers after its step stopped counting in
// tasks_in_flight_.
bool CalculatorGraph::IsIdle() const {
  if (tasks_in_flight_ > 0) return false;
  for (const auto& observer : observers_) {
    // Locks each observer mutex while mutex_ is held, the same order DeliverToStream uses.
    absl::MutexLock lock(&observer->mutex);
    if (observer->delivering || !observer->pending.empty()) return false;
  }
  return true;
}

void CalculatorGraph::ScheduleReadyNodes(ThreadPool* worker_pool, StepTask* next) {
  // Outside a run nothing is scheduled.
  if (!running_) return;
  // A source held back by a full queue runs anyway when nothing else could
  // empty the queue (it would wait for the source: a deadlock).
  bool release_sources = false;
  for (bool again = true; again;) {
    const bool stopping = ending_ || !status_.ok();
    // Bounds implied by timestamp offsets can make other nodes ready.
    bool bounds_moved = false;
    bool source_held = false;
    for (auto& node : nodes_) {
      if (!stopping && !release_sources && SourceThrottled(*node)) {
        source_held = true;
        continue;
      }
      offset_bounds_.clear();
      // PrepareStep may append bounds implied by timestamp offsets to offset_bounds_, which is
      // cleared for each node.
      const CalculatorNode::Step step = node->PrepareStep(stopping, &offset_bounds_);
      for (auto& output : offset_bounds_) {
        DeliverToStream(output.stream, {}, output.bound);
        bounds_moved = true;
      }
      if (step == CalculatorNode::Step::kNone) continue;
      // A worker that would take this step from an empty queue right away
      // runs it itself: waking another thread for it only adds a hand-off.
      if (next != nullptr && next->node == nullptr &&
          node_executors_[node->info().index] == worker_pool && worker_pool->QueueEmpty()) {
        // The handed step counts as in flight like a queued one, so the graph is not idle while
        // the worker runs it.
        ++tasks_in_flight_;
        *next = StepTask{node.get(), step};
        continue;
      }
      ScheduleStep(node.get(), step);
    }
    // New bounds may make nodes earlier in nodes_ ready, so the whole pass runs again.
    if (bounds_moved) continue;
    // tasks_in_flight_ includes steps queued in this pass, so held sources are released only when
    // nothing at all runs.
    if (source_held && tasks_in_flight_ == 0) {
      release_sources = true;
      continue;
    }
    // The run ends when nothing can run any more and no packet can enter
    // (the graph inputs are closed and the source nodes done): the nodes
    // still open (those waiting on a loop) are closed then, and nothing is
    // processed any more.
    again = !stopping && tasks_in_flight_ == 0 && (open_graph_inputs_ == 0 || stop_requested_) &&
            !SourcesOpen() && !AllNodesClosed();
    // Setting ending_ turns the next pass into a stopping pass, which prepares Close steps for the
    // nodes still open; that pass, already stopping, ends the loop.
    if (again) ending_ = true;
  }
  if (observers_pending_) ScheduleObserverDrain();
  MaybeFinish();
}

bool CalculatorGraph::SourceThrottled(const CalculatorNode& node) const {
  // A source is held back when any input it feeds has reached the queue limit.
  return node.IsSource() && QueuesFull(validated_->InputsFedBySource(node.info().index));
}

bool CalculatorGraph::AllNodesClosed() const {
  return std::all_of(nodes_.begin(), nodes_.end(),
                     [](const auto& node) { return node->IsClosed(); });
}

bool CalculatorGraph::SourcesOpen() const {
  return std::any_of(nodes_.begin(), nodes_.end(),
                     [](const auto& node) { return node->IsSource() && !node->IsClosed(); });
}

void CalculatorGraph::ScheduleObserverDrain() {
  // Callbacks run on graph threads only, never on a host thread that adds
  // packets or closes inputs.
  observers_pending_ = false;
  // Counting the drain as in flight keeps MaybeFinish from ending the run before the callbacks
  // ran.
  ++tasks_in_flight_;
  executors_.at("")->Schedule([this] {
    DrainObservers();
    absl::MutexLock lock(&mutex_);
    --tasks_in_flight_;
    ScheduleReadyNodes();
  });
}

void CalculatorGraph::ScheduleStep(CalculatorNode* node, CalculatorNode::Step step) {
  ++tasks_in_flight_;
  node_executors_[node->info().index]->Schedule([this, node, step] {
    RunSteps(StepTask{node, step});
  });
}

void CalculatorGraph::RunSteps(StepTask task) {
  ThreadPool* const pool = node_executors_[task.node->info().index];
  while (task.node != nullptr) {
    // The step runs without mutex_ so other nodes and host calls proceed meanwhile.
    absl::Status status = task.node->RunStep(task.step);
    bool deliver;
    {
      absl::MutexLock lock(&mutex_);
      // StatusStop is not an error: it stops the sources and lets the rest of the run finish
      // normally.
      if (tool::IsStatusStop(status)) {
        RequestStop();
        status = absl::OkStatus();
      }
      if (!status.ok()) RecordError(status);
      for (auto& output : task.node->FinishStep(task.step, status)) {
        DeliverToStream(output.stream, std::move(output.packets), output.bound);
      }
      // This thread delivers what the step sent to observers; packets queued
      // earlier already have a thread delivering them.
      deliver = observers_pending_;
      observers_pending_ = false;
      --tasks_in_flight_;
      // Callbacks may take long: a step that became ready meanwhile goes to
      // another worker rather than wait for them.
      task = StepTask();
      // When this thread will drain observers no pool is passed, so it takes no step; otherwise it
      // may take one ready step of its own pool and loop.
      ScheduleReadyNodes(deliver ? nullptr : pool, &task);
    }
    // Outside mutex_, so slow callbacks do not hold up scheduling.
    if (deliver) DrainObservers();
  }
}

void CalculatorGraph::DrainObservers() {
  bool delivered = false;
  std::vector<Packet> packets;
  for (const auto& observer : observers_) {
    {
      absl::MutexLock lock(&observer->mutex);
      // A thread already delivering this observer picks up the new packets itself before it clears
      // delivering.
      if (observer->delivering || observer->pending.empty()) continue;
      observer->delivering = true;
      packets.swap(observer->pending);
    }
    delivered = true;
    // All that is pending is taken at once: one lock per batch, not per packet.
    while (!packets.empty()) {
      for (const Packet& packet : packets) {
        // A failing callback fails the run, but the rest of the batch is still delivered.
        absl::Status status = observer->callback(packet);
        if (!status.ok()) {
          absl::MutexLock lock(&mutex_);
          RecordError(std::move(status));
          ScheduleReadyNodes();
        }
      }
      packets.clear();
      absl::MutexLock lock(&observer->mutex);
      packets.swap(observer->pending);
      // delivering is cleared only under the observer mutex and only when nothing is left, so
      // packets appended meanwhile are never stranded.
      observer->delivering = !packets.empty();
    }
  }
  // Observer state is not guarded by mutex_: taking it lets waiters on the
  // graph re-check idleness, which only a delivery can have changed.
  if (!delivered) return;
  absl::MutexLock lock(&mutex_);
  MaybeFinish();
}

void CalculatorGraph::MaybeFinish() {
  // Finishing needs no step in flight, no pending observer work and every node closed.
  if (!running_ || tasks_in_flight_ > 0 || !IsIdle() || !AllNodesClosed()) return;
  // Open graph inputs keep a healthy run going even when every node closed,
  // unless a node asked the run to stop.
  if (status_.ok() && open_graph_inputs_ > 0 && !stop_requested_) return;
  // done_ wakes WaitUntilDone and the StartRun failure path; running_ false makes further input
  // calls fail.
  running_ = false;
  done_ = true;
}

absl::Status CalculatorGraph::WaitUntilIdle() {
  absl::MutexLock lock(&mutex_);
  // Also returns once the run has ended, so a failed run does not leave it waiting forever.
  mutex_.Await(absl::Condition(
      +[](CalculatorGraph* g)
           ABSL_EXCLUSIVE_LOCKS_REQUIRED(g->mutex_) { return !g->running_ || g->IsIdle(); },
      this));
  return status_;
}

absl::Status CalculatorGraph::WaitUntilDone() {
  absl::MutexLock lock(&mutex_);
  // done_ starts true, so before the first StartRun this returns at once with the current status.
  mutex_.Await(absl::Condition(&done_));
  return status_;
}

void CalculatorGraph::Cancel() {
  absl::MutexLock lock(&mutex_);
  if (!running_) return;
  // Counts as the run's error only if nothing failed before; the scheduling then closes the open
  // nodes.
  RecordError(absl::CancelledError("The graph run was cancelled."));
  ScheduleReadyNodes();
}

bool CalculatorGraph::HasError() const {
  absl::MutexLock lock(&mutex_);
  return !status_.ok();
}

bool CalculatorGraph::GetCombinedErrors(absl::Status* error_status) const {
  absl::MutexLock lock(&mutex_);
  *error_status = status_;
  return !status_.ok();
}

absl::StatusOr<Packet> CalculatorGraph::GetOutputSidePacket(const std::string& name) const {
  absl::MutexLock lock(&mutex_);
  const int index = validated_ ? validated_->SidePacketIndex(name) : -1;
  // Also covers calls before any run, when side_packets_ is empty, and side packets that were
  // never set.
  if (index < 0 || index >= static_cast<int>(side_packets_.size()) ||
      side_packets_[index].IsEmpty()) {
    return absl::NotFoundError(absl::StrCat("No output side packet \"", name, "\"."));
  }
  return side_packets_[index];
}

void CalculatorGraph::SetInputStreamMaxQueueSize(int max_queue_size) {
  // Zero selects the default of 100; any negative value makes QueuesFull always false.
  max_queue_size_ = max_queue_size == 0 ? 100 : max_queue_size;
}

void CalculatorGraph::SetGraphInputStreamAddMode(GraphInputStreamAddMode mode) { add_mode_ = mode; }

}  // namespace mediapipe
