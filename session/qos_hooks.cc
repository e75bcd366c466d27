// Routes the graph runtime's error texts and shader compile logs to the QoS reporter, from the
// moment the library is loaded: every error status composed with added text becomes the event
// (0, 0, text) and every failed shader compilation (0, -50000, "Shader compile error: " + log).
#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "mediapipe/framework/port/status_builder.h"
#include "mediapipe/gpu/shader_util.h"
#include "session/vqos.h"

namespace nuvela {
namespace {

// A point event: two readings of the real clock, one after the other.
void ReportPoint(int32_t sub_cmd, std::string message) {
  const int64_t start = absl::ToUnixMicros(absl::Now());
  const int64_t end = absl::ToUnixMicros(absl::Now());
  VQOS::GetInstance()->AddQos(0, sub_cmd, std::move(message), start, end);
}

void ReportComposedError(absl::string_view composed_text) {
  ReportPoint(0, std::string(composed_text));
}

void ReportShaderCompileError(absl::string_view info_log) {
  ReportPoint(-50000, absl::StrCat("Shader compile error: ", info_log));
}

// Both hooks keep their storage in constant-initialised globals, so installing them from a
// static initialiser is safe whatever the order of initialisation.
[[maybe_unused]] const bool kHooksInstalled = [] {
  mediapipe::SetStatusBuilderErrorHook(&ReportComposedError);
  mediapipe::SetShaderCompileErrorHook(&ReportShaderCompileError);
  return true;
}();

}  // namespace
}  // namespace nuvela
