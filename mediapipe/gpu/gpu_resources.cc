/*
 * Builds GpuResources around a GlContext, either a new one or the caller's. Both factories return
 * a shared_ptr, and the first forwards to the second, so the null check lives in one place.
 */
#include "mediapipe/gpu/gpu_resources.h"

#include "absl/status/status.h"

namespace mediapipe {

absl::StatusOr<std::shared_ptr<GpuResources>> GpuResources::Create() {
  absl::StatusOr<std::shared_ptr<GlContext>> gl_context = GlContext::Create();
  if (!gl_context.ok()) return gl_context.status();
  return Create(*std::move(gl_context));
}

absl::StatusOr<std::shared_ptr<GpuResources>> GpuResources::Create(
    std::shared_ptr<GlContext> gl_context) {
  if (gl_context == nullptr) {
    return absl::InvalidArgumentError("GpuResources needs a GlContext; got null.");
  }
  // Plain new rather than std::make_shared, since the constructor is private.
  return std::shared_ptr<GpuResources>(new GpuResources(std::move(gl_context)));
}

}  // namespace mediapipe
