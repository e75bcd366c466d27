// Per-model inference time of the runner, next to a bare XNNPACK run of the same model in the
// same process: the runner's figure over the bare one is its overhead (input and output
// copies as a calculator makes them, stage glue, custom operators).
//
// The bare run builds one XNNPACK runtime per stage of the model's plan and invokes them back
// to back; for the attention model this skips its custom operators, so its ratio also shows
// what they cost.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "glog/logging.h"
#include "mediapipe/util/tflite/execution_plan.h"
#include "mediapipe/util/tflite/model_parser.h"
#include "mediapipe/util/tflite/model_runner.h"
#include "mediapipe/util/tflite/op_resolver.h"
#include "mediapipe/util/tflite/xnnpack_stage.h"

namespace mediapipe::tflite {
namespace {

std::vector<uint8_t> ReadModel(const std::string& name) {
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  CHECK(!bytes.empty()) << "Missing model " << name;
  return bytes;
}

void BM_Runner(benchmark::State& state, const std::string& name) {
  auto runner = ModelRunner::Load(ReadModel(name), MediaPipeOpResolver());
  CHECK(runner.ok()) << runner.status();
  std::vector<float> input((*runner)->Input(0).size(), 0.5f);
  std::vector<std::vector<float>> outputs((*runner)->num_outputs());
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), (*runner)->Input(0).begin());
    CHECK((*runner)->Invoke().ok());
    for (int i = 0; i < (*runner)->num_outputs(); ++i) {
      absl::Span<const float> out = (*runner)->Output(i);
      outputs[i].assign(out.begin(), out.end());
    }
    benchmark::DoNotOptimize(outputs.data());
  }
}

void BM_BareXnnpack(benchmark::State& state, const std::string& name) {
  absl::StatusOr<Model> model = ParseModel(ReadModel(name));
  CHECK(model.ok()) << model.status();
  absl::StatusOr<ExecutionPlan> plan = PlanExecution(*model);
  CHECK(plan.ok()) << plan.status();
  std::vector<std::vector<float>> buffers;
  for (size_t size : plan->buffer_sizes) buffers.emplace_back(size + XNN_EXTRA_BYTES, 0.5f);
  const XnnpackStage::Storage storage = [&](int tensor) {
    return buffers[plan->placements[tensor].buffer].data() + plan->placements[tensor].offset;
  };
  std::vector<std::unique_ptr<XnnpackStage>> stages;
  for (const ExecutionPlan::Stage& stage : plan->stages) {
    if (stage.xnn_operators.empty()) continue;
    auto created = XnnpackStage::Create(*model, *plan, stage.xnn_operators, storage, nullptr);
    CHECK(created.ok()) << created.status();
    stages.push_back(*std::move(created));
  }
  for (auto _ : state) {
    for (auto& stage : stages) CHECK(stage->Invoke().ok());
  }
}

const std::string kDetector = "face_detection_short_range.tflite";
const std::string kLandmark = "face_landmark.tflite";
const std::string kAttention = "face_landmark_with_attention.tflite";

BENCHMARK_CAPTURE(BM_BareXnnpack, FaceDetectionShortRange, kDetector)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runner, FaceDetectionShortRange, kDetector)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareXnnpack, FaceLandmark, kLandmark)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runner, FaceLandmark, kLandmark)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareXnnpack, FaceLandmarkWithAttention, kAttention)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runner, FaceLandmarkWithAttention, kAttention)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mediapipe::tflite
