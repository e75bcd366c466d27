/*
 * Implements TestEffectControl, a process-wide, mutex-guarded object through which tests steer the
 * effect node, and supplies the test main graph as text along with a writer that stores it in a
 * resource directory. It also registers the two test calculators with MediaPipe. The geometry node
 * emits an empty face-geometry vector at each frame's timestamp. The effect node records each
 * VK_EFFECT blob, waits while held, and fails the frame whose timestamp was set with FailAt.
 * Otherwise it inverts the frame's colour channels and emits the result at the input timestamp.
 * Tests call Hold or FailAt before submitting frames, then read blobs().
 */
#include "session/testing/test_graph_calculators.h"

#include <fstream>
#include <vector>

#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/parse_text_proto.h"
#include "mediapipe/gpu/gl_calculator_helper.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"

namespace nuvela {
namespace testing {

TestEffectControl& TestEffectControl::Get() {
  // Allocated once and never deleted, so graph threads still running at process exit never touch a
  // destroyed mutex.
  static TestEffectControl* const control = new TestEffectControl;
  return *control;
}

void TestEffectControl::Hold() {
  absl::MutexLock lock(&mu_);
  held_ = true;
}

void TestEffectControl::Release() {
  absl::MutexLock lock(&mu_);
  // Clearing the flag under mu_ lets absl::Mutex re-evaluate the Await condition in WaitWhileHeld
  // on unlock, which wakes every waiting node.
  held_ = false;
}

void TestEffectControl::FailAt(int64_t timestamp_us) {
  absl::MutexLock lock(&mu_);
  // Replaces any earlier timestamp, so only one frame timestamp can be set to fail at a time.
  fail_at_ = timestamp_us;
}

void TestEffectControl::ClearFailure() {
  absl::MutexLock lock(&mu_);
  fail_at_.reset();
}

bool TestEffectControl::ShouldFail(int64_t timestamp_us) const {
  absl::MutexLock lock(&mu_);
  // An empty optional never equals a timestamp, so after ClearFailure no frame fails.
  return fail_at_ == timestamp_us;
}

std::vector<std::pair<int64_t, std::string>> TestEffectControl::blobs() const {
  absl::MutexLock lock(&mu_);
  // Returns a copy, so the caller can inspect it while the node keeps appending.
  return blobs_;
}

void TestEffectControl::ClearBlobs() {
  absl::MutexLock lock(&mu_);
  blobs_.clear();
}

void TestEffectControl::RecordBlob(int64_t timestamp, std::string blob) {
  absl::MutexLock lock(&mu_);
  blobs_.emplace_back(timestamp, std::move(blob));
}

void TestEffectControl::WaitWhileHeld() {
  absl::MutexLock lock(&mu_);
  // Await releases mu_ while blocked and re-checks held_ whenever mu_ is released.
  mu_.Await(absl::Condition(
      +[](bool* held) { return !*held; }, &held_));
}

std::string TestMainGraphText() {
  return R"pb(
    input_stream: "input_video"
    input_stream: "veffect_param"
    output_stream: "output_video"
    output_stream: "multi_face_geometry"
    input_side_packet: "use_face_detection_input_source"
    node {
      calculator: "NuvelaTestFaceGeometryCalculator"
      input_stream: "IMAGE:input_video"
      input_side_packet: "USE_DETECTION:use_face_detection_input_source"
      output_stream: "MULTI_FACE_GEOMETRY:multi_face_geometry"
    }
    node {
      calculator: "NuvelaTestEffectCalculator"
      input_stream: "IMAGE_GPU:input_video"
      input_stream: "MULTI_FACE_GEOMETRY:multi_face_geometry"
      input_stream: "VK_EFFECT:veffect_param"
      output_stream: "IMAGE_GPU:output_video"
    }
  )pb";
}

void WriteGraphResource(const std::string& dir, const std::string& graph_text) {
  // Aborts the process on malformed graph text; the temporary stream is flushed and closed at the
  // end of the statement.
  const auto config = mediapipe::ParseTextProtoOrDie<mediapipe::CalculatorGraphConfig>(graph_text);
  std::ofstream(dir + "/face_effect_gpu.binarypb", std::ios::binary)
      << config.SerializeAsString();
}

}  // namespace testing
}  // namespace nuvela

namespace mediapipe {

using FaceGeometries = std::vector<face_geometry::FaceGeometry>;

class NuvelaTestFaceGeometryCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("IMAGE").Set<GpuBuffer>();
    cc->InputSidePackets().Tag("USE_DETECTION").Set<bool>();
    cc->Outputs().Tag("MULTI_FACE_GEOMETRY").Set<FaceGeometries>();
    // Output timestamps equal input timestamps, so downstream nodes can settle each timestamp
    // without waiting.
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    // A true side packet fails Open, and with it the start of the whole graph run.
    RET_CHECK(!cc->InputSidePackets().Tag("USE_DETECTION").Get<bool>())
        << "The stand-in geometry node follows landmarks only.";
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // Emitting one packet per frame gives the effect node's MULTI_FACE_GEOMETRY input a packet at
    // every frame timestamp.
    cc->Outputs()
        .Tag("MULTI_FACE_GEOMETRY")
        .AddPacket(MakePacket<FaceGeometries>().At(cc->InputTimestamp()));
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(NuvelaTestFaceGeometryCalculator);

class NuvelaTestEffectCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("IMAGE_GPU").Set<GpuBuffer>();
    cc->Inputs().Tag("MULTI_FACE_GEOMETRY").Set<FaceGeometries>();
    cc->Inputs().Tag("VK_EFFECT").Set<std::string>();
    cc->Outputs().Tag("IMAGE_GPU").Set<GpuBuffer>();
    return GlCalculatorHelper::UpdateContract(cc);
  }
  absl::Status Open(CalculatorContext* cc) override { return helper_.Open(cc); }
  absl::Status Process(CalculatorContext* cc) override {
    auto& control = nuvela::testing::TestEffectControl::Get();
    const auto& blob = cc->Inputs().Tag("VK_EFFECT");
    // The blob is recorded before the image check, so parameters arriving at a timestamp without a
    // frame are still recorded.
    if (!blob.IsEmpty()) control.RecordBlob(cc->InputTimestamp().Value(), blob.Get<std::string>());
    const auto& image = cc->Inputs().Tag("IMAGE_GPU");
    if (image.IsEmpty()) return absl::OkStatus();
    // Blocking here stalls this node's processing, so later frames queue upstream until Release.
    control.WaitWhileHeld();
    if (control.ShouldFail(cc->InputTimestamp().Value())) {
      // The returned error ends the graph run with kTestEffectFailure as its text.
      return absl::InternalError(nuvela::testing::kTestEffectFailure);
    }
    MP_ASSIGN_OR_RETURN(PixelBuffer pixels, PixelBufferFromGpuBuffer(image.Get<GpuBuffer>()));
    for (int y = 0; y < pixels.height(); ++y) {
      uint8_t* row = pixels.data() + y * pixels.bytes_per_row();
      for (int x = 0; x < pixels.width(); ++x) {
        // Channels 0 to 2 are inverted and byte 3 (alpha) is left alone; for example BGRA (10, 20,
        // 30, 255) becomes (245, 235, 225, 255).
        for (int c = 0; c < 3; ++c) row[4 * x + c] = 255 - row[4 * x + c];
      }
    }
    MP_ASSIGN_OR_RETURN(GpuBuffer output, GpuBufferFromPixelBuffer(helper_.GetGlContext(), pixels));
    cc->Outputs()
        .Tag("IMAGE_GPU")
        .AddPacket(MakePacket<GpuBuffer>(std::move(output)).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }

 private:
  GlCalculatorHelper helper_;
};
REGISTER_CALCULATOR(NuvelaTestEffectCalculator);

}  // namespace mediapipe
