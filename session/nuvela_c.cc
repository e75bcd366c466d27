#include "session/nuvela_c.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/nuvela.h"
#include "session/nuvela_config.h"

namespace {

// Hands the session's frames to a C function.
class FrameCallbackDelegate : public NuvelaDelegate {
 public:
  FrameCallbackDelegate(NuvelaFrameCallback callback, void* user_data)
      : callback_(callback), user_data_(user_data) {}
  void onEffectResult(Nuvela* session, const mediapipe::PixelBuffer& frame) override {
    callback_(user_data_, frame.data(), frame.width(), frame.height(), frame.bytes_per_row());
  }

 private:
  const NuvelaFrameCallback callback_;
  void* const user_data_;
};

// Hands QoS events to a C function.
class QosCallbackReceiver : public nuvela::QosReceiver {
 public:
  QosCallbackReceiver(NuvelaQosCallback callback, void* user_data)
      : callback_(callback), user_data_(user_data) {}
  void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
             const std::optional<std::string>& msg, int64_t start_time,
             int64_t exec_time) override {
    callback_(user_data_, cmd, sub_cmd, error_code, msg ? msg->c_str() : nullptr, start_time,
              exec_time);
  }

 private:
  const NuvelaQosCallback callback_;
  void* const user_data_;
};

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

}  // namespace

struct NuvelaSession {
  std::shared_ptr<Nuvela> session;
  // Owned here: the session holds its delegate weakly.
  std::shared_ptr<FrameCallbackDelegate> frame_delegate;
};

extern "C" {

NuvelaSession* nuvela_create(void) {
  std::shared_ptr<Nuvela> session = Nuvela::create();
  if (session == nullptr) return nullptr;
  return new NuvelaSession{std::move(session), nullptr};
}

void nuvela_destroy(NuvelaSession* session) { delete session; }

void nuvela_start(NuvelaSession* session) {
  if (session != nullptr) session->session->startGraph();
}

void nuvela_settings_init(NuvelaSettings* settings) {
  if (settings != nullptr) *settings = NuvelaSettings{};
}

void nuvela_set_settings(NuvelaSession* session, const NuvelaSettings* settings) {
  if (session == nullptr) return;
  session->session->updateConfig(settings != nullptr ? EncodedConfig(*settings) : nullptr);
}

void nuvela_set_frame_callback(NuvelaSession* session, NuvelaFrameCallback callback,
                               void* user_data) {
  if (session == nullptr) return;
  std::shared_ptr<FrameCallbackDelegate> delegate;
  if (callback != nullptr) delegate = std::make_shared<FrameCallbackDelegate>(callback, user_data);
  session->session->setDelegate(delegate);
  // The previous delegate may still be in a call on a graph thread; the session's weak
  // reference keeps it alive for that call only.
  session->frame_delegate = std::move(delegate);
}

int nuvela_submit_bgra(NuvelaSession* session, const uint8_t* bgra, int32_t width,
                       int32_t height, int32_t bytes_per_row, double time_seconds) {
  if (session == nullptr) return -1;
  // The frame is uploaded before processVideoFrameAtSeconds returns, so the caller's pixels are
  // wrapped, not copied; they are never written.
  absl::StatusOr<mediapipe::PixelBuffer> frame =
      mediapipe::PixelBuffer::Wrap(width, height, mediapipe::kPixelFormat32BGRA, bytes_per_row,
                                   const_cast<uint8_t*>(bgra), nullptr);
  if (!frame.ok()) return -1;
  session->session->processVideoFrameAtSeconds(*frame, time_seconds);
  return 0;
}

void nuvela_set_qos_callback(NuvelaQosCallback callback, void* user_data) {
  Nuvela::updateLogger(callback != nullptr
                           ? std::make_shared<QosCallbackReceiver>(callback, user_data)
                           : nullptr);
}

void nuvela_set_external_resource_path(const char* path) {
  Nuvela::setExternalResourcePath(path != nullptr ? path : "");
}

}  // extern "C"
