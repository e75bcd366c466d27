// File: session/graph.h
//
// The session's graph wrapper: a CalculatorGraph with what the session needs around it. It
// keeps the configuration and the side packets until start, delivers the packets of registered
// output streams to a delegate by packet kind (raw packets, or frames read back into pixel
// buffers), uploads submitted pixel buffers into GpuBuffers in the graph's GL context, and gates
// frame submission by the number of frames in flight.
//
//   Graph graph(std::move(config));
//   graph.addSidePackets({{"use_face_detection_input_source", MakePacket<bool>(false)}});
//   graph.addFrameOutputStream("output_video", PacketType::kPixelBuffer);
//   graph.setDelegate(&session);
//   graph.setMaxFramesInFlight(1);
//   absl::Status started = graph.start();
//   graph.sendPixelBuffer(frame, "input_video", PacketType::kPixelBuffer, ts, false, &error);
//
// Runs: each start() begins a fresh run (a new CalculatorGraph in a new GL context). A run that
// fails on its own (a node's error) ends by itself; the wrapper then frees the frames-in-flight
// slots of the frames that will never come out and tells the delegate
// (mediapipeGraphDidFail). start() after that begins the next run.
//
// Process exit: every running graph is stopped, and its GL context released, by an exit handler
// that runs before EGL's own, so that no graph draws while the process's GL state is torn down.
//
// Threads: the host calls every method from its own thread (one at a time); the delegate is
// called on graph threads and on the run's watcher thread, possibly concurrently with the host's
// calls.
#ifndef SESSION_GRAPH_H_
#define SESSION_GRAPH_H_

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/graph_delegate.h"

namespace nuvela {

// How the packets of a stream are handed over, in both directions.
enum class PacketType {
  kRaw = 0,          // the packet as it is
  kPixelBuffer = 1,  // a GpuBuffer, exchanged with the host as a 32-bit BGRA PixelBuffer
};

class Graph {
 public:
  // Keeps `config`; nothing runs until start(). A configuration that could not be read is
  // given as its error, which start() returns.
  explicit Graph(absl::StatusOr<mediapipe::CalculatorGraphConfig> config);
  // Stops a run still going and waits for it; no delegate call is in progress afterwards. Must
  // not run inside one of this graph's delegate calls (see isDeliveringOnThisThread).
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Merges `packets` into the side packets given at start (a later name replaces an earlier).
  void addSidePackets(const std::map<std::string, mediapipe::Packet>& packets);

  // Every packet of `stream_name` goes to the delegate, as `type` says. For kPixelBuffer the
  // frames-in-flight count drops by one before the delegate is called. Before start() only.
  void addFrameOutputStream(const std::string& stream_name, PacketType type);

  // The delegate of the outputs; not owned. Null stops deliveries; a delivery already running
  // finishes with the delegate it read.
  void setDelegate(GraphDelegate* delegate) ABSL_LOCKS_EXCLUDED(delegate_mutex_);

  // Limit of frames submitted but not yet output (0: no limit).
  void setMaxFramesInFlight(int max_frames) { max_frames_in_flight_ = max_frames; }

  // Begins a run: initialises a new graph with the configuration, observes the registered
  // outputs, provides new GPU resources and starts it with the side packets. A run that ended
  // (failed, or stopped) is released first. FailedPrecondition while a run is going.
  absl::Status start() ABSL_LOCKS_EXCLUDED(run_mutex_);

  // Whether a run is going: started, and neither failed nor stopped.
  bool isRunning() const ABSL_LOCKS_EXCLUDED(run_mutex_);
  // The error that ended the current run on its own, OK when it has not failed.
  absl::Status runFailure() const ABSL_LOCKS_EXCLUDED(run_mutex_);

  // Submits `pixel_buffer` (uploaded into a GpuBuffer for kPixelBuffer) at `timestamp`.
  // Returns false without touching `*error` while the frames-in-flight limit is reached: the
  // frame is dropped. Returns false with `*error` set when the submission fails; true when the
  // frame entered the stream. `allow_overwrite` moves the packet into the stream instead of
  // copying it.
  bool sendPixelBuffer(const mediapipe::PixelBuffer& pixel_buffer, const std::string& stream_name,
                       PacketType type, mediapipe::Timestamp timestamp, bool allow_overwrite,
                       absl::Status* error) ABSL_LOCKS_EXCLUDED(run_mutex_);

  // Moves `packet` (with its timestamp) into the stream; false with `*error` set on failure.
  bool movePacket(mediapipe::Packet&& packet, const std::string& stream_name, absl::Status* error)
      ABSL_LOCKS_EXCLUDED(run_mutex_);

  // Stops scheduling further work of a running graph.
  void cancel() ABSL_LOCKS_EXCLUDED(run_mutex_);
  // No more input. False with `*error` set on failure.
  bool closeAllInputStreams(absl::Status* error) ABSL_LOCKS_EXCLUDED(run_mutex_);
  // Waits until the run has finished. False with `*error` set when the run failed.
  bool waitUntilDone(absl::Status* error) ABSL_LOCKS_EXCLUDED(run_mutex_);

  int framesInFlight() const { return frames_in_flight_.load(); }

  // Whether the calling thread is inside one of this graph's delegate calls, where the graph
  // cannot be waited for.
  bool isDeliveringOnThisThread() const;

  // Stops `graph` (cancel, close, wait) on a thread of its own and releases it there; for a
  // graph whose owner goes away inside one of its delegate calls. The process's exit waits for
  // such stops.
  static void StopInBackground(std::shared_ptr<Graph> graph);

 private:
  struct OutputStream {
    std::string name;
    PacketType type;
  };
  struct Run;
  friend class RunningGraphs;

  // The current run, shared with the calls that use it, or null before the first start.
  std::shared_ptr<Run> CurrentRun() const ABSL_LOCKS_EXCLUDED(run_mutex_);
  // Ends the current run (cancel, close, wait for it and its watcher) and releases it with its
  // GL context.
  void StopRun() ABSL_LOCKS_EXCLUDED(run_mutex_);
  // The run's watcher thread: waits for the run to end and reports a failure.
  void WatchRun(Run* run);
  absl::Status Deliver(const OutputStream& output, const mediapipe::Packet& packet);
  GraphDelegate* CurrentDelegate() ABSL_LOCKS_EXCLUDED(delegate_mutex_);
  // Takes one slot of the frames-in-flight limit; false when none is free.
  bool ReserveFrameSlot();
  absl::StatusOr<mediapipe::Packet> MakeInputPacket(const Run& run,
                                                    const mediapipe::PixelBuffer& pixel_buffer,
                                                    PacketType type);

  const absl::StatusOr<mediapipe::CalculatorGraphConfig> config_;
  std::map<std::string, mediapipe::Packet> side_packets_;
  std::vector<OutputStream> outputs_;

  int max_frames_in_flight_ = 0;
  // Changed by the host's submissions, by outputs on graph threads and by the watcher.
  std::atomic<int> frames_in_flight_{0};

  absl::Mutex delegate_mutex_;
  GraphDelegate* delegate_ ABSL_GUARDED_BY(delegate_mutex_) = nullptr;

  // Serialises starting and stopping runs (the host, a background stop, the exit handler).
  absl::Mutex stop_mutex_;
  mutable absl::Mutex run_mutex_;
  std::shared_ptr<Run> run_ ABSL_GUARDED_BY(run_mutex_);
};

}  // namespace nuvela

#endif  // SESSION_GRAPH_H_
