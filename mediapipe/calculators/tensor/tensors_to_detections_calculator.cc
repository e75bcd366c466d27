// TensorsToDetectionsCalculator: decodes an SSD detector's output tensors against its anchors
// into detections (the CPU decoding of MediaPipe's calculator).
//
// Input:
//   TENSORS (std::vector<Tensor>): two float32 tensors, raw boxes [1, num_boxes, num_coords]
//   and scores [1, num_boxes, num_classes] (any shape with those element counts).
// Input side packet:
//   ANCHORS (std::vector<Anchor>, required): num_boxes anchors, from SsdAnchorsCalculator.
// Output:
//   DETECTIONS (std::vector<Detection>): at the input timestamp, possibly empty. Each has one
//   score and label id (its best allowed class), a RELATIVE_BOUNDING_BOX and num_keypoints
//   relative keypoints, normalised to the model's input and not clipped to [0, 1].
// Options: TensorsToDetectionsCalculatorOptions.
//   Box layout: `box_format`, or when unspecified XYWH if `reverse_output_order`, else YXHW;
//   keypoints follow the same x/y order. XYXY is not supported.
//   Decoding: centre = raw / scale * anchor size + anchor centre; size = raw / scale * anchor
//   size (e^(raw / scale) * anchor size with apply_exponential_on_box_size).
//   Scores: `sigmoid_score` (after clamping to +-score_clipping_thresh when that is set);
//   classes filtered by allow_classes or ignore_classes. Detections below min_score_thresh
//   (when set), with a negative or NaN width or height, or past max_results (when > 0) are
//   dropped; flip_vertically mirrors y.
//
// Example (the short-range face detector):
//   node {
//     calculator: "TensorsToDetectionsCalculator"
//     input_stream: "TENSORS:detection_tensors"
//     input_side_packet: "ANCHORS:anchors"
//     output_stream: "DETECTIONS:unfiltered_detections"
//     options: {
//       [mediapipe.TensorsToDetectionsCalculatorOptions.ext] {
//         num_classes: 1 num_boxes: 896 num_coords: 16 box_coord_offset: 0
//         keypoint_coord_offset: 4 num_keypoints: 6 num_values_per_keypoint: 2
//         sigmoid_score: true score_clipping_thresh: 100.0 reverse_output_order: true
//         x_scale: 128.0 y_scale: 128.0 h_scale: 128.0 w_scale: 128.0 min_score_thresh: 0.5
//       }
//     }
//   }

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "mediapipe/calculators/tensor/tensors_to_detections_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/location_data.pb.h"
#include "mediapipe/framework/formats/object_detection/anchor.pb.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {
namespace {

constexpr char kTensorsTag[] = "TENSORS";
constexpr char kAnchorsTag[] = "ANCHORS";
constexpr char kDetectionsTag[] = "DETECTIONS";

using Options = TensorsToDetectionsCalculatorOptions;

// A decoded box in the model's normalised input coordinates.
struct Box {
  float xmin, ymin, xmax, ymax;
  std::vector<float> keypoints;  // x, y per keypoint
};

struct Score {
  int class_id = -1;
  float value = -FLT_MAX;
};

bool IsXFirst(const Options& options) {
  if (options.box_format() == Options::UNSPECIFIED) return options.reverse_output_order();
  return options.box_format() == Options::XYWH;
}

absl::Status CheckOptions(const Options& options) {
  RET_CHECK_GT(options.num_classes(), 0);
  RET_CHECK_GT(options.num_boxes(), 0);
  RET_CHECK_EQ(options.num_values_per_keypoint(), 2) << "Keypoints have an x and a y.";
  RET_CHECK(options.box_format() != Options::XYXY) << "The XYXY box format is not supported.";
  RET_CHECK_EQ(options.max_classes_per_detection(), 1)
      << "Only one class per detection is supported.";
  RET_CHECK(!options.has_tensor_mapping() && !options.has_box_boundaries_indices())
      << "Only raw box and score tensors are supported.";
  RET_CHECK(options.box_coord_offset() >= 0 && options.keypoint_coord_offset() >= 0 &&
            options.num_keypoints() >= 0);
  // Every value a box reads lies within its num_coords.
  RET_CHECK_LE(options.box_coord_offset() + 4, options.num_coords());
  RET_CHECK_LE(options.keypoint_coord_offset() + 2 * options.num_keypoints(), options.num_coords());
  RET_CHECK(options.x_scale() != 0 && options.y_scale() != 0 && options.w_scale() != 0 &&
            options.h_scale() != 0)
      << "The box scales must be set.";
  RET_CHECK(options.allow_classes_size() == 0 || options.ignore_classes_size() == 0)
      << "allow_classes and ignore_classes exclude each other.";
  return absl::OkStatus();
}

Box DecodeBox(const float* raw, const Anchor& anchor, const Options& options) {
  const bool x_first = IsXFirst(options);
  const float* b = raw + options.box_coord_offset();
  const float raw_x = x_first ? b[0] : b[1], raw_y = x_first ? b[1] : b[0];
  const float raw_w = x_first ? b[2] : b[3], raw_h = x_first ? b[3] : b[2];
  const float x_center = raw_x / options.x_scale() * anchor.w() + anchor.x_center();
  const float y_center = raw_y / options.y_scale() * anchor.h() + anchor.y_center();
  float h = raw_h / options.h_scale();
  float w = raw_w / options.w_scale();
  if (options.apply_exponential_on_box_size()) {
    h = std::exp(h);
    w = std::exp(w);
  }
  h *= anchor.h();
  w *= anchor.w();
  Box box{x_center - w / 2, y_center - h / 2, x_center + w / 2, y_center + h / 2, {}};
  for (int k = 0; k < options.num_keypoints(); ++k) {
    const float* p = raw + options.keypoint_coord_offset() + 2 * k;
    const float raw_kx = x_first ? p[0] : p[1], raw_ky = x_first ? p[1] : p[0];
    box.keypoints.push_back(raw_kx / options.x_scale() * anchor.w() + anchor.x_center());
    box.keypoints.push_back(raw_ky / options.y_scale() * anchor.h() + anchor.y_center());
  }
  return box;
}

// The best allowed class of one box.
Score BestScore(const float* raw, const Options& options, const absl::flat_hash_set<int>& allowed,
                const absl::flat_hash_set<int>& ignored) {
  Score best;
  for (int c = 0; c < options.num_classes(); ++c) {
    if ((!allowed.empty() && !allowed.contains(c)) || ignored.contains(c)) continue;
    float score = raw[c];
    if (options.sigmoid_score()) {
      if (options.has_score_clipping_thresh()) {
        score =
            std::clamp(score, -options.score_clipping_thresh(), options.score_clipping_thresh());
      }
      score = 1.0f / (1.0f + std::exp(-score));
    }
    if (best.class_id == -1 || score > best.value) best = {c, score};
  }
  return best;
}

Detection MakeDetection(const Box& box, const Score& score, bool flip_vertically) {
  Detection detection;
  detection.add_score(score.value);
  detection.add_label_id(score.class_id);
  LocationData* location = detection.mutable_location_data();
  location->set_format(LocationData::RELATIVE_BOUNDING_BOX);
  LocationData::RelativeBoundingBox* relative = location->mutable_relative_bounding_box();
  relative->set_xmin(box.xmin);
  relative->set_ymin(flip_vertically ? 1.0f - box.ymax : box.ymin);
  relative->set_width(box.xmax - box.xmin);
  relative->set_height(box.ymax - box.ymin);
  for (size_t k = 0; k + 1 < box.keypoints.size(); k += 2) {
    LocationData::RelativeKeypoint* keypoint = location->add_relative_keypoints();
    keypoint->set_x(box.keypoints[k]);
    keypoint->set_y(flip_vertically ? 1.0f - box.keypoints[k + 1] : box.keypoints[k + 1]);
  }
  return detection;
}

}  // namespace

class TensorsToDetectionsCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag(kTensorsTag)) << "The TENSORS input is required.";
    RET_CHECK(cc->InputSidePackets().HasTag(kAnchorsTag))
        << "The ANCHORS input side packet is required.";
    RET_CHECK(cc->Outputs().HasTag(kDetectionsTag)) << "The DETECTIONS output is required.";
    MP_RETURN_IF_ERROR(CheckOptions(cc->Options<Options>()));
    cc->Inputs().Tag(kTensorsTag).Set<std::vector<Tensor>>();
    cc->InputSidePackets().Tag(kAnchorsTag).Set<std::vector<Anchor>>();
    cc->Outputs().Tag(kDetectionsTag).Set<std::vector<Detection>>();
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const Options& options = cc->Options<Options>();
    allowed_.insert(options.allow_classes().begin(), options.allow_classes().end());
    ignored_.insert(options.ignore_classes().begin(), options.ignore_classes().end());
    const auto& anchors = cc->InputSidePackets().Tag(kAnchorsTag).Get<std::vector<Anchor>>();
    RET_CHECK_EQ(anchors.size(), options.num_boxes()) << "One anchor per box is required.";
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& input = cc->Inputs().Tag(kTensorsTag);
    if (input.IsEmpty()) return absl::OkStatus();
    const auto& tensors = input.Get<std::vector<Tensor>>();
    const Options& options = cc->Options<Options>();
    RET_CHECK_EQ(tensors.size(), 2u) << "Expected a box tensor and a score tensor.";
    for (const Tensor& tensor : tensors) {
      RET_CHECK(tensor.element_type() == Tensor::ElementType::kFloat32);
    }
    RET_CHECK_EQ(tensors[0].shape().num_elements(), options.num_boxes() * options.num_coords())
        << "The box tensor does not hold num_boxes x num_coords values.";
    RET_CHECK_EQ(tensors[1].shape().num_elements(), options.num_boxes() * options.num_classes())
        << "The score tensor does not hold num_boxes x num_classes values.";
    const auto& anchors = cc->InputSidePackets().Tag(kAnchorsTag).Get<std::vector<Anchor>>();
    cc->Outputs()
        .Tag(kDetectionsTag)
        .AddPacket(MakePacket<std::vector<Detection>>(
                       Decode(tensors[0].GetCpuReadView().buffer<float>(),
                              tensors[1].GetCpuReadView().buffer<float>(), anchors, options))
                       .At(cc->InputTimestamp()));
    return absl::OkStatus();
  }

 private:
  std::vector<Detection> Decode(const float* boxes, const float* scores,
                                const std::vector<Anchor>& anchors, const Options& options) const {
    std::vector<Detection> detections;
    for (int i = 0; i < options.num_boxes(); ++i) {
      if (options.max_results() > 0 && detections.size() == options.max_results()) break;
      const Score score =
          BestScore(scores + i * options.num_classes(), options, allowed_, ignored_);
      if (options.has_min_score_thresh() && score.value < options.min_score_thresh()) continue;
      const Box box = DecodeBox(boxes + i * options.num_coords(), anchors[i], options);
      const float width = box.xmax - box.xmin, height = box.ymax - box.ymin;
      // Also drops NaN sizes, for which both comparisons are false.
      if (!(width >= 0 && height >= 0)) continue;
      detections.push_back(MakeDetection(box, score, options.flip_vertically()));
    }
    return detections;
  }

  absl::flat_hash_set<int> allowed_;
  absl::flat_hash_set<int> ignored_;
};
REGISTER_CALCULATOR(TensorsToDetectionsCalculator);

}  // namespace mediapipe
