// File: mediapipe/modules/face_detection/testing/photo_frames.h
//
// Photos as camera frames for the face module tests: a PNG file uploaded into a BGRA GpuBuffer
// (the session's frame format), and a graph runner that shares its GL context with the frames.

#ifndef MEDIAPIPE_MODULES_FACE_DETECTION_TESTING_PHOTO_FRAMES_H_
#define MEDIAPIPE_MODULES_FACE_DETECTION_TESTING_PHOTO_FRAMES_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_resources.h"
#include "mediapipe/util/tflite/test_images.h"

namespace mediapipe::testing {

// The sample portrait in the build's resource directory (512 x 512).
std::string SamplePortraitPath();

// Uploads an RGB image into a new BGRA GpuBuffer of `gpu`'s context.
absl::StatusOr<GpuBuffer> UploadRgbImage(GpuResources& gpu, const tflite::RgbImage& image);

// Where a copy of a square photo goes in a group picture: its top-left corner and side, in
// pixels of the picture.
struct Placement {
  int x = 0, y = 0, side = 0;
};

// A `width` x `height` picture of one grey level with `photo` (square) scaled into each of
// `placements` (area-averaged): a group of faces of several sizes.
tflite::RgbImage GroupPicture(const tflite::RgbImage& photo, int width, int height,
                              const std::vector<Placement>& placements);

// A frame of one grey level.
absl::StatusOr<GpuBuffer> UniformFrame(GpuResources& gpu, int width, int height, uint8_t grey);

// Creates `config_text` as a TestGraph observing `outputs`, with `gpu` as its GPU service and
// the build's resource directory as the library's.
absl::StatusOr<std::unique_ptr<TestGraph>> CreateGpuGraph(const std::string& config_text,
                                                          const std::vector<std::string>& outputs,
                                                          const std::shared_ptr<GpuResources>& gpu);

}  // namespace mediapipe::testing

#endif  // MEDIAPIPE_MODULES_FACE_DETECTION_TESTING_PHOTO_FRAMES_H_
