// File: integrations/common/frame_session.h
//
// A beautification session for filters: Process beautifies one BGRA frame and returns its
// result, so that a filter gives one frame out per frame in, in order, while the settings
// change at any moment. The bindings (the GStreamer element, the Python module) reach the
// library only through this class. It drives the session through the library's synchronous
// driver (session/beautify_session.h), as the `nuvela` tools do, with the settings of their
// flags (tools/effect_flags.h).
//
//   absl::StatusOr<std::unique_ptr<FrameSession>> session = FrameSession::Create();
//   if (!session.ok()) return session.status();   // with the library's message
//   (*session)->SetValue(*tools::FindEffectSetting("smooth"), 60);
//   absl::StatusOr<mediapipe::PixelBuffer> out = (*session)->Process(frame, seconds);
//
// Threads: every method may be called from any thread. Process calls are serialised (a second
// caller waits for the first); settings changed meanwhile apply from the next frame on.
#ifndef INTEGRATIONS_COMMON_FRAME_SESSION_H_
#define INTEGRATIONS_COMMON_FRAME_SESSION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/beautify_session.h"
#include "session/nuvela_config.h"
#include "tools/effect_flags.h"

namespace nuvela::integrations {

class FrameSession {
 public:
  // How long Process waits for a frame's result before it declares the session stuck.
  static constexpr absl::Duration kResultTimeout = absl::Seconds(30);

  // Creates a session with every setting at its default and starts its graph, tracking up to
  // `max_faces` faces (found with the full-range detector when `full_range_detection`; see
  // Nuvela::setFaceTracking). FailedPrecondition, with the library's message, when the graph
  // cannot be loaded or started.
  static absl::StatusOr<std::unique_ptr<FrameSession>> Create(int max_faces = 1,
                                                              bool full_range_detection = false);
  FrameSession(const FrameSession&) = delete;
  FrameSession& operator=(const FrameSession&) = delete;

  // The value of one setting (within its range, which the caller checks); used from the next
  // frame on.
  void SetValue(const tools::EffectSetting& setting, int value) ABSL_LOCKS_EXCLUDED(values_mutex_);
  int value(const tools::EffectSetting& setting) const ABSL_LOCKS_EXCLUDED(values_mutex_);

  // Beautifies `frame` (32-bit BGRA) and returns the result, of the same size. `seconds` is the
  // frame's presentation time; a time not after the previous frame's (a restarted clock, a
  // new segment) is moved just after it, since the graph takes only increasing times.
  // InvalidArgument for another pixel format. Aborted, with the graph's error, when the graph
  // failed (a node's error): once per failure, and the next call starts the graph again.
  // DeadlineExceeded when no result came within kResultTimeout, after which every call fails
  // with the same error.
  absl::StatusOr<mediapipe::PixelBuffer> Process(const mediapipe::PixelBuffer& frame,
                                                 double seconds)
      ABSL_LOCKS_EXCLUDED(process_mutex_, values_mutex_);

  // Whether the tracker found a face in the latest frame whose tracking result has arrived
  // (it may arrive just after that frame's result).
  bool face_found() const { return face_found_.load(); }

 private:
  FrameSession(std::unique_ptr<BeautifySession> session, std::shared_ptr<NuvelaConfig> config);
  // Writes the settings into the configuration the session reads, when they changed.
  void ApplyValues() ABSL_EXCLUSIVE_LOCKS_REQUIRED(process_mutex_)
      ABSL_LOCKS_EXCLUDED(values_mutex_);

  mutable absl::Mutex values_mutex_;
  tools::EffectValues values_ ABSL_GUARDED_BY(values_mutex_);
  bool values_changed_ ABSL_GUARDED_BY(values_mutex_) = false;

  absl::Mutex process_mutex_;
  const std::unique_ptr<BeautifySession> session_ ABSL_PT_GUARDED_BY(process_mutex_);
  // Shared with the session, which reads it only while a frame is submitted: rewritten in
  // place between frames.
  const std::shared_ptr<NuvelaConfig> config_ ABSL_PT_GUARDED_BY(process_mutex_);
  // The graph time of the last frame, in microseconds.
  std::optional<int64_t> last_micros_ ABSL_GUARDED_BY(process_mutex_);
  int64_t frames_with_faces_ ABSL_GUARDED_BY(process_mutex_) = 0;
  absl::Status stuck_ ABSL_GUARDED_BY(process_mutex_);
  std::atomic<bool> face_found_{false};
};

}  // namespace nuvela::integrations

#endif  // INTEGRATIONS_COMMON_FRAME_SESSION_H_
