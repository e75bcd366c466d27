// TfLiteCustomOpResolverCalculator: the custom operators of MediaPipe's models, for
// InferenceCalculator.
//
// Output side packet:
//   OP_RESOLVER (tflite::OpResolver): resolves "Landmarks2TransformMatrix",
//   "TransformTensorBilinear" and "TransformLandmarks", all version 2, which the attention face
//   landmark model uses.
// Options: TfLiteCustomOpResolverCalculatorOptions. `use_gpu` chose GPU kernels in MediaPipe;
//   here every model runs on the CPU, so both settings give the same resolver.
//
// Example:
//   node {
//     calculator: "TfLiteCustomOpResolverCalculator"
//     output_side_packet: "OP_RESOLVER:op_resolver"
//   }

#include "mediapipe/calculators/tflite/tflite_custom_op_resolver_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/util/tflite/op_resolver.h"

namespace mediapipe {
namespace {

constexpr char kOpResolverTag[] = "OP_RESOLVER";

}  // namespace

class TfLiteCustomOpResolverCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->OutputSidePackets().HasTag(kOpResolverTag))
        << "The OP_RESOLVER output side packet is required.";
    cc->OutputSidePackets().Tag(kOpResolverTag).Set<tflite::OpResolver>();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    cc->OutputSidePackets()
        .Tag(kOpResolverTag)
        .Set(MakePacket<tflite::OpResolver>(tflite::MediaPipeOpResolver()));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(TfLiteCustomOpResolverCalculator);

}  // namespace mediapipe
