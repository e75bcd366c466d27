#ifndef MEDIAPIPE_CALCULATORS_CORE_SPLIT_VECTOR_CALCULATOR_H_
#define MEDIAPIPE_CALCULATORS_CORE_SPLIT_VECTOR_CALCULATOR_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "mediapipe/calculators/core/split_vector_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Cuts ranges [begin, end) out of an input vector.
//
// Inputs:  one untagged std::vector<T>.
// Outputs: one untagged stream per range, carrying std::vector<T>; or T when
//          `element_only` (every range then has size 1); or, with
//          `combine_outputs`, a single std::vector<T> holding all ranges in
//          order (the ranges must not overlap).
// Options: SplitVectorCalculatorOptions (`ranges` required). An input shorter
//          than the largest range end is an error.
//
// Example:
//   node {
//     calculator: "SplitNormalizedLandmarkListVectorCalculator"
//     input_stream: "multi_face_landmarks"
//     output_stream: "face_landmarks"
//     options {
//       [mediapipe.SplitVectorCalculatorOptions.ext] {
//         ranges { begin: 0 end: 1 }
//         element_only: true
//       }
//     }
//   }
//
// A variant for another element type is registered beside that type:
//   using SplitFooVectorCalculator = SplitVectorCalculator<Foo>;
//   REGISTER_CALCULATOR(SplitFooVectorCalculator);
template <typename T>
class SplitVectorCalculator : public CalculatorBase {
  // Elements are copied out of the shared input packet; move-only types such
  // as Tensor need packets that can hand over their payload.
  static_assert(std::is_copy_constructible_v<T>, "The element type must be copyable.");

 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_EQ(cc->Inputs().NumEntries(), 1) << "One input vector is required.";
    RET_CHECK_NE(cc->Outputs().NumEntries(), 0) << "At least one output is required.";
    cc->Inputs().Index(0).Set<std::vector<T>>();
    const auto& options = cc->Options<SplitVectorCalculatorOptions>();
    MP_RETURN_IF_ERROR(CheckRanges(options));
    if (options.combine_outputs()) {
      RET_CHECK_EQ(cc->Outputs().NumEntries(), 1) << "combine_outputs needs exactly one output.";
      cc->Outputs().Index(0).Set<std::vector<T>>();
      return absl::OkStatus();
    }
    if (cc->Outputs().NumEntries() != options.ranges_size()) {
      return absl::InvalidArgumentError(
          "The number of output streams should match the number of ranges specified in the "
          "CalculatorOptions.");
    }
    for (int i = 0; i < cc->Outputs().NumEntries(); ++i) {
      if (options.element_only()) {
        cc->Outputs().Index(i).Set<T>();
      } else {
        cc->Outputs().Index(i).Set<std::vector<T>>();
      }
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<SplitVectorCalculatorOptions>();
    element_only_ = options.element_only();
    combine_outputs_ = options.combine_outputs();
    for (const Range& range : options.ranges()) {
      ranges_.emplace_back(range.begin(), range.end());
      max_range_end_ = std::max(max_range_end_, range.end());
    }
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    if (cc->Inputs().Index(0).IsEmpty()) return absl::OkStatus();
    const auto& input = cc->Inputs().Index(0).Get<std::vector<T>>();
    RET_CHECK_GE(static_cast<int64_t>(input.size()), max_range_end_)
        << "The input vector is shorter than the ranges need.";
    const Timestamp timestamp = cc->InputTimestamp();
    if (combine_outputs_) {
      auto combined = std::make_unique<std::vector<T>>();
      for (const auto& [begin, end] : ranges_) {
        combined->insert(combined->end(), input.begin() + begin, input.begin() + end);
      }
      cc->Outputs().Index(0).Add(combined.release(), timestamp);
      return absl::OkStatus();
    }
    for (size_t i = 0; i < ranges_.size(); ++i) {
      const auto& [begin, end] = ranges_[i];
      auto& output = cc->Outputs().Index(static_cast<int>(i));
      if (element_only_) {
        output.AddPacket(MakePacket<T>(input[begin]).At(timestamp));
      } else {
        output.Add(new std::vector<T>(input.begin() + begin, input.begin() + end), timestamp);
      }
    }
    return absl::OkStatus();
  }

 private:
  static absl::Status CheckRanges(const SplitVectorCalculatorOptions& options) {
    for (const Range& range : options.ranges()) {
      if (range.begin() < 0 || range.end() < 0 || range.begin() >= range.end()) {
        return absl::InvalidArgumentError(
            "Indices should be non-negative and begin index should be less than the end index.");
      }
      if (options.element_only() && !options.combine_outputs() &&
          range.end() - range.begin() != 1) {
        return absl::InvalidArgumentError(
            "Since element_only is true, all ranges should be of size 1.");
      }
    }
    if (!options.combine_outputs()) return absl::OkStatus();
    for (int i = 0; i < options.ranges_size(); ++i) {
      for (int j = i + 1; j < options.ranges_size(); ++j) {
        const Range& a = options.ranges(i);
        const Range& b = options.ranges(j);
        if (a.begin() < b.end() && b.begin() < a.end()) {
          return absl::InvalidArgumentError(
              "Ranges must be non-overlapping when using combine_outputs option.");
        }
      }
    }
    return absl::OkStatus();
  }

  std::vector<std::pair<int, int>> ranges_;
  int max_range_end_ = 0;
  bool element_only_ = false;
  bool combine_outputs_ = false;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_SPLIT_VECTOR_CALCULATOR_H_
