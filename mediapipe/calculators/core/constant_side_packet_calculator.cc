#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "mediapipe/calculators/core/constant_side_packet_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/classification.pb.h"
#include "mediapipe/framework/formats/landmark.pb.h"
#include "mediapipe/framework/formats/matrix_data.pb.h"
#include "mediapipe/framework/formats/time_series_header.pb.h"

namespace mediapipe {
namespace {

constexpr char kPacketTag[] = "PACKET";

using ConstantSidePacket = ConstantSidePacketCalculatorOptions::ConstantSidePacket;

template <typename T, typename Repeated>
std::vector<T> ToVector(const Repeated& values) {
  return std::vector<T>(values.begin(), values.end());
}

// Calls `visit` with the value of the oneof member that is set, as the C++
// type its packet carries. The one place that maps members to types.
template <typename Visitor>
absl::Status VisitValue(const ConstantSidePacket& value, Visitor&& visit) {
  switch (value.value_case()) {
    case ConstantSidePacket::kIntValue:
      return visit(static_cast<int>(value.int_value()));
    case ConstantSidePacket::kFloatValue:
      return visit(value.float_value());
    case ConstantSidePacket::kBoolValue:
      return visit(value.bool_value());
    case ConstantSidePacket::kStringValue:
      return visit(value.string_value());
    case ConstantSidePacket::kUint64Value:
      return visit(static_cast<uint64_t>(value.uint64_value()));
    case ConstantSidePacket::kClassificationListValue:
      return visit(value.classification_list_value());
    case ConstantSidePacket::kLandmarkListValue:
      return visit(value.landmark_list_value());
    case ConstantSidePacket::kDoubleValue:
      return visit(value.double_value());
    case ConstantSidePacket::kTimeSeriesHeaderValue:
      return visit(value.time_series_header_value());
    case ConstantSidePacket::kInt64Value:
      return visit(static_cast<int64_t>(value.int64_value()));
    case ConstantSidePacket::kMatrixDataValue:
      return visit(value.matrix_data_value());
    case ConstantSidePacket::kStringVectorValue:
      return visit(ToVector<std::string>(value.string_vector_value().string_value()));
    case ConstantSidePacket::kFloatVectorValue:
      return visit(ToVector<float>(value.float_vector_value().float_value()));
    case ConstantSidePacket::kIntVectorValue:
      return visit(ToVector<int>(value.int_vector_value().int_value()));
    case ConstantSidePacket::VALUE_NOT_SET:
      break;
  }
  return absl::InvalidArgumentError("None of supported values were specified in options.");
}

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

}  // namespace

// Emits the values in its options as output side packets, for nodes that need
// constants (a face count, a model switch).
//
// Output side packets: PACKET:0 .. PACKET:n-1, one per `packet` entry of the
//          options, in order; each typed by the oneof member that is set
//          (int_value -> int, uint64_value -> uint64_t, string_vector_value ->
//          std::vector<std::string>, message values -> the message).
// Options: ConstantSidePacketCalculatorOptions (required).
//
// Example:
//   node {
//     calculator: "ConstantSidePacketCalculator"
//     output_side_packet: "PACKET:num_faces"
//     options {
//       [mediapipe.ConstantSidePacketCalculatorOptions.ext] { packet { int_value: 1 } }
//     }
//   }
class ConstantSidePacketCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    const auto& options = cc->Options<ConstantSidePacketCalculatorOptions>();
    auto& outputs = cc->OutputSidePackets();
    RET_CHECK_EQ(outputs.NumEntries(kPacketTag), options.packet_size())
        << "Number of output side packets has to be same as number of packets configured in "
           "options.";
    RET_CHECK_EQ(outputs.NumEntries(), options.packet_size())
        << "Only PACKET output side packets are supported.";
    for (int i = 0; i < options.packet_size(); ++i) {
      PacketType& port = outputs.Get(kPacketTag, i);
      MP_RETURN_IF_ERROR(VisitValue(options.packet(i), [&port](auto&& value) {
        port.Set<Plain<decltype(value)>>();
        return absl::OkStatus();
      }));
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<ConstantSidePacketCalculatorOptions>();
    for (int i = 0; i < options.packet_size(); ++i) {
      OutputSidePacket& output = cc->OutputSidePackets().Get(kPacketTag, i);
      MP_RETURN_IF_ERROR(VisitValue(options.packet(i), [&output](auto&& value) {
        output.Set(MakePacket<Plain<decltype(value)>>(std::forward<decltype(value)>(value)));
        return absl::OkStatus();
      }));
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(ConstantSidePacketCalculator);

}  // namespace mediapipe
