#ifndef MEDIAPIPE_CALCULATORS_UTIL_TESTING_DETECTION_BUILDER_H_
#define MEDIAPIPE_CALCULATORS_UTIL_TESTING_DETECTION_BUILDER_H_

#include <utility>
#include <vector>

#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/location_data.pb.h"

namespace mediapipe::testing {

// A relative bounding box: corner and size in normalised image coordinates.
struct Box {
  float xmin, ymin, width, height;
};

// A detection with one label and score, a relative box and relative keypoints (x, y).
inline Detection MakeRelativeDetection(float score, int label, Box box,
                                       const std::vector<std::pair<float, float>>& keypoints) {
  Detection detection;
  detection.add_score(score);
  detection.add_label_id(label);
  LocationData* location = detection.mutable_location_data();
  location->set_format(LocationData::RELATIVE_BOUNDING_BOX);
  auto* relative = location->mutable_relative_bounding_box();
  relative->set_xmin(box.xmin);
  relative->set_ymin(box.ymin);
  relative->set_width(box.width);
  relative->set_height(box.height);
  for (const auto& [x, y] : keypoints) {
    auto* keypoint = location->add_relative_keypoints();
    keypoint->set_x(x);
    keypoint->set_y(y);
  }
  return detection;
}

}  // namespace mediapipe::testing

#endif  // MEDIAPIPE_CALCULATORS_UTIL_TESTING_DETECTION_BUILDER_H_
