// DetectionProjectionCalculator: moves detections from one normalised coordinate space into
// another, typically from a model's input tensor back into the image it was cut from.
//
// Inputs:
//   DETECTIONS (std::vector<Detection>): RELATIVE_BOUNDING_BOX detections.
//   PROJECTION_MATRIX (std::array<float, 16>): a row-major 4x4 matrix; a point (x, y) maps to
//     (m[0] x + m[1] y + m[3], m[4] x + m[5] y + m[7]). ImageToTensorCalculator's MATRIX output
//     is such a matrix (tensor to image), and it already accounts for letterboxing.
// Output:
//   DETECTIONS (std::vector<Detection>): at the input timestamp; keypoints are mapped, and the
//   box becomes the axis-aligned bounding box of its four mapped corners (so a rotation grows
//   it). Every other field is kept.
//
// Example:
//   node {
//     calculator: "DetectionProjectionCalculator"
//     input_stream: "DETECTIONS:filtered_detections"
//     input_stream: "PROJECTION_MATRIX:transform_matrix"
//     output_stream: "DETECTIONS:detections"
//   }

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/location_data.pb.h"

namespace mediapipe {
namespace {

constexpr char kDetectionsTag[] = "DETECTIONS";
constexpr char kProjectionMatrixTag[] = "PROJECTION_MATRIX";

using Matrix = std::array<float, 16>;

struct Point {
  float x, y;
};

Point Project(const Matrix& m, Point p) {
  return {m[0] * p.x + m[1] * p.y + m[3], m[4] * p.x + m[5] * p.y + m[7]};
}

void ProjectBox(const Matrix& m, LocationData::RelativeBoundingBox* box) {
  const float xmax = box->xmin() + box->width(), ymax = box->ymin() + box->height();
  const std::array<Point, 4> corners = {Project(m, {box->xmin(), box->ymin()}),
                                        Project(m, {xmax, box->ymin()}), Project(m, {xmax, ymax}),
                                        Project(m, {box->xmin(), ymax})};
  float left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
  for (const Point& c : corners) {
    left = std::min(left, c.x);
    right = std::max(right, c.x);
    top = std::min(top, c.y);
    bottom = std::max(bottom, c.y);
  }
  box->set_xmin(left);
  box->set_ymin(top);
  box->set_width(right - left);
  box->set_height(bottom - top);
}

absl::Status ProjectDetection(const Matrix& m, Detection* detection) {
  LocationData* location = detection->mutable_location_data();
  RET_CHECK(location->format() == LocationData::RELATIVE_BOUNDING_BOX)
      << "Only RELATIVE_BOUNDING_BOX detections can be projected.";
  for (auto& keypoint : *location->mutable_relative_keypoints()) {
    const Point p = Project(m, {keypoint.x(), keypoint.y()});
    keypoint.set_x(p.x);
    keypoint.set_y(p.y);
  }
  ProjectBox(m, location->mutable_relative_bounding_box());
  return absl::OkStatus();
}

}  // namespace

class DetectionProjectionCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag(kDetectionsTag) && cc->Inputs().HasTag(kProjectionMatrixTag))
        << "The DETECTIONS and PROJECTION_MATRIX inputs are required.";
    RET_CHECK(cc->Outputs().HasTag(kDetectionsTag)) << "The DETECTIONS output is required.";
    cc->Inputs().Tag(kDetectionsTag).Set<std::vector<Detection>>();
    cc->Inputs().Tag(kProjectionMatrixTag).Set<Matrix>();
    cc->Outputs().Tag(kDetectionsTag).Set<std::vector<Detection>>();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& detections_input = cc->Inputs().Tag(kDetectionsTag);
    const auto& matrix_input = cc->Inputs().Tag(kProjectionMatrixTag);
    // Both are needed: detections without their matrix cannot be placed.
    if (detections_input.IsEmpty() || matrix_input.IsEmpty()) return absl::OkStatus();
    const Matrix& matrix = matrix_input.Get<Matrix>();
    auto output =
        std::make_unique<std::vector<Detection>>(detections_input.Get<std::vector<Detection>>());
    for (Detection& detection : *output) {
      MP_RETURN_IF_ERROR(ProjectDetection(matrix, &detection));
    }
    cc->Outputs().Tag(kDetectionsTag).Add(output.release(), cc->InputTimestamp());
    return absl::OkStatus();
  }
};

REGISTER_CALCULATOR(DetectionProjectionCalculator);

}  // namespace mediapipe
