// File: session/testing/test_graph_calculators.h
//
// Stand-ins for the main graph's nodes, for the session's tests, and the main graph built from
// them with the names the session relies on ("input_video", "veffect_param", "output_video",
// "multi_face_geometry", side packet "use_face_detection_input_source"):
//
//  - NuvelaTestFaceGeometryCalculator: IMAGE (GpuBuffer) in, MULTI_FACE_GEOMETRY (an empty
//    std::vector<FaceGeometry>) out at every frame's timestamp; side packet USE_DETECTION
//    (bool) is required and must be false, or Open fails.
//  - NuvelaTestEffectCalculator: IMAGE_GPU (GpuBuffer), MULTI_FACE_GEOMETRY and VK_EFFECT
//    (std::string) in; IMAGE_GPU out: the frame with red, green and blue inverted (alpha kept),
//    one per input frame. Records every VK_EFFECT packet, can hold frames and fail one
//    (TestEffectControl).
#ifndef SESSION_TESTING_TEST_GRAPH_CALCULATORS_H_
#define SESSION_TESTING_TEST_GRAPH_CALCULATORS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace nuvela {
namespace testing {

// Process-wide control of NuvelaTestEffectCalculator.
class TestEffectControl {
 public:
  static TestEffectControl& Get();

  // While held, the node waits before producing each frame.
  void Hold() ABSL_LOCKS_EXCLUDED(mu_);
  void Release() ABSL_LOCKS_EXCLUDED(mu_);

  // The node fails (kTestEffectFailure) the frame at `timestamp_us`, in any run, until cleared.
  void FailAt(int64_t timestamp_us) ABSL_LOCKS_EXCLUDED(mu_);
  void ClearFailure() ABSL_LOCKS_EXCLUDED(mu_);

  // (timestamp in microseconds, blob) of every VK_EFFECT packet the node received, in order.
  std::vector<std::pair<int64_t, std::string>> blobs() const ABSL_LOCKS_EXCLUDED(mu_);
  void ClearBlobs() ABSL_LOCKS_EXCLUDED(mu_);

  // Called by the node.
  void RecordBlob(int64_t timestamp, std::string blob) ABSL_LOCKS_EXCLUDED(mu_);
  void WaitWhileHeld() ABSL_LOCKS_EXCLUDED(mu_);
  bool ShouldFail(int64_t timestamp_us) const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  mutable absl::Mutex mu_;
  bool held_ ABSL_GUARDED_BY(mu_) = false;
  std::optional<int64_t> fail_at_ ABSL_GUARDED_BY(mu_);
  std::vector<std::pair<int64_t, std::string>> blobs_ ABSL_GUARDED_BY(mu_);
};

// The error text of the stand-in effect node's failure.
inline constexpr char kTestEffectFailure[] = "The stand-in effect node failed the frame.";

// The main graph of the tests, as text.
std::string TestMainGraphText();

// Writes `graph_text` as "<dir>/face_effect_gpu.binarypb".
void WriteGraphResource(const std::string& dir, const std::string& graph_text);

}  // namespace testing
}  // namespace nuvela

#endif  // SESSION_TESTING_TEST_GRAPH_CALCULATORS_H_
