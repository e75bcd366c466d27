// TfLiteModelCalculator: turns a .tflite file's contents into the model that InferenceCalculator
// takes on its MODEL side packet.
//
// Input side packet:
//   MODEL_BLOB (std::string, required): the file's contents, for example from
//   LocalFileContentsCalculator.
// Output side packet:
//   MODEL (TfLiteModelPtr): the model. Bytes that are not a TensorFlow Lite model fail Open.
//
// Example:
//   node {
//     calculator: "TfLiteModelCalculator"
//     input_side_packet: "MODEL_BLOB:model_blob"
//     output_side_packet: "MODEL:model"
//   }

#include <string>

#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/util/tflite/flatbuffer_model.h"

namespace mediapipe {
namespace {

constexpr char kModelBlobTag[] = "MODEL_BLOB";
constexpr char kModelTag[] = "MODEL";

}  // namespace

class TfLiteModelCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->InputSidePackets().HasTag(kModelBlobTag))
        << "The MODEL_BLOB input side packet is required.";
    RET_CHECK(cc->OutputSidePackets().HasTag(kModelTag))
        << "The MODEL output side packet is required.";
    cc->InputSidePackets().Tag(kModelBlobTag).Set<std::string>();
    cc->OutputSidePackets().Tag(kModelTag).Set<TfLiteModelPtr>();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const std::string& blob = cc->InputSidePackets().Tag(kModelBlobTag).Get<std::string>();
    MP_ASSIGN_OR_RETURN(std::unique_ptr<tflite::FlatBufferModel> model,
                        tflite::FlatBufferModel::BuildFromBuffer(blob),
                        _ << "Failed to load model from blob.");
    cc->OutputSidePackets().Tag(kModelTag).Set(MakePacket<TfLiteModelPtr>(
        model.release(), [](tflite::FlatBufferModel* model) { delete model; }));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(TfLiteModelCalculator);

}  // namespace mediapipe
