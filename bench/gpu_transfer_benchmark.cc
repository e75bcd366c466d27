// The GPU frame path without effects: upload a BGRA frame, draw one copy pass, read it back.
// Times are wall-clock per frame: the work runs on the GL thread, not the benchmark's.
//
//   MESA_GLES_VERSION_OVERRIDE=2.0 build/bench/gpu_transfer_benchmark

#include <memory>

#include "benchmark/benchmark.h"
#include "glog/logging.h"
#include "mediapipe/gpu/gl_calculator_helper.h"
#include "mediapipe/gpu/gl_test_util.h"
#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/gpu/gpu_resources.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace mediapipe {
namespace {

// A GL context with a copy program and one camera-sized BGRA frame.
class CopyPassFixture {
 public:
  CopyPassFixture(int width, int height) {
    absl::StatusOr<std::shared_ptr<GpuResources>> resources = GpuResources::Create();
    CHECK(resources.ok()) << resources.status();
    helper_.InitializeForTest(*resources);
    const absl::Status status = helper_.RunInGlContext([this]() -> absl::Status {
      absl::StatusOr<std::unique_ptr<QuadProgram>> program =
          QuadProgram::Create(kCopyFragmentShader);
      if (!program.ok()) return program.status();
      copy_program_ = *std::move(program);
      return absl::OkStatus();
    });
    CHECK(status.ok()) << status;
    absl::StatusOr<PixelBuffer> frame = PixelBuffer::Create(width, height, kPixelFormat32BGRA);
    CHECK(frame.ok()) << frame.status();
    frame_ = *std::move(frame);
    for (int i = 0; i < frame_.bytes_per_row() * height; ++i) frame_.data()[i] = i * 31;
  }

  ~CopyPassFixture() {
    helper_.RunInGlContext([this] { copy_program_.reset(); });
  }

  GpuBuffer Upload() {
    absl::StatusOr<GpuBuffer> buffer = GpuBufferFromPixelBuffer(helper_.GetGlContext(), frame_);
    CHECK(buffer.ok()) << buffer.status();
    return *std::move(buffer);
  }

  // Draws `input` into a new buffer through the copy program; waits for GL to finish when
  // `finish`, so that the draw itself is timed.
  GpuBuffer Copy(const GpuBuffer& input, bool finish) {
    GpuBuffer output;
    const absl::Status status = helper_.RunInGlContext([&]() -> absl::Status {
      GlTexture src = helper_.CreateSourceTexture(input);
      GlTexture dst = helper_.CreateDestinationTexture(src.width(), src.height());
      helper_.BindFramebuffer(dst);
      absl::Status drawn = copy_program_->Draw(src.name());
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (finish) glFinish();
      output = *dst.GetFrame<GpuBuffer>();
      return drawn;
    });
    CHECK(status.ok()) << status;
    return output;
  }

  PixelBuffer ReadBack(const GpuBuffer& buffer) {
    absl::StatusOr<PixelBuffer> pixels = PixelBufferFromGpuBuffer(buffer);
    CHECK(pixels.ok()) << pixels.status();
    return *std::move(pixels);
  }

 private:
  GlCalculatorHelper helper_;
  std::unique_ptr<QuadProgram> copy_program_;
  PixelBuffer frame_;
};

void BM_UploadCopyReadBack(benchmark::State& state) {
  CopyPassFixture fixture(state.range(0), state.range(1));
  for (auto _ : state) {
    PixelBuffer output = fixture.ReadBack(fixture.Copy(fixture.Upload(), /*finish=*/false));
    benchmark::DoNotOptimize(output.data());
  }
}

void BM_Upload(benchmark::State& state) {
  CopyPassFixture fixture(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(fixture.Upload());
}

void BM_CopyPass(benchmark::State& state) {
  CopyPassFixture fixture(state.range(0), state.range(1));
  const GpuBuffer input = fixture.Upload();
  for (auto _ : state) benchmark::DoNotOptimize(fixture.Copy(input, /*finish=*/true));
}

void BM_ReadBack(benchmark::State& state) {
  CopyPassFixture fixture(state.range(0), state.range(1));
  const GpuBuffer input = fixture.Copy(fixture.Upload(), /*finish=*/true);
  for (auto _ : state) benchmark::DoNotOptimize(fixture.ReadBack(input).data());
}

void FrameSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_UploadCopyReadBack)->Apply(FrameSizes);
BENCHMARK(BM_Upload)->Apply(FrameSizes);
BENCHMARK(BM_CopyPass)->Apply(FrameSizes);
BENCHMARK(BM_ReadBack)->Apply(FrameSizes);

}  // namespace
}  // namespace mediapipe
