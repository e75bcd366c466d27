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
// Threads: create, startGraph, processVideoFrame and destruction run on the host's thread, one
// at a time. updateConfig, the delegate and detailLogEnable may be changed from any thread, for
// example settings from a UI thread while a camera thread submits frames: each frame takes one
// snapshot of the configuration, which lives as long as the frame needs it. (A configuration
// object itself is not thread-safe: from another thread, hand over a new, encoded object rather
// than re-encoding the one in use.) Results and output callbacks arrive on graph threads.
#ifndef SESSION_NUVELA_H_
#define SESSION_NUVELA_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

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
};

class Nuvela : public nuvela::GraphDelegate {
 public:
  // The graph description resource the session loads.
  static constexpr char kGraphResourceName[] = "face_effect_gpu";

  // Builds a session and loads its graph (not started). The graph may be missing (its loading
  // failure is reported); the session is still returned. Null only when the session object
  // cannot be built.
  static std::shared_ptr<Nuvela> create();

  // Stops the graph (cancel, close inputs, wait) after cutting it off from this session; no
  // delegate call runs once this returns. Must not run on a graph thread (from a callback).
  ~Nuvela() override;
  Nuvela(const Nuvela&) = delete;
  Nuvela& operator=(const Nuvela&) = delete;

  // Starts the graph and reports the outcome (-105, or -104 and 30707/1000/-3).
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
  Nuvela();

  // The steps of processVideoFrameAtSeconds after the format and configuration checks.
  FrameOutcome SubmitFrame(const mediapipe::PixelBuffer& pixel_buffer, double seconds,
                           const NuvelaConfig& config);
  // Sends the frame and its parameters at `timestamp_us`.
  FrameOutcome SendToGraph(const mediapipe::PixelBuffer& pixel_buffer,
                           int64_t timestamp_us, const NuvelaConfig& config);
  // Reports a refused frame: the first-frame report (30707, 1000) for the session's first frame,
  // else (30707, 1001), at most once per cause per second. Returns `outcome`.
  FrameOutcome Refuse(FrameOutcome outcome, const absl::Status& status);
  // The first-frame report (30707), once per session.
  void ReportFirstFrame(int32_t sub_cmd, int32_t error_code, const std::string& message);
  bool CheckConfig(const NuvelaConfig* config);

  std::atomic<bool> detailLogEnable_{false};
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
