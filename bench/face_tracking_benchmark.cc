// Face tracking per frame at 1280x720, beside the raw inference time of its two models.
//
//   BM_Model/...:        one inference of the model alone (input copied in, outputs copied out).
//   BM_TrackingSteady:   one frame through the session's tracking subgraph with the face
//                        already tracked (the detector idle): GPU crop, the landmark model,
//                        readback, decoding, refinement, smoothing and the geometry fit.
//   BM_TrackingNewFace:  the same with tracking reset before every frame, so the detector runs.
//
// The frame is the sample portrait scaled to cover the frame, uploaded once; the same frame is sent
// again and again, as a still camera would.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "glog/logging.h"
#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/util/tflite/model_runner.h"
#include "mediapipe/util/tflite/op_resolver.h"
#include "mediapipe/util/tflite/test_images.h"
#include "tools/landmark_tracker.h"

namespace nuvela::tools {
namespace {

std::vector<uint8_t> ReadResource(const std::string& name) {
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  CHECK(!bytes.empty()) << "Missing resource " << name;
  return bytes;
}

void BM_Model(benchmark::State& state, const std::string& name) {
  auto runner = mediapipe::tflite::ModelRunner::Load(ReadResource(name),
                                                     mediapipe::tflite::MediaPipeOpResolver());
  CHECK(runner.ok()) << runner.status();
  std::vector<float> input((*runner)->Input(0).size(), 0.5f);
  std::vector<std::vector<float>> outputs((*runner)->num_outputs());
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), (*runner)->Input(0).begin());
    CHECK((*runner)->Invoke().ok());
    for (int i = 0; i < (*runner)->num_outputs(); ++i) {
      auto out = (*runner)->Output(i);
      outputs[i].assign(out.begin(), out.end());
    }
    benchmark::DoNotOptimize(outputs.data());
  }
}
BENCHMARK_CAPTURE(BM_Model, FaceDetectionShortRange, "face_detection_short_range.tflite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Model, FaceDetectionFullRange, "face_detection_full_range.tflite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Model, FaceLandmarkWithAttention, "face_landmark_with_attention.tflite")
    ->Unit(benchmark::kMillisecond);

// The portrait scaled (nearest pixel) to cover the frame, centred, in BGRA: a face as large as a
// front camera's. (Scaled to the frame's height on a grey band, the face is smaller than the
// short-range detector's smallest anchor and is never found.)
mediapipe::GpuBuffer PortraitFrame(mediapipe::GpuResources& gpu, int width, int height) {
  auto photo =
      mediapipe::tflite::DecodePngFile(std::string(NUVELA_RESOURCE_DIR) + "/astronaut.png");
  CHECK(photo.ok()) << photo.status();
  const double scale = std::max(static_cast<double>(width) / photo->width,
                                static_cast<double>(height) / photo->height);
  const double x0 = (photo->width - width / scale) / 2, y0 = (photo->height - height / scale) / 2;
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(static_cast<int>(x0 + (x + 0.5) / scale), photo->width - 1);
      const int sy = std::min(static_cast<int>(y0 + (y + 0.5) / scale), photo->height - 1);
      const uint8_t* src = &photo->pixels[(static_cast<size_t>(sy) * photo->width + sx) * 3];
      uint8_t* dst = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }
  auto buffer = mediapipe::UploadToGpuBuffer(
      *gpu.gl_context(),
      {bgra.data(), width, height, width * 4, mediapipe::GpuBufferFormat::kBGRA32},
      mediapipe::GpuBufferFormat::kBGRA32);
  CHECK(buffer.ok()) << buffer.status();
  return *buffer;
}

void BM_Tracking(benchmark::State& state, bool new_face) {
  CHECK_EQ(setenv("NUVELA_RESOURCE_DIR", NUVELA_RESOURCE_DIR, 1), 0);
  auto tracker = LandmarkTracker::Create();
  CHECK(tracker.ok()) << tracker.status();
  const mediapipe::GpuBuffer frame = PortraitFrame((*tracker)->gpu(), 1280, 720);
  for (int i = 0; i < 3; ++i) CHECK((*tracker)->Track(frame).ok());  // warm up, face tracked
  for (auto _ : state) {
    if (new_face) {
      state.PauseTiming();
      CHECK((*tracker)->Reset().ok());
      state.ResumeTiming();
    }
    auto face = (*tracker)->Track(frame);
    CHECK(face.ok() && face->geometry) << "The portrait's face was lost.";
  }
}
BENCHMARK_CAPTURE(BM_Tracking, Steady, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tracking, NewFace, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nuvela::tools
