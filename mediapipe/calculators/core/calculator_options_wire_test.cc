// Option messages travel inside CalculatorOptions as extensions; their keys must
// match MediaPipe's numbers byte for byte. The first three rows are the bytes of
// a graph serialized by MediaPipe itself.

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_replace.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/clip_vector_size_calculator.pb.h"
#include "mediapipe/calculators/core/collection_has_min_size_calculator.pb.h"
#include "mediapipe/calculators/core/concatenate_vector_calculator.pb.h"
#include "mediapipe/calculators/core/constant_side_packet_calculator.pb.h"
#include "mediapipe/calculators/core/flow_limiter_calculator.pb.h"
#include "mediapipe/calculators/core/gate_calculator.pb.h"
#include "mediapipe/calculators/core/split_vector_calculator.pb.h"
#include "mediapipe/calculators/tensor/inference_calculator.pb.h"
#include "mediapipe/calculators/util/non_max_suppression_calculator.pb.h"
#include "mediapipe/framework/calculator_options.pb.h"
#include "mediapipe/gpu/gl_scaler_calculator.pb.h"

namespace mediapipe {
namespace {

// One parameter row: a text-format CalculatorOptions, the bytes it must serialize to, and the
// options message type expected inside it.
struct OptionsCase {
  std::string name;
  std::string text;                          // CalculatorOptions in text format
  // Written as hex with spaces between bytes for readability; Bytes removes the spaces before
  // converting.
  std::string wire_hex;                      // its serialization, spaces ignored
  // Compared with the message type of the single field found after decoding the bytes.
  const google::protobuf::Descriptor* type;  // the options message carried
};

// Parameterized over OptionsCase; holds only the hex helper shared by the test body.
class CalculatorOptionsWireTest : public ::testing::TestWithParam<OptionsCase> {
 protected:
  // Strips every space, then converts hex pairs to raw bytes, so "08 01" becomes "0801" and then
  // two bytes.
  static std::string Bytes(const std::string& hex) {
    return absl::HexStringToBytes(absl::StrReplaceAll(hex, {{" ", ""}}));
  }
};

// Runs both directions for one case: text to bytes, then bytes back to a resolved extension and
// again to the same bytes.
TEST_P(CalculatorOptionsWireTest, TextEncodesToMediaPipeBytesAndBack) {
  CalculatorOptions from_text;
  // Parsing fails if the extension name is not known to the linked generated code, which stops the
  // case before any byte comparison.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(GetParam().text, &from_text));
  // Both sides are compared as hex strings so that a mismatch prints readable byte values instead
  // of raw binary.
  EXPECT_EQ(absl::BytesToHexString(from_text.SerializeAsString()),
            absl::BytesToHexString(Bytes(GetParam().wire_hex)));

  // Decoding must resolve the extension (not keep it as an unknown field) and
  // re-encode to the same bytes.
  CalculatorOptions from_wire;
  ASSERT_TRUE(from_wire.ParseFromString(Bytes(GetParam().wire_hex)));
  const auto* reflection = from_wire.GetReflection();
  // An unresolved extension would still re-serialize to the same bytes, so this is the check that
  // the key was actually recognized.
  EXPECT_TRUE(reflection->GetUnknownFields(from_wire).empty());
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(from_wire, &fields);
  // Every case sets exactly one extension and nothing else, so anything other than one field means
  // the bytes decoded differently.
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_TRUE(fields[0]->is_extension());
  EXPECT_EQ(fields[0]->message_type(), GetParam().type);
  // Compares raw bytes, so a decoder that drops or reorders a field fails here even when the field
  // list looked right.
  EXPECT_EQ(from_wire.SerializeAsString(), Bytes(GetParam().wire_hex));
}

// The third argument names each instantiated test after its case's name, which therefore must stay
// a valid, unique identifier.
INSTANTIATE_TEST_SUITE_P(
    Extensions, CalculatorOptionsWireTest,
    ::testing::Values(
        OptionsCase{
            "ConstantSidePacketInt",
            "[mediapipe.ConstantSidePacketCalculatorOptions.ext] { packet { int_value: 1 } }",
            "aa d0 f2 d6 08 04 0a 02 08 01", ConstantSidePacketCalculatorOptions::descriptor()},
        OptionsCase{"ConstantSidePacketFalseIsWritten",
                    "[mediapipe.ConstantSidePacketCalculatorOptions.ext] "
                    "{ packet { bool_value: false } }",
                    "aa d0 f2 d6 08 04 0a 02 18 00",
                    ConstantSidePacketCalculatorOptions::descriptor()},
        OptionsCase{"GlScalerFalseIsWritten",
                    "[mediapipe.GlScalerCalculatorOptions.ext] { flip_horizontal: false }",
                    "b2 e9 d4 fa 04 02 28 00", GlScalerCalculatorOptions::descriptor()},
        OptionsCase{"Gate",
                    "[mediapipe.GateCalculatorOptions.ext] { empty_packets_as_allow: true }",
                    "fa fd c1 e6 07 02 08 01", GateCalculatorOptions::descriptor()},
        OptionsCase{"FlowLimiter",
                    "[mediapipe.FlowLimiterCalculatorOptions.ext] { max_in_flight: 2 }",
                    "c2 87 a2 df 09 02 08 02", FlowLimiterCalculatorOptions::descriptor()},
        OptionsCase{"SplitVector",
                    "[mediapipe.SplitVectorCalculatorOptions.ext] "
                    "{ ranges { begin: 0 end: 1 } element_only: true }",
                    "f2 e8 d6 dd 07 08 0a 04 08 00 10 01 10 01",
                    SplitVectorCalculatorOptions::descriptor()},
        OptionsCase{"ClipVectorSize",
                    "[mediapipe.ClipVectorSizeCalculatorOptions.ext] { max_vec_size: 2 }",
                    "b2 d3 e6 97 08 02 08 02", ClipVectorSizeCalculatorOptions::descriptor()},
        OptionsCase{"ConcatenateVector",
                    "[mediapipe.ConcatenateVectorCalculatorOptions.ext] "
                    "{ only_emit_if_all_present: true }",
                    "fa 8c c3 dd 07 02 08 01", ConcatenateVectorCalculatorOptions::descriptor()},
        OptionsCase{"CollectionHasMinSize",
                    "[mediapipe.CollectionHasMinSizeCalculatorOptions.ext] { min_size: 1 }",
                    "82 8d c3 dd 07 02 08 01", CollectionHasMinSizeCalculatorOptions::descriptor()},
        OptionsCase{"NonMaxSuppressionSmallNumber",
                    "[mediapipe.NonMaxSuppressionCalculatorOptions.ext] { algorithm: WEIGHTED }",
                    "e2 c3 a2 d3 01 02 38 01", NonMaxSuppressionCalculatorOptions::descriptor()},
        OptionsCase{"InferenceEmptyDelegateSelects",
                    "[mediapipe.InferenceCalculatorOptions.ext] { delegate { xnnpack {} } }",
                    "ba 9f dd 84 0a 04 2a 02 22 00", InferenceCalculatorOptions::descriptor()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mediapipe
