// FaceGeometryEffectRendererCalculator: the node that beautifies each camera frame.
//
// Inputs at one timestamp: the frame ("IMAGE_GPU"), the tracked faces ("MULTI_FACE_GEOMETRY",
// may be absent) and the 15-byte parameter blob ("VK_EFFECT", may be absent); side packet
// "ENVIRONMENT". Output: the processed frame ("IMAGE_GPU") at the input's timestamp.
//
//   node {
//     calculator: "FaceGeometryEffectRendererCalculator"
//     input_side_packet: "ENVIRONMENT:environment"
//     input_stream: "IMAGE_GPU:input_video"
//     input_stream: "VK_EFFECT:veffect_param"
//     input_stream: "MULTI_FACE_GEOMETRY:multi_face_geometry"
//     output_stream: "IMAGE_GPU:output_video"
//     options: {
//       [mediapipe.FaceGeometryEffectRendererCalculatorOptions.ext] {
//         effect_texture_path: "lip_texture.png"
//       }
//     }
//   }
//
// Every frame goes through the beauty renderer (which copies the frame when every effect is
// off), then through the V-line renderer when the V-line effect is on. Each step reports its
// QoS events (family 30700 to 30704) and the node's milestones (cmd 0, negative sub_cmd);
// the teardown reports how many of the first thirty frames were left undone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/framework/port/ret_check.h"
#include "mediapipe/framework/port/status_builder.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/gpu/gl_calculator_helper.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/modules/face_geometry/effect_params.h"
#include "mediapipe/modules/face_geometry/effect_renderer_calculator.pb.h"
#include "mediapipe/modules/face_geometry/libs/effect_renderer.h"
#include "mediapipe/modules/face_geometry/libs/validation_utils.h"
#include "mediapipe/modules/face_geometry/protos/environment.pb.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"
#include "mediapipe/modules/face_geometry/protos/mesh_3d.pb.h"
#include "mediapipe/util/qos_hook.h"
#include "mediapipe/util/resource_util.h"
#include "png/decode_png.h"

namespace mediapipe {
namespace {

constexpr char kEnvironmentTag[] = "ENVIRONMENT";
constexpr char kImageGpuTag[] = "IMAGE_GPU";
constexpr char kVkEffectTag[] = "VK_EFFECT";
constexpr char kMultiFaceGeometryTag[] = "MULTI_FACE_GEOMETRY";

// Frames counted down after Open before the node reports that it runs steadily.
constexpr int kFrameCountdown = 30;
// While the countdown is at this value or above (fewer than five finished frames), every
// malformed blob is reported, not only the first of the process.
constexpr int kParseReportCountdown = 26;

using face_geometry::EffectRenderer;
using face_geometry::Environment;
using face_geometry::FaceGeometry;
using face_geometry::Mesh3d;
using face_geometry::VKEffect;
using face_geometry::VKEffectDecodeResult;

// Microseconds since the Unix epoch: the time base of every QoS event.
int64_t Now() { return absl::ToUnixMicros(absl::Now()); }

// An event that lasted from `start` until now.
void Report(int32_t cmd, int32_t sub_cmd, std::string msg, int64_t start) {
  ReportQos(cmd, sub_cmd, std::move(msg), start, Now());
}

// A milestone: a point event with cmd 0.
void Trace(int32_t sub_cmd, std::string msg) { ReportQosPoint(0, sub_cmd, std::move(msg)); }

// A milestone reported only by the first node instance of the process that reaches it.
void ReportOnce(std::atomic<bool>& reported, int32_t sub_cmd, const char* msg) {
  if (!reported.exchange(true)) Trace(sub_cmd, msg);
}

// Process-wide: milestones reported only the first time any node instance reaches them.
std::atomic<bool> process_traced{false};
std::atomic<bool> frame_body_traced{false};
std::atomic<bool> render_traced{false};
std::atomic<bool> vline_traced{false};
std::atomic<bool> vline_render_traced{false};
std::atomic<bool> first_frame_traced{false};
std::atomic<bool> thirty_frames_traced{false};
std::atomic<bool> parse_error_reported{false};

absl::StatusOr<std::string> ReadContentBlobFromFile(const std::string& unresolved_path) {
  ASSIGN_OR_RETURN(std::string resolved_path, PathToResourceAsFile(unresolved_path),
                   _ << "Failed to resolve path! Path = " << unresolved_path);
  std::string content_blob;
  MP_RETURN_IF_ERROR(GetResourceContents(resolved_path, &content_blob,
                                         /*read_as_binary=*/true, /*report=*/true))
      << "Failed to read content blob! Resolved path = " << resolved_path;
  return content_blob;
}

absl::StatusOr<Mesh3d> ReadMesh3dFromFile(const std::string& path) {
  const int64_t start = Now();
  absl::StatusOr<std::string> mesh_3d_blob = ReadContentBlobFromFile(path);
  if (!mesh_3d_blob.ok()) {
    Report(30704, 200, path, start);
    return StatusBuilder(mesh_3d_blob.status(), MEDIAPIPE_LOC)
           << "Failed to read mesh 3D blob from file!";
  }
  Mesh3d mesh_3d;
  if (!mesh_3d.ParseFromString(*mesh_3d_blob)) {
    Report(30704, 203, path, start);
    return RetCheckFailSlowPath(MEDIAPIPE_LOC, "mesh_3d.ParseFromString(mesh_3d_blob)")
           << "Failed to parse a mesh 3D proto from a binary blob!";
  }
  return mesh_3d;
}

// Decodes a PNG file into an SRGBA frame. A file the decoder refuses, or an image without
// pixels, is an error: the texture's size is never taken from a failed decode.
absl::StatusOr<ImageFrame> DecodeTexture(const std::string& blob, const std::string& path) {
  std::vector<unsigned char> rgba;
  uint64_t width = 0, height = 0;
  const int result =
      nuvela::decodePNG(rgba, width, height, reinterpret_cast<const unsigned char*>(blob.data()),
                        blob.size(), /*convert_to_rgba32=*/true);
  if (result != nuvela::kPngOk) {
    return absl::InvalidArgumentError(
        absl::StrCat("The effect texture is not a PNG image the decoder accepts (error ", result,
                     "). Path = ", path));
  }
  if (width == 0 || height == 0 || rgba.size() != width * height * 4) {
    return absl::InvalidArgumentError(absl::StrCat("The effect texture is empty. Path = ", path));
  }
  auto* pixels = new uint8_t[rgba.size()];
  std::copy(rgba.begin(), rgba.end(), pixels);
  return ImageFrame(ImageFormat::SRGBA, static_cast<int>(width), static_cast<int>(height),
                    static_cast<int>(width * 4), pixels, [](uint8_t* data) { delete[] data; });
}

absl::StatusOr<ImageFrame> ReadTextureFromFile(const std::string& path) {
  const int64_t start = Now();
  absl::StatusOr<std::string> texture_blob = ReadContentBlobFromFile(path);
  if (!texture_blob.ok()) {
    Report(30704, 201, path, start);
    return StatusBuilder(texture_blob.status(), MEDIAPIPE_LOC)
           << "Failed to read texture blob from file!";
  }
  return DecodeTexture(*texture_blob, path);
}

// The frame's blob, if it carries one.
std::optional<absl::string_view> BlobOf(const CalculatorContext& cc) {
  const auto& input = cc.Inputs().Tag(kVkEffectTag);
  if (input.IsEmpty()) return std::nullopt;
  return absl::string_view(input.Get<std::string>());
}

}  // namespace

class EffectRendererCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    Trace(-10001, "EffectRendererCalculator::GetContract");
    const int64_t start = Now();
    if (absl::Status status = GlCalculatorHelper::UpdateContract(cc); !status.ok()) {
      Report(30700, 10, "", start);
      return StatusBuilder(status, MEDIAPIPE_LOC)
             << "Failed to update contract for the GPU helper!";
    }
    cc->InputSidePackets().Tag(kEnvironmentTag).Set<Environment>();
    cc->Inputs().Tag(kImageGpuTag).Set<GpuBuffer>();
    cc->Inputs().Tag(kVkEffectTag).Set<std::string>();
    cc->Inputs().Tag(kMultiFaceGeometryTag).Set<std::vector<FaceGeometry>>();
    cc->Outputs().Tag(kImageGpuTag).Set<GpuBuffer>();
    if (absl::Status status = GlCalculatorHelper::UpdateContract(cc); !status.ok()) {
      Report(30700, 11, "", start);
      return StatusBuilder(status, MEDIAPIPE_LOC)
             << "Failed to update contract for the GPU helper after processed!";
    }
    Report(30700, 0, "", start);
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    Trace(-10002, "EffectRendererCalculator::Open");
    frame_countdown_ = kFrameCountdown;
    open_time_us_ = Now();
    cc->SetOffset(TimestampDiff(0));
    if (absl::Status status = gpu_helper_.Open(cc); !status.ok()) {
      Report(30701, 100, "", open_time_us_);
      return StatusBuilder(status, MEDIAPIPE_LOC) << "Failed to open the GPU helper!";
    }
    return gpu_helper_.RunInGlContext([this, cc]() { return OpenInGlContext(*cc); });
  }

  absl::Status Process(CalculatorContext* cc) override {
    ReportOnce(process_traced, -10010, "EffectRendererCalculator::Process");
    if (cc->Inputs().Tag(kImageGpuTag).IsEmpty()) return absl::OkStatus();
    return gpu_helper_.RunInGlContext([this, cc]() { return ProcessInGlContext(cc); });
  }

  // Close is the base class's: the renderers live until the node is destroyed.
  ~EffectRendererCalculator() override {
    gpu_helper_.RunInGlContext([this]() { CloseInGlContext(); });
  }

 private:
  absl::Status OpenInGlContext(const CalculatorContext& cc);
  absl::StatusOr<std::optional<Mesh3d>> ReadEffectMesh(
      const FaceGeometryEffectRendererCalculatorOptions& options, int64_t start);
  absl::Status ProcessInGlContext(CalculatorContext* cc);
  std::shared_ptr<VKEffect> DecodeEffect(const CalculatorContext& cc);
  absl::StatusOr<std::unique_ptr<GpuBuffer>> RenderVline(const std::vector<FaceGeometry>& faces,
                                                         const GpuBuffer& beauty_frame,
                                                         int64_t start);
  absl::StatusOr<std::unique_ptr<GpuBuffer>> RenderVlinePerFace(
      const std::vector<FaceGeometry>& faces, std::unique_ptr<GpuBuffer> beauty_frame,
      int64_t start);
  void CountFinishedFrame(int64_t start);
  void CloseInGlContext();

  int64_t open_time_us_ = 0;
  GlCalculatorHelper gpu_helper_;
  std::unique_ptr<EffectRenderer> effect_renderer_;
  std::unique_ptr<EffectRenderer> vline_effect_renderer_;
  int32_t frame_countdown_ = 0;
};
using FaceGeometryEffectRendererCalculator = EffectRendererCalculator;
REGISTER_CALCULATOR(FaceGeometryEffectRendererCalculator);

absl::Status EffectRendererCalculator::OpenInGlContext(const CalculatorContext& cc) {
  Trace(-10003, "EffectRendererCalculator::Open RunInGlContext");
  const int64_t start = Now();
  const auto& options = cc.Options<FaceGeometryEffectRendererCalculatorOptions>();
  const auto& environment = cc.InputSidePackets().Tag(kEnvironmentTag).Get<Environment>();
  if (absl::Status status = face_geometry::ValidateEnvironment(environment); !status.ok()) {
    Report(30701, 101, "", start);
    return StatusBuilder(status, MEDIAPIPE_LOC) << "Invalid environment!";
  }
  ASSIGN_OR_RETURN(std::optional<Mesh3d> effect_mesh_3d, ReadEffectMesh(options, start));

  Trace(-10005, "EffectRendererCalculator::Open read texture");
  absl::StatusOr<ImageFrame> effect_texture = ReadTextureFromFile(options.effect_texture_path());
  if (!effect_texture.ok()) {
    Report(30701, 102, options.effect_texture_path(), start);
    return StatusBuilder(effect_texture.status(), MEDIAPIPE_LOC)
           << "Failed to read the effect texture from file!";
  }

  Trace(-10006, "EffectRendererCalculator::Open create effect render");
  absl::StatusOr<std::unique_ptr<EffectRenderer>> effect_renderer =
      face_geometry::CreateEffectRenderer(environment, effect_mesh_3d, std::move(*effect_texture));
  if (!effect_renderer.ok()) {
    Report(30701, 105, "", start);
    return StatusBuilder(effect_renderer.status(), MEDIAPIPE_LOC)
           << "Failed to create the effect renderer!";
  }
  effect_renderer_ = std::move(*effect_renderer);

  Trace(-10007, "EffectRendererCalculator::Open create vline effect render");
  absl::StatusOr<std::unique_ptr<EffectRenderer>> vline_effect_renderer =
      face_geometry::CreateVlineEffectRenderer(environment);
  if (!vline_effect_renderer.ok()) {
    Report(30701, 106, "", start);
    return StatusBuilder(vline_effect_renderer.status(), MEDIAPIPE_LOC)
           << "Failed to create the vline effect renderer!";
  }
  vline_effect_renderer_ = std::move(*vline_effect_renderer);

  Trace(-10008, "EffectRendererCalculator::Open finish");
  Report(30701, 0, "", start);
  return absl::OkStatus();
}

absl::StatusOr<std::optional<Mesh3d>> EffectRendererCalculator::ReadEffectMesh(
    const FaceGeometryEffectRendererCalculatorOptions& options, int64_t start) {
  if (!options.has_effect_mesh_3d_path()) return std::nullopt;
  Trace(-10004, "EffectRendererCalculator::Open has mesh");
  const std::string& path = options.effect_mesh_3d_path();
  absl::StatusOr<Mesh3d> mesh_3d = ReadMesh3dFromFile(path);
  if (!mesh_3d.ok()) {
    Report(30701, 104, path, start);
    return StatusBuilder(mesh_3d.status(), MEDIAPIPE_LOC)
           << "Failed to read the effect 3D mesh from file!";
  }
  if (absl::Status status = face_geometry::ValidateMesh3d(*mesh_3d); !status.ok()) {
    Report(30701, 107, path, start);
    return StatusBuilder(status, MEDIAPIPE_LOC) << "Invalid effect 3D mesh!";
  }
  return std::optional<Mesh3d>(std::move(*mesh_3d));
}

absl::Status EffectRendererCalculator::ProcessInGlContext(CalculatorContext* cc) {
  ReportOnce(frame_body_traced, -10011, "EffectRendererCalculator::Process RunInGlContext");
  const int64_t start = Now();
  GlTexture src = gpu_helper_.CreateSourceTexture(cc->Inputs().Tag(kImageGpuTag).Get<GpuBuffer>());
  GlTexture dst =
      gpu_helper_.CreateDestinationTexture(src.width(), src.height(), GpuBufferFormat::kBGRA32);

  static const std::vector<FaceGeometry> kNoFaces;
  const auto& faces_input = cc->Inputs().Tag(kMultiFaceGeometryTag);
  const std::vector<FaceGeometry>& faces =
      faces_input.IsEmpty() ? kNoFaces : faces_input.Get<std::vector<FaceGeometry>>();
  for (const FaceGeometry& face : faces) {
    if (absl::Status status = face_geometry::ValidateFaceGeometry(face); !status.ok()) {
      Report(30702, 108, "", start);
      return StatusBuilder(status, MEDIAPIPE_LOC) << "Invalid face geometry!";
    }
  }

  effect_renderer_->effect_params_ = DecodeEffect(*cc);
  ReportOnce(render_traced, -10012, "EffectRendererCalculator::Process RenderEffect");
  if (absl::Status status = effect_renderer_->RenderEffect(
          faces, src.width(), src.height(), src.target(), src.name(), dst.target(), dst.name());
      !status.ok()) {
    Report(30702, 109, "", start);
    return StatusBuilder(status, MEDIAPIPE_LOC) << "Failed to render the effect!";
  }
  std::unique_ptr<GpuBuffer> output = dst.GetFrame<GpuBuffer>();
  dst.Release();
  src.Release();

  if (effect_renderer_->effect_params_->vlineEnable) {
    ASSIGN_OR_RETURN(output, RenderVlinePerFace(faces, std::move(output), start));
  }
  cc->Outputs().Tag(kImageGpuTag).Add(output.release(), cc->InputTimestamp());
  ReportOnce(first_frame_traced, -10015, "EffectRendererCalculator::Process Finish 1st");
  CountFinishedFrame(start);
  return absl::OkStatus();
}

// A new record for the frame, decoded from its blob and converted. A malformed blob leaves the
// defaults (every effect off) and is reported, but does not fail the frame.
std::shared_ptr<VKEffect> EffectRendererCalculator::DecodeEffect(const CalculatorContext& cc) {
  auto effect = std::make_shared<VKEffect>();
  if (face_geometry::DecodeVKEffect(BlobOf(cc), effect.get()) == VKEffectDecodeResult::kMalformed) {
    const bool first_in_process = !parse_error_reported.exchange(true);
    if (first_in_process || frame_countdown_ >= kParseReportCountdown) {
      Trace(-11000, "Parse VKEffect params error");
    }
  }
  face_geometry::ConvertVKEffect(effect.get());
  return effect;
}

absl::StatusOr<std::unique_ptr<GpuBuffer>> EffectRendererCalculator::RenderVline(
    const std::vector<FaceGeometry>& faces, const GpuBuffer& beauty_frame, int64_t start) {
  ReportOnce(vline_traced, -10013, "EffectRendererCalculator::Process vline");
  GlTexture src = gpu_helper_.CreateSourceTexture(beauty_frame);
  GlTexture dst =
      gpu_helper_.CreateDestinationTexture(src.width(), src.height(), GpuBufferFormat::kBGRA32);
  vline_effect_renderer_->effect_params_ = effect_renderer_->effect_params_;
  ReportOnce(vline_render_traced, -10014, "EffectRendererCalculator::Process VlineRenderEffect");
  if (absl::Status status = vline_effect_renderer_->RenderEffect(
          faces, src.width(), src.height(), src.target(), src.name(), dst.target(), dst.name());
      !status.ok()) {
    Report(30702, 110, "", start);
    return StatusBuilder(status, MEDIAPIPE_LOC) << "Failed to render the vline effect!";
  }
  return dst.GetFrame<GpuBuffer>();
}

// The V-line renderer warps one face's jaw; with several faces each face is warped in turn, on
// the frame the previous warp gave, so that faces close together each keep the other's warp.
absl::StatusOr<std::unique_ptr<GpuBuffer>> EffectRendererCalculator::RenderVlinePerFace(
    const std::vector<FaceGeometry>& faces, std::unique_ptr<GpuBuffer> beauty_frame,
    int64_t start) {
  if (faces.size() <= 1) return RenderVline(faces, *beauty_frame, start);
  std::unique_ptr<GpuBuffer> frame = std::move(beauty_frame);
  for (const FaceGeometry& face : faces) {
    ASSIGN_OR_RETURN(frame, RenderVline({face}, *frame, start));
  }
  return frame;
}

// Counts the first thirty finished frames down; the 31st reports that the node runs steadily.
void EffectRendererCalculator::CountFinishedFrame(int64_t start) {
  if (frame_countdown_ > 0) {
    --frame_countdown_;
  } else if (frame_countdown_ == 0) {
    ReportOnce(thirty_frames_traced, -10016, "EffectRendererCalculator::Process Finish 30 frames");
    Report(30702, 0, "", start);
    frame_countdown_ = -1;
  }
}

void EffectRendererCalculator::CloseInGlContext() {
  effect_renderer_.reset();
  vline_effect_renderer_.reset();
  const std::string countdown = absl::StrCat(frame_countdown_);
  Trace(-10009, "EffectRendererCalculator::Close " + countdown);
  Report(30703, frame_countdown_ == -1 ? 0 : 50, countdown, open_time_us_);
}

}  // namespace mediapipe
