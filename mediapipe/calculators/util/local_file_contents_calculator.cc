// LocalFileContentsCalculator: reads whole files named by side packets, through the library's
// resource resolution (mediapipe/util/resource_util.h).
//
// Input side packets:
//   FILE_PATH (std::string, one or more: FILE_PATH:0, FILE_PATH:1, ...): the paths.
// Output side packets:
//   CONTENTS (std::string, as many as FILE_PATH): each file's contents, in the same order.
// Options: LocalFileContentsCalculatorOptions; `text_mode` asks for a text read, which on this
//   platform is the same bytes.
//
// A file that cannot be resolved or read fails Open and so the graph's start; the reader
// reports it to the QoS receiver (event 30705, 300, with the path).
//
// Example:
//   node {
//     calculator: "LocalFileContentsCalculator"
//     input_side_packet: "FILE_PATH:model_path"
//     output_side_packet: "CONTENTS:model_blob"
//   }

#include <string>

#include "mediapipe/calculators/util/local_file_contents_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/util/resource_util.h"

namespace mediapipe {
namespace {

constexpr char kFilePathTag[] = "FILE_PATH";
constexpr char kContentsTag[] = "CONTENTS";

}  // namespace

class LocalFileContentsCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    const int files = cc->InputSidePackets().NumEntries(kFilePathTag);
    RET_CHECK_GE(files, 1) << "At least one FILE_PATH input side packet is required.";
    RET_CHECK_EQ(cc->OutputSidePackets().NumEntries(kContentsTag), files)
        << "Every FILE_PATH needs its CONTENTS output side packet.";
    for (int i = 0; i < files; ++i) {
      cc->InputSidePackets().Get(kFilePathTag, i).Set<std::string>();
      cc->OutputSidePackets().Get(kContentsTag, i).Set<std::string>();
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const bool binary = !cc->Options<LocalFileContentsCalculatorOptions>().text_mode();
    for (int i = 0; i < cc->InputSidePackets().NumEntries(kFilePathTag); ++i) {
      const std::string& path = cc->InputSidePackets().Get(kFilePathTag, i).Get<std::string>();
      std::string contents;
      MP_RETURN_IF_ERROR(GetResourceContents(path, &contents, binary, /*report=*/true));
      cc->OutputSidePackets()
          .Get(kContentsTag, i)
          .Set(MakePacket<std::string>(std::move(contents)));
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(LocalFileContentsCalculator);

}  // namespace mediapipe
