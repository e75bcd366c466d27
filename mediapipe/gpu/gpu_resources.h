// File: gpu_resources.h
//
// GpuResources: the GPU state that the GPU calculators of one graph share: the graph's
// GlContext, and through it the context's texture pool. The graph makes it on first use
// (kGpuService in gpu_service.h); a host that wants the graph to work in a context it already
// has passes its own with CalculatorGraph::SetServiceObject before starting the graph.

#ifndef MEDIAPIPE_GPU_GPU_RESOURCES_H_
#define MEDIAPIPE_GPU_GPU_RESOURCES_H_

#include <memory>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/gl_context.h"

namespace mediapipe {

class GpuResources {
 public:
  // With a new GlContext; fails as GlContext::Create does.
  static absl::StatusOr<std::shared_ptr<GpuResources>> Create();
  // Around `gl_context`, which must not be null.
  static absl::StatusOr<std::shared_ptr<GpuResources>> Create(
      std::shared_ptr<GlContext> gl_context);

  const std::shared_ptr<GlContext>& gl_context() const { return gl_context_; }

 private:
  explicit GpuResources(std::shared_ptr<GlContext> gl_context)
      : gl_context_(std::move(gl_context)) {}

  const std::shared_ptr<GlContext> gl_context_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GPU_RESOURCES_H_
