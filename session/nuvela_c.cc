/*
 * Wraps the C++ Nuvela session in C functions. nuvela_create gives each session a
 * FrameCallbackDelegate, which forwards each result frame to whichever plain or timed C function
 * is set at that moment. A single process-wide QosCallbackReceiver does the same for QoS events.
 * EncodedConfig turns a flat NuvelaSettings into an encoded NuvelaConfig. nuvela_submit_bgra wraps
 * the caller's pixels and maps the session's FrameOutcome to a NUVELA_* code through ResultCode.
 */
#include "session/nuvela_c.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/callback_slot.h"
#include "session/nuvela.h"
#include "session/nuvela_config.h"

namespace {

// The host's frame callback: one of the two kinds, or none.
struct FrameCallbacks {
  // At most one of plain and timed is non-null, because each setter fills one and nulls the other;
  // user_data belongs to whichever is set.
  NuvelaFrameCallback plain = nullptr;
  NuvelaTimedFrameCallback timed = nullptr;
  void* user_data = nullptr;
};

// Hands the session's frames to the C function of the moment.
class FrameCallbackDelegate : public NuvelaDelegate {
 public:
  void onEffectResultForFrame(Nuvela* session, const mediapipe::PixelBuffer& frame,
                              int64_t frame_time_us) override {
    // The function and its user_data come from one FrameCallbacks value, so a call never pairs one
    // setter's function with another setter's user_data. With neither function set, the frame is
    // dropped silently.
    callbacks_.Call([&](const FrameCallbacks& c) {
      if (c.timed != nullptr) {
        c.timed(c.user_data, frame.data(), frame.width(), frame.height(), frame.bytes_per_row(),
                frame_time_us);
      } else if (c.plain != nullptr) {
        c.plain(c.user_data, frame.data(), frame.width(), frame.height(), frame.bytes_per_row());
      }
    });
  }
  void Set(FrameCallbacks callbacks) { callbacks_.Set(callbacks); }

 private:
  nuvela::CallbackSlot<FrameCallbacks> callbacks_;
};

struct QosCallback {
  NuvelaQosCallback function = nullptr;
  void* user_data = nullptr;
};

// Hands QoS events to the C function of the moment.
class QosCallbackReceiver : public nuvela::QosReceiver {
 public:
  void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
             const std::optional<std::string>& msg, int64_t start_time,
             int64_t exec_time) override {
    callback_.Call([&](const QosCallback& c) {
      if (c.function == nullptr) return;
      // An absent message becomes NULL for the C side; otherwise the pointer is into msg and valid
      // only for this call.
      c.function(c.user_data, cmd, sub_cmd, error_code, msg ? msg->c_str() : nullptr, start_time,
                 exec_time);
    });
  }
  void Set(QosCallback callback) { callback_.Set(callback); }

 private:
  nuvela::CallbackSlot<QosCallback> callback_;
};

// A switch counts as on for any non-zero value, so 2 enables just as 1 does; levels pass through
// unchanged. encode() runs once, after every field is set, so the session only ever receives an
// encoded config.
std::shared_ptr<NuvelaConfig> EncodedConfig(const NuvelaSettings& s) {
  auto config = std::make_shared<NuvelaConfig>();
  config->setLipEnable(s.lip_enable != 0);
  config->setVlineEnable(s.vline_enable != 0);
  config->setSkinSmoothEnable(s.skin_smooth_enable != 0);
  config->setColorFilterEnable(s.color_filter_enable != 0);
  config->setVlineLevel(s.vline_level);
  config->setSkinSmoothLevel(s.skin_smooth_level);
  config->setSkinSmoothBright(s.skin_smooth_bright);
  config->setColorExposure(s.color_exposure);
  config->setColorHighlights(s.color_highlights);
  config->setColorShadows(s.color_shadows);
  config->setColorContrast(s.color_contrast);
  config->setColorBrightness(s.color_brightness);
  config->setColorSaturation(s.color_saturation);
  config->setColorVibrance(s.color_vibrance);
  config->setColorSharpness(s.color_sharpness);
  config->setColorVignette(s.color_vignette);
  config->setColorAvgLum(s.color_avg_lum);
  config->setLipLevel(s.lip_level);
  config->encode();
  return config;
}

// Each FrameOutcome maps to one C code; for example, kParametersFailed gives
// NUVELA_ERROR_SETTINGS_REFUSED (-7).
int ResultCode(FrameOutcome outcome) {
  switch (outcome) {
    case FrameOutcome::kAccepted:
      return NUVELA_OK;
    case FrameOutcome::kDroppedBusy:
      return NUVELA_DROPPED_BUSY;
    case FrameOutcome::kNoConfig:
      return NUVELA_ERROR_NO_SETTINGS;
    case FrameOutcome::kInvalidTime:
      return NUVELA_ERROR_INVALID_TIME;
    case FrameOutcome::kTimeNotIncreasing:
      return NUVELA_ERROR_TIME_NOT_INCREASING;
    case FrameOutcome::kParametersFailed:
      return NUVELA_ERROR_SETTINGS_REFUSED;
    case FrameOutcome::kGraphFailed:
      return NUVELA_ERROR_GRAPH_FAILED;
    // These two outcomes share one code, so a C caller cannot tell them apart.
    case FrameOutcome::kInvalidPixelFormat:  // frames of this API are always BGRA
    case FrameOutcome::kSubmissionFailed:
      return NUVELA_ERROR_SUBMISSION_FAILED;
  }
  // Reached only for a value outside the listed enumerators, which is reported as a failed
  // submission.
  return NUVELA_ERROR_SUBMISSION_FAILED;
}

}  // namespace

// frame_delegate is declared before session, so on delete the session pointer is released first
// and the delegate after it.
struct NuvelaSession {
  // Owned here, for the session's whole life: the session holds its delegate weakly.
  std::shared_ptr<FrameCallbackDelegate> frame_delegate;
  std::shared_ptr<Nuvela> session;
};

extern "C" {

NuvelaSession* nuvela_create(void) {
  std::shared_ptr<Nuvela> session = Nuvela::create();
  if (session == nullptr) return nullptr;
  auto delegate = std::make_shared<FrameCallbackDelegate>();
  session->setDelegate(delegate);
  // A NuvelaSession is built only after Nuvela::create succeeded, so its session member is never
  // null and the functions below dereference it without a check.
  return new NuvelaSession{std::move(delegate), std::move(session)};
}

// Deleting a null pointer does nothing, which is how a NULL argument is ignored.
void nuvela_destroy(NuvelaSession* session) { delete session; }

void nuvela_start(NuvelaSession* session) {
  if (session != nullptr) session->session->startGraph();
}

void nuvela_set_face_tracking(NuvelaSession* session, int32_t max_faces, int full_range_detection) {
  if (session != nullptr) session->session->setFaceTracking(max_faces, full_range_detection != 0);
}

void nuvela_settings_init(NuvelaSettings* settings) {
  if (settings != nullptr) *settings = NuvelaSettings{};
}

void nuvela_set_settings(NuvelaSession* session, const NuvelaSettings* settings) {
  if (session == nullptr) return;
  // A null settings pointer passes a null config, which removes the settings; later frames then
  // come back as kNoConfig.
  session->session->updateConfig(settings != nullptr ? EncodedConfig(*settings) : nullptr);
}

void nuvela_set_frame_callback(NuvelaSession* session, NuvelaFrameCallback callback,
                               void* user_data) {
  if (session == nullptr) return;
  // Nulling the timed slot here lets a plain callback replace a timed one; the next function does
  // the reverse.
  session->frame_delegate->Set(FrameCallbacks{callback, nullptr, user_data});
}

void nuvela_set_timed_frame_callback(NuvelaSession* session, NuvelaTimedFrameCallback callback,
                                     void* user_data) {
  if (session == nullptr) return;
  session->frame_delegate->Set(FrameCallbacks{nullptr, callback, user_data});
}

int nuvela_submit_bgra(NuvelaSession* session, const uint8_t* bgra, int32_t width, int32_t height,
                       int32_t bytes_per_row, double time_seconds) {
  if (session == nullptr) return NUVELA_ERROR_INVALID_ARGUMENT;
  // The frame is uploaded before processVideoFrameAtSeconds returns, so the caller's pixels are
  // wrapped, not copied; they are never written.
  absl::StatusOr<mediapipe::PixelBuffer> frame =
      mediapipe::PixelBuffer::Wrap(width, height, mediapipe::kPixelFormat32BGRA, bytes_per_row,
                                   const_cast<uint8_t*>(bgra), nullptr);
  // Wrap's refusals, such as null pixels, a zero width, or bytes_per_row 4 for width 2 (which
  // needs 8), return before the session sees the frame.
  if (!frame.ok()) return NUVELA_ERROR_INVALID_ARGUMENT;
  return ResultCode(session->session->processVideoFrameAtSeconds(*frame, time_seconds));
}

void nuvela_set_qos_callback(NuvelaQosCallback callback, void* user_data) {
  // The one receiver of the C API; never destroyed, since deliveries may run at process exit.
  static auto* const receiver =
      new std::shared_ptr<QosCallbackReceiver>(std::make_shared<QosCallbackReceiver>());
  // The receiver stays registered whatever the callback (a null one delivers nothing): were it
  // removed for null, two calls at once could leave the last call's callback unregistered.
  (*receiver)->Set(QosCallback{callback, user_data});
  // The same receiver is registered again on every call.
  Nuvela::updateLogger(*receiver);
}

void nuvela_set_external_resource_path(const char* path) {
  Nuvela::setExternalResourcePath(path != nullptr ? path : "");
}

}  // extern "C"
