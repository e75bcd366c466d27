// File: session/nuvela.h
//
// Nuvela: one face beautification session over one processing graph.
//
//   Nuvela::updateLogger(qos_receiver);              // optional, process-wide
//   Nuvela::setExternalResourcePath("/data/models");  // optional, before startGraph
//   std::shared_ptr<Nuvela> session = Nuvela::create();  // loads "face_effect_gpu.binarypb"
//   session->setDelegate(host);                      // receives the processed frames
//   session->startGraph();
//   session->updateConfig(config);                   // after config->encode()
//   session->processVideoFrame(frame, time);         // per camera frame, returns at once
//
// Every outcome is reported as a QoS event (and a "Nuvela: " log line where it matters);
// nothing is thrown and no call fails otherwise. The graph description is found in the
// library's resource directory (mediapipe/util/resource_util_dir.h).
//
// Every frame submission returns what became of the frame (FrameOutcome); refusals after the
// session's first frame are also reported as QoS events (30707, 1001, cause), at most one per
// cause per second.
//
// Threads: create, startGraph and destruction run on the host's thread, one at a time.
// processVideoFrame may be called from several threads at once (a camera thread and a still-photo
// thread): submissions are served one at a time, and a frame whose time is not after the one
// served before it is refused (kTimeNotIncreasing) without harm to the session. updateConfig, the
// delegate and detailLogEnable may be changed from any thread, for example settings from a UI
// thread while a camera thread submits frames: each frame takes one snapshot of the
// configuration, which lives as long as the frame needs it. (A configuration object itself is
// not thread-safe: from another thread, hand over a new, encoded object rather than re-encoding
// the one in use.) Results and output callbacks arrive on graph threads.
//
// Callbacks and destruction: the session's own QoS events are delivered after the call that
// raised them has finished with the session's state, and every call holds the session alive
// until it returns, so a QoS receiver or the delegate may drop the host's last reference to the
// session (destroy it) from inside a callback. Inside a graph callback (onEffectResult,
// onFacesFound, onGraphFailed) that destruction returns at once and the graph is stopped on a
// thread of its own; no delegate call follows the one in progress.
//
// A failed run: when a node fails, the graph's run ends. The session reports it at once (log line
// "Nuvela: the graph failed: <error>", QoS event (30707, 1002, -64, the graph's error text),
// NuvelaDelegate::onGraphFailed), frees the slot of the frame that will not come back, and
// refuses every frame with kGraphFailed until startGraph() begins a fresh run on the same session
// (the frame times may then start again from any value).
//
// Process exit: returning from main (or calling exit) with a session alive is safe: every running
// graph is stopped before the process's GL state is torn down. A session is best destroyed before
// exit all the same: a graph stopped at exit delivers nothing more, and the session is unusable
// during the exit handlers.
#ifndef SESSION_NUVELA_H_
#define SESSION_NUVELA_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/graph_delegate.h"
#include "session/media_time.h"
#include "session/nuvela_config.h"
#include "session/nuvela_delegate.h"
#include "session/qos_receiver.h"

// What became of a submitted frame.
enum class FrameOutcome {
  kAccepted,            // in the graph: its result follows
  kDroppedBusy,         // the previous frame was still in the graph: dropped, no result
  kInvalidPixelFormat,  // not 32-bit BGRA
  kNoConfig,            // no configuration set
  kInvalidTime,         // time not finite, or outside the graph's timestamp range
  kTimeNotIncreasing,   // time not after the previous frame's (see processVideoFrame)
  kSubmissionFailed,    // the graph refused the frame (not running, frame too large, ...)
  kParametersFailed,    // the graph refused the frame's parameter blob
  kGraphFailed,         // the graph's run failed (a node's error): call startGraph() to go on
};

class Nuvela : public nuvela::GraphDelegate, public std::enable_shared_from_this<Nuvela> {
 public:
  // The graph description resource the session loads.
  static constexpr char kGraphResourceName[] = "face_effect_gpu";

  // Builds a session and loads its graph (not started). The graph may be missing (its loading
  // failure is reported); the session is still returned. Null only when the session object
  // cannot be built.
  //
  // `own_receiver`, when given, receives this session's own events (loading, start, frames,
  // a failed run) after the process-wide receiver, on the same threads: a host running several
  // sessions learns which events are whose, and none of them needs the process-wide receiver.
  // The process's one-time traces and the graph's queued events go to the process-wide receiver
  // only.
  static std::shared_ptr<Nuvela> create(
      std::shared_ptr<nuvela::QosReceiver> own_receiver = nullptr);

  // Stops the graph (cancel, close inputs, wait) after cutting it off from this session; no
  // delegate call runs once this returns. Inside one of the graph's callbacks (the host dropped
  // its last reference there) it cannot wait for the graph: it returns at once, and the graph
  // stops on a thread of its own (the process's exit waits for it).
  ~Nuvela() override;
  Nuvela(const Nuvela&) = delete;
  Nuvela& operator=(const Nuvela&) = delete;

  // Starts the graph and reports the outcome (-105, or -104 and 30707/1000/-3). On a running graph
  // it does nothing but log "Nuvela: graph already running" and report (0, 0, -106, that text).
  // After a failed run (kGraphFailed) it begins a fresh run.
  void startGraph();

  // How many faces the session tracks and beautifies (at least 1), and whether it finds them
  // with the full-range detector, which sees faces far from the camera, small in the frame (for
  // photos of groups). Without this call: one face, the short-range detector for faces close to
  // the camera. Before startGraph; a count below 1 is refused with a log line.
  void setFaceTracking(int max_faces, bool full_range_detection);

  // Replaces the settings (may be null); any thread. Their blob is read at every frame, so call
  // the configuration's encode() after changing it and before the next frame.
  void updateConfig(std::shared_ptr<NuvelaConfig> config) { setConfig(std::move(config)); }

  // Submits one frame (32-bit BGRA) with its presentation time; returns after submission. The
  // frame is uploaded before this returns, so the host may reuse its pixels afterwards. At most
  // one frame is in the graph: a frame submitted before the previous one's result is dropped
  // (kDroppedBusy). Frame times must increase: after a camera clock restart (times starting
  // again from 0) every frame is refused (kTimeNotIncreasing), so the host creates a new session.
  FrameOutcome processVideoFrame(const mediapipe::PixelBuffer& pixel_buffer,
                                 const nuvela::MediaTime& time);
  // The same with the time in seconds.
  FrameOutcome processVideoFrameAtSeconds(const mediapipe::PixelBuffer& pixel_buffer,
                                          double seconds);
  // Frames dropped so far because the previous frame was still in the graph.
  int64_t droppedFrameCount() const { return droppedFrameCount_.load(); }

  // nuvela::GraphDelegate, called by the graph on graph threads.
  void mediapipeGraphDidOutputPixelBuffer(nuvela::Graph& graph,
                                          const mediapipe::PixelBuffer& pixel_buffer,
                                          const std::string& stream_name,
                                          int64_t timestamp_us) override;
  void mediapipeGraphDidOutputPacket(nuvela::Graph& graph, const mediapipe::Packet& packet,
                                     const std::string& stream_name) override;
  void mediapipeGraphDidFail(nuvela::Graph& graph, const absl::Status& error) override;

  // Properties.
  bool detailLogEnable() const { return detailLogEnable_.load(); }
  void setDetailLogEnable(bool enable) { detailLogEnable_.store(enable); }
  bool isFirstFrameSuccess() const { return isFirstFrameSuccess_; }
  void setIsFirstFrameSuccess(bool value) { isFirstFrameSuccess_ = value; }
  bool isFirstReport() const { return isFirstReport_; }
  void setIsFirstReport(bool value) { isFirstReport_ = value; }
  // The delegate is held weakly: the session never keeps it alive.
  std::shared_ptr<NuvelaDelegate> delegate() const ABSL_LOCKS_EXCLUDED(delegate_mutex_);
  void setDelegate(std::weak_ptr<NuvelaDelegate> delegate) ABSL_LOCKS_EXCLUDED(delegate_mutex_);
  const std::shared_ptr<nuvela::Graph>& graph() const { return graph_; }
  void setGraph(std::shared_ptr<nuvela::Graph> graph) { graph_ = std::move(graph); }
  std::shared_ptr<NuvelaConfig> config() const ABSL_LOCKS_EXCLUDED(config_mutex_);
  void setConfig(std::shared_ptr<NuvelaConfig> config) ABSL_LOCKS_EXCLUDED(config_mutex_);
  // Milliseconds since the Unix epoch at which startGraph began; 0 before.
  int64_t initStartTime() const { return initStartTime_; }
  void setInitStartTime(int64_t time_ms) { initStartTime_ = time_ms; }

  // Process-wide operations.
  // Replaces the QoS receiver of the whole process; null switches QoS delivery off.
  static void updateLogger(std::shared_ptr<nuvela::QosReceiver> receiver);
  // Sets the directory where resources missing from the library's resource directory are
  // looked for. Set it before startGraph: the graph resolves its files while it starts.
  static void setExternalResourcePath(const std::string& path);
  // Reads "<name>.binarypb" from the library's resource directory into a configured graph (not
  // started); null, with its QoS events, when the name is empty or the file unreadable.
  static std::shared_ptr<nuvela::Graph> loadGraphFromResource(const std::string& name);
  // Wall-clock milliseconds since the Unix epoch, truncated.
  static int64_t getCurrentTimeMs();

 private:
  explicit Nuvela(std::shared_ptr<nuvela::QosReceiver> own_receiver);
  // loadGraphFromResource, reporting to `own_receiver` too.
  static std::shared_ptr<nuvela::Graph> LoadGraph(const std::string& name,
                                                  nuvela::QosReceiver* own_receiver);

  // The steps of processVideoFrameAtSeconds after the format and configuration checks.
  FrameOutcome SubmitFrame(const mediapipe::PixelBuffer& pixel_buffer, double seconds,
                           const NuvelaConfig& config) ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  // Sends the frame and its parameters at `timestamp_us`.
  FrameOutcome SendToGraph(const mediapipe::PixelBuffer& pixel_buffer, int64_t timestamp_us,
                           const NuvelaConfig& config) ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  // Reports a refused frame: the first-frame report (30707, 1000) for the session's first frame,
  // else (30707, 1001), at most once per cause per second. Returns `outcome`.
  FrameOutcome Refuse(FrameOutcome outcome, const absl::Status& status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  // The first-frame report (30707), once per session.
  void ReportFirstFrame(int32_t sub_cmd, int32_t error_code, const std::string& message)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  bool CheckConfig(const NuvelaConfig* config) ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  void StartGraphLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  // Queues a direct QoS event (or a trace) for delivery once the call has released the session.
  void Defer(std::function<void()> report) ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  void DeferReport(int32_t cmd, int32_t sub_cmd, int32_t error_code, std::string message,
                   int64_t start_ms, int64_t duration_ms)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(call_mutex_);
  // Delivers the events queued by the call.
  void DeliverDeferred() ABSL_LOCKS_EXCLUDED(call_mutex_);

  const std::shared_ptr<nuvela::QosReceiver> own_receiver_;  // may be null
  std::atomic<bool> detailLogEnable_{false};
  // Serialises startGraph and frame submissions (the first-frame state, the last frame's time,
  // the graph's two inputs, which must receive each frame's packets in the same order).
  absl::Mutex call_mutex_;
  // Events of the call in progress, delivered after it releases call_mutex_.
  std::vector<std::function<void()>> deferred_ ABSL_GUARDED_BY(call_mutex_);
  bool isFirstFrameSuccess_ = false;
  bool isFirstReport_ = false;
  mutable absl::Mutex delegate_mutex_;
  std::weak_ptr<NuvelaDelegate> delegate_ ABSL_GUARDED_BY(delegate_mutex_);
  std::shared_ptr<nuvela::Graph> graph_;
  mutable absl::Mutex config_mutex_;
  std::shared_ptr<NuvelaConfig> config_ ABSL_GUARDED_BY(config_mutex_);
  int64_t initStartTime_ = 0;
  std::atomic<int64_t> droppedFrameCount_{0};
  // The time of the last frame sent to the graph, in microseconds.
  std::optional<int64_t> lastFrameTime_;
  // When each refusal cause was last reported after the first frame (ms), by error code.
  std::map<int32_t, int64_t> lastRefusalReportMs_;
};

#endif  // SESSION_NUVELA_H_
