// InferenceCalculator: runs a TensorFlow Lite model on the CPU, with XNNPACK.
//
// Input:
//   TENSORS (std::vector<Tensor>): the model's inputs, in the model's order; float32, each with
//   as many elements as the model's input. A timestamp without a packet gives no output.
// Output:
//   TENSORS (std::vector<Tensor>): the model's outputs, in the model's order and shapes, at the
//   input's timestamp.
// Input side packets:
//   MODEL (TfLiteModelPtr, optional): the model, for example from TfLiteModelCalculator.
//     Without it, the `model_path` option names the model file; with it, model_path is unused.
//   OP_RESOLVER (tflite::OpResolver, optional; CUSTOM_OP_RESOLVER is the older name): custom
//     operators, for example from TfLiteCustomOpResolverCalculator.
// Options: InferenceCalculatorOptions.
//   model_path: read once as given, without reporting a failure; if that fails, resolved
//     (mediapipe/util/resource_util.h) and read again, reporting a failure to the QoS
//     receiver, so that a model that cannot be found raises one event.
//   delegate: every delegate runs on XNNPACK here. `xnnpack.num_threads` (or the older
//     `cpu_num_thread`) above 0 sets the thread count; otherwise one thread, which is the
//     fastest on two-core devices.
// Registered as InferenceCalculator and as InferenceCalculatorCpu.
//
// Example:
//   node {
//     calculator: "InferenceCalculator"
//     input_stream: "TENSORS:input_tensors"
//     output_stream: "TENSORS:detection_tensors"
//     options: {
//       [mediapipe.InferenceCalculatorOptions.ext] {
//         model_path: "mediapipe/modules/face_detection/face_detection_short_range.tflite"
//       }
//     }
//   }

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mediapipe/calculators/tensor/inference_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/tensor.h"
#include "mediapipe/util/resource_util.h"
#include "mediapipe/util/tflite/flatbuffer_model.h"
#include "mediapipe/util/tflite/model_runner.h"
#include "mediapipe/util/tflite/op_resolver.h"

namespace mediapipe {
namespace {

constexpr char kTensorsTag[] = "TENSORS";
constexpr char kModelTag[] = "MODEL";
constexpr char kOpResolverTag[] = "OP_RESOLVER";
constexpr char kCustomOpResolverTag[] = "CUSTOM_OP_RESOLVER";

// Reads the model file named by the options: first as given and quietly, then resolved and
// with a report, so that only a file that cannot be found at all is reported, once.
absl::StatusOr<std::string> ReadModelFile(const std::string& path) {
  std::string contents;
  if (GetResourceContents(path, &contents, /*read_as_binary=*/true, /*report=*/false).ok()) {
    return contents;
  }
  MP_ASSIGN_OR_RETURN(const std::string resolved, PathToResourceAsFile(path));
  MP_RETURN_IF_ERROR(
      GetResourceContents(resolved, &contents, /*read_as_binary=*/true, /*report=*/true));
  return contents;
}

int ThreadCount(const InferenceCalculatorOptions& options) {
  if (options.delegate().has_xnnpack() && options.delegate().xnnpack().num_threads() > 0) {
    return options.delegate().xnnpack().num_threads();
  }
  return options.cpu_num_thread() > 0 ? options.cpu_num_thread() : 1;
}

}  // namespace

class InferenceCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag(kTensorsTag)) << "The TENSORS input is required.";
    RET_CHECK(cc->Outputs().HasTag(kTensorsTag)) << "The TENSORS output is required.";
    cc->Inputs().Tag(kTensorsTag).Set<std::vector<Tensor>>();
    cc->Outputs().Tag(kTensorsTag).Set<std::vector<Tensor>>();
    const auto& options = cc->Options<InferenceCalculatorOptions>();
    const bool model_side_packet = cc->InputSidePackets().HasTag(kModelTag);
    RET_CHECK(model_side_packet || !options.model_path().empty())
        << "The model must come from the MODEL side packet or the model_path option.";
    RET_CHECK(!options.has_input_output_config())
        << "input_output_config is not supported: tensors follow the model's order.";
    if (model_side_packet) cc->InputSidePackets().Tag(kModelTag).Set<TfLiteModelPtr>();
    for (const char* tag : {kOpResolverTag, kCustomOpResolverTag}) {
      if (cc->InputSidePackets().HasTag(tag)) {
        cc->InputSidePackets().Tag(tag).Set<tflite::OpResolver>();
      }
    }
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<InferenceCalculatorOptions>();
    tflite::OpResolver resolver;
    for (const char* tag : {kOpResolverTag, kCustomOpResolverTag}) {
      if (cc->InputSidePackets().HasTag(tag)) {
        resolver = cc->InputSidePackets().Tag(tag).Get<tflite::OpResolver>();
      }
    }
    std::string file;
    absl::Span<const uint8_t> model;
    if (cc->InputSidePackets().HasTag(kModelTag)) {
      model = cc->InputSidePackets().Tag(kModelTag).Get<TfLiteModelPtr>()->data();
    } else {
      MP_ASSIGN_OR_RETURN(file, ReadModelFile(options.model_path()));
      model = absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    }
    MP_ASSIGN_OR_RETURN(runner_, tflite::ModelRunner::Load(model, resolver, ThreadCount(options)),
                        _ << "Failed to load the model.");
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& input = cc->Inputs().Tag(kTensorsTag);
    if (input.IsEmpty()) return absl::OkStatus();
    MP_RETURN_IF_ERROR(CopyInputs(input.Get<std::vector<Tensor>>()));
    MP_RETURN_IF_ERROR(runner_->Invoke());
    auto outputs = std::make_unique<std::vector<Tensor>>();
    for (int i = 0; i < runner_->num_outputs(); ++i) {
      const absl::Span<const float> values = runner_->Output(i);
      Tensor& tensor = outputs->emplace_back(Tensor::ElementType::kFloat32,
                                             Tensor::Shape(runner_->output_shape(i)));
      std::copy(values.begin(), values.end(), tensor.GetCpuWriteView().buffer<float>());
    }
    cc->Outputs().Tag(kTensorsTag).Add(outputs.release(), cc->InputTimestamp());
    return absl::OkStatus();
  }

  absl::Status Close(CalculatorContext* cc) override {
    runner_.reset();
    return absl::OkStatus();
  }

 private:
  absl::Status CopyInputs(const std::vector<Tensor>& inputs) {
    RET_CHECK_EQ(inputs.size(), runner_->num_inputs()) << "The model takes other inputs.";
    for (int i = 0; i < runner_->num_inputs(); ++i) {
      const absl::Span<float> destination = runner_->Input(i);
      RET_CHECK(inputs[i].element_type() == Tensor::ElementType::kFloat32)
          << "Input " << i << " is not a float32 tensor.";
      RET_CHECK_EQ(inputs[i].shape().num_elements(), destination.size())
          << "Input " << i << " does not have the model's size.";
      const float* values = inputs[i].GetCpuReadView().buffer<float>();
      std::copy(values, values + destination.size(), destination.begin());
    }
    return absl::OkStatus();
  }

  std::unique_ptr<tflite::ModelRunner> runner_;
};
REGISTER_CALCULATOR(InferenceCalculator);

// The name under which MediaPipe registers its CPU variant.
class InferenceCalculatorCpu : public InferenceCalculator {};
REGISTER_CALCULATOR(InferenceCalculatorCpu);

}  // namespace mediapipe
