// File: gl_calculator_helper.h
//
// GlCalculatorHelper: what a GPU calculator needs to draw in its graph's GL context.
//
//   class InvertCalculator : public CalculatorBase {
//     static absl::Status GetContract(CalculatorContract* cc) {
//       cc->Inputs().Tag("IMAGE_GPU").Set<GpuBuffer>();
//       cc->Outputs().Tag("IMAGE_GPU").Set<GpuBuffer>();
//       return GlCalculatorHelper::UpdateContract(cc);
//     }
//     absl::Status Open(CalculatorContext* cc) override { return helper_.Open(cc); }
//     absl::Status Process(CalculatorContext* cc) override {
//       return helper_.RunInGlContext([&]() -> absl::Status {
//         GlTexture src = helper_.CreateSourceTexture(input);
//         GlTexture dst = helper_.CreateDestinationTexture(src.width(), src.height());
//         helper_.BindFramebuffer(dst);
//         ...                                   // draw src
//         cc->Outputs().Tag("IMAGE_GPU").Add(dst.GetFrame<GpuBuffer>().release(), ts);
//         return absl::OkStatus();
//       });
//     }
//     GlCalculatorHelper helper_;
//   };
//
// All GPU calculators of a graph share one GL context (GpuResources, through kGpuService), so
// the GpuBuffers they pass each other are ready to use. GL calls belong inside RunInGlContext.
//
// The Create*Texture methods follow MediaPipe and return a GlTexture, not a status: on failure
// (helper not open, a buffer of another context, an unsupported ImageFrame format, a size GL
// cannot hold) the texture is empty, with name() 0, and whoever wraps it reports the error.
// They may be called on any thread but are meant for inside RunInGlContext.

#ifndef MEDIAPIPE_GPU_GL_CALCULATOR_HELPER_H_
#define MEDIAPIPE_GPU_GL_CALCULATOR_HELPER_H_

#include <memory>
#include <type_traits>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "mediapipe/framework/calculator_context.h"
#include "mediapipe/framework/calculator_contract.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gl_names.h"
#include "mediapipe/gpu/gl_texture.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_buffer_format.h"
#include "mediapipe/gpu/gpu_resources.h"

namespace mediapipe {

class GlCalculatorHelper {
 public:
  GlCalculatorHelper() = default;
  // Deletes the helper's framebuffer in the GL context (any thread).
  ~GlCalculatorHelper();

  GlCalculatorHelper(const GlCalculatorHelper&) = delete;
  GlCalculatorHelper& operator=(const GlCalculatorHelper&) = delete;

  // Declares that the node uses the graph's GPU resources. Call from GetContract.
  static absl::Status UpdateContract(CalculatorContract* cc);

  // Binds the helper to the graph's GPU resources. Call from Open. FailedPrecondition when the
  // graph has none (the node's contract did not call UpdateContract).
  absl::Status Open(CalculatorContext* cc);

  // Binds the helper to `gpu_resources` outside a graph (tests, benchmarks, hosts).
  void InitializeForTest(std::shared_ptr<GpuResources> gpu_resources);

  // True once Open or InitializeForTest succeeded.
  bool Initialized() const { return gpu_resources_ != nullptr; }

  // Runs `gl_func` in the GL context, waits and returns its status. Before the helper is open
  // it runs nothing and returns FailedPrecondition, so that teardown code of a node that never
  // opened does not touch GL.
  absl::Status RunInGlContext(absl::FunctionRef<absl::Status()> gl_func);
  // Same, for a body without status; before the helper is open it runs nothing.
  template <typename F, typename = std::enable_if_t<std::is_void_v<std::invoke_result_t<F&>>>>
  void RunInGlContext(F&& gl_func) {
    RunInGlContext([&gl_func]() -> absl::Status {
      gl_func();
      return absl::OkStatus();
    }).IgnoreError();
  }

  // The texture of `buffer`, for reading. Empty if `buffer` is empty or belongs to another
  // context.
  GlTexture CreateSourceTexture(const GpuBuffer& buffer);
  // Uploads `image_frame` (SRGBA or SBGRA) into a new texture; empty on failure.
  GlTexture CreateSourceTexture(const ImageFrame& image_frame);
  // A texture to draw into, from the context's pool: of the same size and format, the
  // textures of released buffers come back frame after frame. Undefined contents; empty for a
  // size or format the context cannot hold.
  GlTexture CreateDestinationTexture(int width, int height,
                                     GpuBufferFormat format = GpuBufferFormat::kBGRA32);

  // Binds the helper's framebuffer with `dst` as its colour buffer and sets the viewport to
  // cover it. GL context only (inside RunInGlContext).
  void BindFramebuffer(const GlTexture& dst);

  // REQUIRES: Initialized().
  GlContext& GetGlContext() const { return *gpu_resources_->gl_context(); }

 private:
  std::shared_ptr<GpuResources> gpu_resources_;
  // Made at the first BindFramebuffer; used and deleted on the GL thread only.
  UniqueFramebuffer framebuffer_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_CALCULATOR_HELPER_H_
