// File: tools/landmark_tracker.h
//
// The face tracking of the library's graph, for the tools: frames go through the same
// tracking subgraph as the session's (SingleFaceGeometryFromLandmarksGpu, with the main
// graph's camera environment), and the smoothed 478 landmarks and the face geometry of each
// frame come back.
//
//   absl::StatusOr<std::unique_ptr<LandmarkTracker>> tracker = LandmarkTracker::Create();
//   absl::StatusOr<TrackedFace> face = (*tracker)->Track(bgra_frame);  // one frame, in order
//   (*tracker)->Reset();  // the next frame is a new face, tracked from nothing
#ifndef TOOLS_LANDMARK_TRACKER_H_
#define TOOLS_LANDMARK_TRACKER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/landmark.pb.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_resources.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"

namespace nuvela::tools {

// What tracking found in one frame; landmarks and geometry are empty when there was no face.
struct TrackedFace {
  std::optional<mediapipe::NormalizedLandmarkList> landmarks;  // smoothed, normalised
  std::optional<mediapipe::face_geometry::FaceGeometry> geometry;
  // Every face of the frame, in the tracker's order; the first is the one above.
  std::vector<mediapipe::NormalizedLandmarkList> all_landmarks;
  std::vector<mediapipe::face_geometry::FaceGeometry> all_geometries;
  bool detector_ran = false;  // the face detector looked at this frame (too few faces tracked)
};

// How many faces to track and which detector finds them: by default one face, with the
// short-range detector (the camera's case); photos of groups want more, with the full-range one.
struct TrackerOptions {
  int max_faces = 1;
  bool full_range_detection = false;
};

class LandmarkTracker {
 public:
  // Starts the tracking graph with a GL context of its own.
  static absl::StatusOr<std::unique_ptr<LandmarkTracker>> Create(TrackerOptions options = {});
  ~LandmarkTracker();

  // Tracks `frame` (32-bit BGRA or RGBA), the next frame of the current video.
  absl::StatusOr<TrackedFace> Track(const mediapipe::PixelBuffer& frame);
  // The same for a frame already on the GPU, in the context of gpu().
  absl::StatusOr<TrackedFace> Track(mediapipe::GpuBuffer frame);

  mediapipe::GpuResources& gpu() { return *gpu_; }

  // Forgets the tracked face and the smoothing history: a new graph run.
  absl::Status Reset();

 private:
  LandmarkTracker(std::shared_ptr<mediapipe::GpuResources> gpu, TrackerOptions options)
      : gpu_(std::move(gpu)), options_(options) {}
  absl::Status StartRun();
  absl::Status StopRun();

  std::shared_ptr<mediapipe::GpuResources> gpu_;
  const TrackerOptions options_;
  std::unique_ptr<mediapipe::CalculatorGraph> graph_;
  // What the observers saw of the frame in flight; the graph is idle between frames.
  absl::Mutex mutex_;
  TrackedFace current_ ABSL_GUARDED_BY(mutex_);
  int64_t next_timestamp_ = 0;
};

}  // namespace nuvela::tools

#endif  // TOOLS_LANDMARK_TRACKER_H_
