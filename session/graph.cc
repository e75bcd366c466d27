#include "session/graph.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "mediapipe/framework/calculator_graph.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/gpu/gpu_resources.h"
#include "mediapipe/gpu/gpu_service.h"

namespace nuvela {
namespace {

// The graph whose delegate call the current thread is in, if any.
thread_local const Graph* delivering_graph = nullptr;

// Marks the current thread as inside a delegate call of `graph` for the scope's life.
class DeliveringScope {
 public:
  explicit DeliveringScope(const Graph* graph) : previous_(delivering_graph) {
    delivering_graph = graph;
  }
  ~DeliveringScope() { delivering_graph = previous_; }
  DeliveringScope(const DeliveringScope&) = delete;
  DeliveringScope& operator=(const DeliveringScope&) = delete;

 private:
  const Graph* const previous_;
};

// Stores a failure in the caller's error slot.
bool Fail(absl::Status status, absl::Status* error) {
  if (error != nullptr) *error = std::move(status);
  return false;
}

// Joins `thread`, or lets it go when it is the calling thread, which cannot wait for its end.
void JoinUnlessSelf(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// One run: its graph and the GL context its nodes and uploads share.
struct Graph::Run {
  // Declared first: released after the graph whose nodes use it.
  std::shared_ptr<mediapipe::GpuResources> gpu_resources;
  mediapipe::CalculatorGraph graph;
  // Set before the wrapper cancels the run, so that the watcher does not take it for a failure.
  std::atomic<bool> stopping{false};
  std::thread watcher;  // joined (or let go) by StopRun
};

// The graphs of the process and the threads stopping graphs in the background, which the exit
// handler stops and joins. The handler is registered once the first run has started, that is
// after EGL's own exit handler and after the exit-time teardown of what opening the nodes set up
// (the shader compiler's state): exit handlers run in reverse order, so it runs before those
// free the state the graphs draw with.
class RunningGraphs {
 public:
  static RunningGraphs& Get() {
    static auto* const graphs = new RunningGraphs();  // never destroyed: used at exit
    return *graphs;
  }

  static void InstallExitHandler() {
    static const bool installed = [] {
      std::atexit(+[] { Get().StopAll(); });
      return true;
    }();
    (void)installed;
  }

  absl::Status Add(Graph* graph) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    if (exiting_) return absl::FailedPreconditionError("The process is exiting.");
    graphs_.insert(graph);
    return absl::OkStatus();
  }

  void Remove(Graph* graph) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    graphs_.erase(graph);
  }

  // Runs `stop` on a thread of its own, joined at exit or, once done, at a later call.
  void StartStopper(std::function<void()> stop) ABSL_LOCKS_EXCLUDED(stoppers_mutex_) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([stop = std::move(stop), done] {
      stop();
      done->store(true);
    });
    absl::MutexLock lock(&stoppers_mutex_);
    // Finished stoppers are joined here, so that a host destroying sessions from their callbacks
    // again and again does not pile up ended threads.
    for (auto it = stoppers_.begin(); it != stoppers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = stoppers_.erase(it);
      } else {
        ++it;
      }
    }
    stoppers_.push_back(Stopper{std::move(thread), std::move(done)});
  }

 private:
  RunningGraphs() = default;

  // Holds mutex_ throughout, so that no graph is destroyed (Remove waits) while it is stopped.
  void StopAll() ABSL_LOCKS_EXCLUDED(mutex_, stoppers_mutex_) {
    {
      absl::MutexLock lock(&mutex_);
      exiting_ = true;
      for (Graph* graph : graphs_) {
        // A host that exits from inside a delegate call: its graph cannot be waited for here.
        if (graph->isDeliveringOnThisThread()) {
          graph->cancel();
        } else {
          graph->StopRun();
        }
      }
    }
    std::vector<Stopper> stoppers;
    {
      absl::MutexLock lock(&stoppers_mutex_);
      stoppers.swap(stoppers_);
    }
    for (Stopper& stopper : stoppers) JoinUnlessSelf(stopper.thread);
  }

  struct Stopper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as it ends
  };

  absl::Mutex mutex_;
  std::set<Graph*> graphs_ ABSL_GUARDED_BY(mutex_);
  bool exiting_ ABSL_GUARDED_BY(mutex_) = false;
  absl::Mutex stoppers_mutex_;
  std::vector<Stopper> stoppers_ ABSL_GUARDED_BY(stoppers_mutex_);
};

Graph::Graph(absl::StatusOr<mediapipe::CalculatorGraphConfig> config)
    : config_(std::move(config)) {}

Graph::~Graph() {
  RunningGraphs::Get().Remove(this);
  StopRun();
}

void Graph::addSidePackets(const std::map<std::string, mediapipe::Packet>& packets) {
  for (const auto& [name, packet] : packets) side_packets_[name] = packet;
}

void Graph::addFrameOutputStream(const std::string& stream_name, PacketType type) {
  outputs_.push_back(OutputStream{stream_name, type});
}

void Graph::setDelegate(GraphDelegate* delegate) {
  absl::MutexLock lock(&delegate_mutex_);
  delegate_ = delegate;
}

GraphDelegate* Graph::CurrentDelegate() {
  absl::MutexLock lock(&delegate_mutex_);
  return delegate_;
}

std::shared_ptr<Graph::Run> Graph::CurrentRun() const {
  absl::MutexLock lock(&run_mutex_);
  return run_;
}

bool Graph::isRunning() const {
  const std::shared_ptr<Run> run = CurrentRun();
  return run != nullptr && !run->stopping.load() && !run->graph.HasError();
}

absl::Status Graph::runFailure() const {
  const std::shared_ptr<Run> run = CurrentRun();
  absl::Status failure;
  if (run == nullptr || run->stopping.load() || !run->graph.GetCombinedErrors(&failure)) {
    return absl::OkStatus();
  }
  return failure;
}

bool Graph::isDeliveringOnThisThread() const { return delivering_graph == this; }

absl::Status Graph::start() {
  MP_RETURN_IF_ERROR(config_.status());
  if (isRunning()) return absl::FailedPreconditionError("The graph is already running.");
  StopRun();
  // Registered before the run exists, outside stop_mutex_, which the exit handler takes after
  // the registry's lock.
  MP_RETURN_IF_ERROR(RunningGraphs::Get().Add(this));
  absl::MutexLock stop_lock(&stop_mutex_);
  auto run = std::make_shared<Run>();
  MP_RETURN_IF_ERROR(run->graph.Initialize(*config_));
  for (const OutputStream& output : outputs_) {
    MP_RETURN_IF_ERROR(run->graph.ObserveOutputStream(
        output.name,
        [this, output](const mediapipe::Packet& packet) { return Deliver(output, packet); }));
  }
  // The graph's GPU nodes and the uploads of submitted frames share this one GL context.
  MP_ASSIGN_OR_RETURN(run->gpu_resources, mediapipe::GpuResources::Create());
  MP_RETURN_IF_ERROR(run->graph.SetServiceObject(mediapipe::kGpuService, run->gpu_resources));
  frames_in_flight_.store(0);
  MP_RETURN_IF_ERROR(run->graph.StartRun(side_packets_));
  // After EGL's exit handler and after what the first run's opening sets up for exit (the shader
  // compiler's state among them), so that at exit the graphs stop before any of it goes.
  RunningGraphs::InstallExitHandler();
  run->watcher = std::thread(&Graph::WatchRun, this, run.get());
  absl::MutexLock lock(&run_mutex_);
  run_ = std::move(run);
  return absl::OkStatus();
}

void Graph::StopRun() {
  absl::MutexLock stop_lock(&stop_mutex_);
  std::shared_ptr<Run> run;
  {
    absl::MutexLock lock(&run_mutex_);
    run = std::move(run_);
  }
  if (run == nullptr) return;
  run->stopping.store(true);
  run->graph.Cancel();
  run->graph.CloseAllInputStreams().IgnoreError();
  run->graph.WaitUntilDone().IgnoreError();
  JoinUnlessSelf(run->watcher);
  // `run`, with its GL context, goes here unless a submission in progress still holds it.
}

void Graph::WatchRun(Run* run) {
  const absl::Status status = run->graph.WaitUntilDone();
  if (status.ok() || run->stopping.load()) return;
  // The frames still counted in flight will never come out.
  frames_in_flight_.store(0);
  if (GraphDelegate* delegate = CurrentDelegate()) {
    const DeliveringScope scope(this);
    delegate->mediapipeGraphDidFail(*this, status);
  }
  // Nothing of `run` is used after the delegate call, which may have released it.
}

void Graph::StopInBackground(std::shared_ptr<Graph> graph) {
  RunningGraphs::Get().StartStopper([graph = std::move(graph)]() mutable {
    graph->StopRun();
    graph.reset();
  });
}

absl::Status Graph::Deliver(const OutputStream& output, const mediapipe::Packet& packet) {
  const DeliveringScope scope(this);
  if (output.type == PacketType::kRaw) {
    if (GraphDelegate* delegate = CurrentDelegate()) {
      delegate->mediapipeGraphDidOutputPacket(*this, packet, output.name);
    }
    return absl::OkStatus();
  }
  // The frame has left the graph, whatever becomes of its delivery.
  frames_in_flight_.fetch_sub(1);
  MP_RETURN_IF_ERROR(packet.ValidateAsType<mediapipe::GpuBuffer>());
  MP_ASSIGN_OR_RETURN(mediapipe::PixelBuffer pixel_buffer,
                      mediapipe::PixelBufferFromGpuBuffer(packet.Get<mediapipe::GpuBuffer>(),
                                                          mediapipe::kPixelFormat32BGRA));
  if (GraphDelegate* delegate = CurrentDelegate()) {
    delegate->mediapipeGraphDidOutputPixelBuffer(*this, pixel_buffer, output.name,
                                                 packet.Timestamp().Value());
  }
  return absl::OkStatus();
}

bool Graph::ReserveFrameSlot() {
  int in_flight = frames_in_flight_.load();
  do {
    if (max_frames_in_flight_ > 0 && in_flight >= max_frames_in_flight_) return false;
  } while (!frames_in_flight_.compare_exchange_weak(in_flight, in_flight + 1));
  return true;
}

absl::StatusOr<mediapipe::Packet> Graph::MakeInputPacket(const Run& run,
                                                         const mediapipe::PixelBuffer& pixel_buffer,
                                                         PacketType type) {
  if (type == PacketType::kRaw) return mediapipe::MakePacket<mediapipe::PixelBuffer>(pixel_buffer);
  MP_ASSIGN_OR_RETURN(
      mediapipe::GpuBuffer buffer,
      mediapipe::GpuBufferFromPixelBuffer(*run.gpu_resources->gl_context(), pixel_buffer));
  return mediapipe::MakePacket<mediapipe::GpuBuffer>(std::move(buffer));
}

bool Graph::sendPixelBuffer(const mediapipe::PixelBuffer& pixel_buffer,
                            const std::string& stream_name, PacketType type,
                            mediapipe::Timestamp timestamp, bool allow_overwrite,
                            absl::Status* error) {
  const std::shared_ptr<Run> run = CurrentRun();
  if (run == nullptr)
    return Fail(absl::FailedPreconditionError("The graph is not running."), error);
  // The slot is taken before the frame enters the graph, so that its output, which may come
  // at once on a graph thread, always finds it counted.
  if (!ReserveFrameSlot()) return false;
  absl::StatusOr<mediapipe::Packet> packet = MakeInputPacket(*run, pixel_buffer, type);
  absl::Status status = packet.status();
  if (status.ok()) {
    status = allow_overwrite
                 ? run->graph.AddPacketToInputStream(stream_name, std::move(*packet).At(timestamp))
                 : run->graph.AddPacketToInputStream(stream_name, packet->At(timestamp));
  }
  if (!status.ok()) {
    frames_in_flight_.fetch_sub(1);
    return Fail(std::move(status), error);
  }
  return true;
}

bool Graph::movePacket(mediapipe::Packet&& packet, const std::string& stream_name,
                       absl::Status* error) {
  const std::shared_ptr<Run> run = CurrentRun();
  if (run == nullptr)
    return Fail(absl::FailedPreconditionError("The graph is not running."), error);
  absl::Status status = run->graph.AddPacketToInputStream(stream_name, std::move(packet));
  return status.ok() || Fail(std::move(status), error);
}

void Graph::cancel() {
  if (const std::shared_ptr<Run> run = CurrentRun()) {
    run->stopping.store(true);
    run->graph.Cancel();
  }
}

bool Graph::closeAllInputStreams(absl::Status* error) {
  const std::shared_ptr<Run> run = CurrentRun();
  if (run == nullptr) return true;
  absl::Status status = run->graph.CloseAllInputStreams();
  return status.ok() || Fail(std::move(status), error);
}

bool Graph::waitUntilDone(absl::Status* error) {
  const std::shared_ptr<Run> run = CurrentRun();
  if (run == nullptr) return true;
  absl::Status status = run->graph.WaitUntilDone();
  return status.ok() || Fail(std::move(status), error);
}

}  // namespace nuvela
