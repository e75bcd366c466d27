#include "session/nuvela.h"

#include <new>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"
#include "mediapipe/util/resource_util.h"
#include "mediapipe/util/resource_util_dir.h"
#include "session/clock.h"
#include "session/graph.h"
#include "session/log_sink.h"
#include "session/trace_events.h"
#include "session/vqos.h"

namespace {

using ::nuvela::LogLine;
using ::nuvela::ReportTraceOnce;
using ::nuvela::TraceEvent;

constexpr char kInputVideo[] = "input_video";
constexpr char kEffectParams[] = "veffect_param";
constexpr char kOutputVideo[] = "output_video";
constexpr char kFaceGeometry[] = "multi_face_geometry";
constexpr char kUseDetectionSidePacket[] = "use_face_detection_input_source";
constexpr char kNumFacesSidePacket[] = "num_faces";
constexpr char kFullRangeSidePacket[] = "full_range_face_detection";

// A refused frame after the session's first: (30707, kLaterFrameRefused, code of the cause).
constexpr int32_t kLaterFrameRefused = 1001;
constexpr int64_t kRefusalReportIntervalMs = 1000;

int32_t RefusalCode(FrameOutcome outcome) {
  switch (outcome) {
    case FrameOutcome::kSubmissionFailed:
      return -60;
    case FrameOutcome::kParametersFailed:
      return -61;
    case FrameOutcome::kInvalidTime:
      return -62;
    case FrameOutcome::kTimeNotIncreasing:
      return -63;
    default:
      return -1;
  }
}

// A direct QoS event at this moment.
void ReportNow(int32_t cmd, int32_t sub_cmd, int32_t error_code, std::string message) {
  IOS_VQosEventCallback(cmd, sub_cmd, error_code, std::move(message), Nuvela::getCurrentTimeMs(),
                        0);
}

// A direct QoS event for a step that began at `start_ms` and ends now.
void ReportSince(int32_t cmd, int32_t sub_cmd, int32_t error_code, std::string message,
                 int64_t start_ms) {
  IOS_VQosEventCallback(cmd, sub_cmd, error_code, std::move(message), start_ms,
                        Nuvela::getCurrentTimeMs() - start_ms);
}

// A resource name is a plain file name, so that it cannot reach outside the resource directory.
absl::Status CheckResourceName(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    return absl::InvalidArgumentError(absl::StrCat("Invalid resource name: ", name));
  }
  return absl::OkStatus();
}

absl::Status ReadGraphResource(const std::string& name, std::string* bytes) {
  if (absl::Status status = CheckResourceName(name); !status.ok()) return status;
  return mediapipe::GetResourceContents(
      absl::StrCat(mediapipe::GetLibraryResourceDirectory(), "/", name, ".binarypb"), bytes);
}

absl::StatusOr<mediapipe::CalculatorGraphConfig> ParseGraphConfig(const std::string& bytes) {
  mediapipe::CalculatorGraphConfig config;
  if (!config.ParseFromString(bytes)) {
    // Kept as the graph's error: a partly parsed description must not run.
    return absl::InvalidArgumentError("The graph description is not a CalculatorGraphConfig.");
  }
  return config;
}

// The parameter blob of `config`: data_length bytes of its buffer, never more than the buffer.
std::string ParameterBytes(const NuvelaConfig& config) {
  const uint8_t* data = config.data();
  if (data == nullptr) return std::string();
  int length = config.data_length();
  if (length < 0) length = 0;
  if (length > NuvelaConfig::kDataCapacity) length = NuvelaConfig::kDataCapacity;
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

}  // namespace

std::shared_ptr<Nuvela> Nuvela::create() {
  try {
    return std::shared_ptr<Nuvela>(new Nuvela());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Nuvela::Nuvela() {
  graph_ = loadGraphFromResource(kGraphResourceName);
  if (graph_ != nullptr) {
    graph_->setDelegate(this);
    graph_->setMaxFramesInFlight(1);
  }
}

Nuvela::~Nuvela() {
  if (graph_ != nullptr) {
    graph_->setDelegate(nullptr);
    graph_->cancel();
    absl::Status ignored;
    graph_->closeAllInputStreams(&ignored);
    graph_->waitUntilDone(&ignored);
  }
  setConfig(nullptr);
  graph_.reset();
  setDelegate(std::weak_ptr<NuvelaDelegate>());
}

std::shared_ptr<nuvela::Graph> Nuvela::loadGraphFromResource(const std::string& name) {
  const int64_t t0 = getCurrentTimeMs();
  if (name.empty()) {
    ReportNow(0, 0, -101, "Nuvela: resource grapth is nil");
    ReportSince(30707, 1000, -1, "resource grapth is nil", t0);
    return nullptr;
  }
  std::string bytes;
  if (absl::Status read = ReadGraphResource(name, &bytes); !read.ok()) {
    const std::string description(read.message());
    LogLine(absl::StrCat("Nuvela: Failed to load MediaPipe graph config: ", description));
    ReportNow(0, 0, -102, description);
    ReportSince(30707, 1000, -2, description, t0);
    return nullptr;
  }
  auto graph = std::make_shared<nuvela::Graph>(ParseGraphConfig(bytes));
  graph->addSidePackets({{kUseDetectionSidePacket, mediapipe::MakePacket<bool>(false)}});
  graph->addFrameOutputStream(kOutputVideo, nuvela::PacketType::kPixelBuffer);
  graph->addFrameOutputStream(kFaceGeometry, nuvela::PacketType::kRaw);
  LogLine("Nuvela: load graph success");
  ReportNow(0, 0, -103, "Nuvela: load graph success");
  return graph;
}

void Nuvela::setFaceTracking(int max_faces, bool full_range_detection) {
  if (max_faces < 1) {
    LogLine(absl::StrCat("Nuvela: face count ", max_faces, " refused: at least one face"));
    return;
  }
  if (graph_ == nullptr) return;  // its loading failure was reported
  graph_->addSidePackets(
      {{kNumFacesSidePacket, mediapipe::MakePacket<int>(max_faces)},
       {kFullRangeSidePacket, mediapipe::MakePacket<bool>(full_range_detection)}});
}

void Nuvela::startGraph() {
  initStartTime_ = getCurrentTimeMs();
  if (graph_ != nullptr) {
    const absl::Status status = graph_->start();
    if (status.ok()) {
      LogLine("Nuvela: start graph success");
      ReportNow(0, 0, -105, "start graph success");
      return;
    }
    const std::string description(status.message());
    LogLine(absl::StrCat("Nuvela: Failed to start graph: ", description));
    ReportNow(0, 0, -104, description);
    ReportSince(30707, 1000, -3, description, initStartTime_);
    return;
  }
  // No graph, hence no error object: empty description, printed as "(null)".
  LogLine("Nuvela: Failed to start graph: (null)");
  ReportNow(0, 0, -104, "");
  ReportSince(30707, 1000, -3, "", initStartTime_);
}

FrameOutcome Nuvela::processVideoFrame(const mediapipe::PixelBuffer& pixel_buffer,
                                       const nuvela::MediaTime& time) {
  return processVideoFrameAtSeconds(pixel_buffer, time.seconds());
}

FrameOutcome Nuvela::processVideoFrameAtSeconds(const mediapipe::PixelBuffer& pixel_buffer,
                                                double seconds) {
  ReportTraceOnce(TraceEvent::kProcessVideoFrame);
  const uint32_t format = pixel_buffer.pixel_format();
  if (format != mediapipe::kPixelFormat32BGRA) {
    ReportTraceOnce(TraceEvent::kInvalidPixelFormat, [format] {
      return absl::StrFormat(
          "Nuvela: Invalid pixel format: %d. Only supports kCVPixelFormatType_32BGRA.",
          static_cast<int32_t>(format));
    });
    return FrameOutcome::kInvalidPixelFormat;
  }
  // One snapshot per frame: another thread may replace the configuration meanwhile, and this
  // frame keeps the one it started with alive until its blob is copied.
  const std::shared_ptr<NuvelaConfig> config = this->config();
  if (!CheckConfig(config.get())) return FrameOutcome::kNoConfig;
  return SubmitFrame(pixel_buffer, seconds, *config);
}

bool Nuvela::CheckConfig(const NuvelaConfig* config) {
  if (config != nullptr) return true;
  LogLine("Nuvela: config not set yet");
  ReportTraceOnce(TraceEvent::kNilConfig);
  if (!isFirstReport_) {
    ReportNow(30704, 205, -1, "config not set yet");
    isFirstReport_ = true;
  }
  return false;
}

FrameOutcome Nuvela::SubmitFrame(const mediapipe::PixelBuffer& pixel_buffer, double seconds,
                                 const NuvelaConfig& config) {
  // Frames that cannot be stamped (or have no graph to go to) fail before the graph.
  absl::StatusOr<int64_t> micros = nuvela::SecondsToMicroseconds(seconds);
  if (!micros.ok()) return Refuse(FrameOutcome::kInvalidTime, micros.status());
  if (graph_ == nullptr) {
    return Refuse(FrameOutcome::kSubmissionFailed,
                  absl::FailedPreconditionError("Nuvela: no graph is loaded"));
  }
  // A graph input takes only increasing timestamps, and a stale one would end the graph's run:
  // such a frame is refused here, before it reaches the graph, so that the host learns the cause.
  if (lastFrameTime_.has_value() && *micros <= *lastFrameTime_) {
    return Refuse(FrameOutcome::kTimeNotIncreasing,
                  absl::InvalidArgumentError(absl::StrFormat(
                      "Nuvela: frame time %d us is not after the previous frame's %d us (after a "
                      "camera clock restart, create a new session)",
                      *micros, *lastFrameTime_)));
  }
  lastFrameTime_ = *micros;
  return SendToGraph(pixel_buffer, *micros, config);
}

FrameOutcome Nuvela::SendToGraph(const mediapipe::PixelBuffer& pixel_buffer,
                                 int64_t timestamp_us, const NuvelaConfig& config) {
  const mediapipe::Timestamp timestamp(timestamp_us);
  mediapipe::Packet parameters =
      mediapipe::MakePacket<std::string>(ParameterBytes(config)).At(timestamp);
  absl::Status error;
  // A frame refused by the frames-in-flight gate leaves `error` empty; its parameters still
  // enter the graph, as for an accepted frame.
  const bool frame_sent =
      graph_->sendPixelBuffer(pixel_buffer, kInputVideo, nuvela::PacketType::kPixelBuffer,
                              timestamp, /*allow_overwrite=*/false, &error);
  if (!error.ok() && !isFirstFrameSuccess_) return Refuse(FrameOutcome::kSubmissionFailed, error);
  absl::Status parameter_error;
  const bool parameters_sent =
      graph_->movePacket(std::move(parameters), kEffectParams, &parameter_error);
  if (!parameters_sent && !isFirstFrameSuccess_) {
    return Refuse(FrameOutcome::kParametersFailed, parameter_error);
  }
  if (!isFirstFrameSuccess_) ReportFirstFrame(0, 0, "");
  ReportTraceOnce(TraceEvent::kFirstFrameFinished);
  if (detailLogEnable()) LogLine("Nuvela: processVideoFrame() finish");
  if (!error.ok()) return Refuse(FrameOutcome::kSubmissionFailed, error);
  if (!parameters_sent) return Refuse(FrameOutcome::kParametersFailed, parameter_error);
  if (!frame_sent) {
    droppedFrameCount_.fetch_add(1);
    return FrameOutcome::kDroppedBusy;
  }
  return FrameOutcome::kAccepted;
}

FrameOutcome Nuvela::Refuse(FrameOutcome outcome, const absl::Status& status) {
  const std::string description(status.message());
  if (!isFirstFrameSuccess_) {
    ReportFirstFrame(1000, outcome == FrameOutcome::kParametersFailed ? -51 : -50, description);
    return outcome;
  }
  // Every later refusal is told, but a host stuck in one (say, a camera clock that restarted)
  // is not flooded: one event per cause per second.
  const int32_t code = RefusalCode(outcome);
  const int64_t now = getCurrentTimeMs();
  auto last = lastRefusalReportMs_.find(code);
  if (last != lastRefusalReportMs_.end() && now - last->second < kRefusalReportIntervalMs) {
    return outcome;
  }
  lastRefusalReportMs_[code] = now;
  LogLine(absl::StrCat("Nuvela: frame refused: ", description));
  IOS_VQosEventCallback(30707, kLaterFrameRefused, code, description, now, 0);
  return outcome;
}

void Nuvela::ReportFirstFrame(int32_t sub_cmd, int32_t error_code, const std::string& message) {
  isFirstFrameSuccess_ = true;
  ReportSince(30707, sub_cmd, error_code, message, initStartTime_);
}

void Nuvela::mediapipeGraphDidOutputPixelBuffer(nuvela::Graph& graph,
                                                const mediapipe::PixelBuffer& pixel_buffer,
                                                const std::string& stream_name,
                                                int64_t timestamp_us) {
  if (detailLogEnable()) {
    LogLine(absl::StrFormat("Nuvela: mediapipeGraph.didOutputPixelBuffer from '%s'", stream_name));
  }
  ReportTraceOnce(TraceEvent::kDidOutputPixelBuffer);
  if (stream_name != kOutputVideo) return;
  if (detailLogEnable()) LogLine("Nuvela: call onEffectResult");
  ReportTraceOnce(TraceEvent::kCallOnEffectResult);
  if (std::shared_ptr<NuvelaDelegate> host = delegate()) {
    host->onEffectResultForFrame(this, pixel_buffer, timestamp_us);
  }
}

void Nuvela::mediapipeGraphDidOutputPacket(nuvela::Graph& graph, const mediapipe::Packet& packet,
                                           const std::string& stream_name) {
  if (detailLogEnable()) {
    LogLine(absl::StrFormat("Nuvela: mediapipeGraph.didOutputPacket from '%s'", stream_name));
  }
  ReportTraceOnce(TraceEvent::kDidOutputPacket);
  if (stream_name != kFaceGeometry) return;
  const long long micros = packet.Timestamp().Value();
  std::shared_ptr<NuvelaDelegate> host = delegate();
  if (packet.IsEmpty()) {
    ReportTraceOnce(TraceEvent::kNoFaceGeometry);
    if (detailLogEnable()) LogLine(absl::StrFormat("[TS:%lld] No face geometry", micros));
    if (host) host->onFacesFound(this, micros, 0);
    return;
  }
  ReportTraceOnce(TraceEvent::kFaceGeometry);
  using FaceGeometries = std::vector<mediapipe::face_geometry::FaceGeometry>;
  if (host && packet.ValidateAsType<FaceGeometries>().ok()) {
    host->onFacesFound(this, micros, static_cast<int>(packet.Get<FaceGeometries>().size()));
  }
  if (detailLogEnable() && packet.ValidateAsType<FaceGeometries>().ok()) {
    LogLine(absl::StrFormat("[TS:%lld] Number of face instances with geometry: %lu ", micros,
                            static_cast<unsigned long>(packet.Get<FaceGeometries>().size())));
  }
}

std::shared_ptr<NuvelaConfig> Nuvela::config() const {
  absl::MutexLock lock(&config_mutex_);
  return config_;
}

void Nuvela::setConfig(std::shared_ptr<NuvelaConfig> config) {
  std::shared_ptr<NuvelaConfig> replaced;
  {
    absl::MutexLock lock(&config_mutex_);
    replaced = std::exchange(config_, std::move(config));
  }
  // `replaced` dies here, outside the lock (its destructor logs).
}

std::shared_ptr<NuvelaDelegate> Nuvela::delegate() const {
  absl::MutexLock lock(&delegate_mutex_);
  return delegate_.lock();
}

void Nuvela::setDelegate(std::weak_ptr<NuvelaDelegate> delegate) {
  absl::MutexLock lock(&delegate_mutex_);
  delegate_ = std::move(delegate);
}

void Nuvela::updateLogger(std::shared_ptr<nuvela::QosReceiver> receiver) {
  nuvela::SetQosReceiver(std::move(receiver));
}

void Nuvela::setExternalResourcePath(const std::string& path) {
  mediapipe::SetExternalResourcePath(path);
}

int64_t Nuvela::getCurrentTimeMs() { return nuvela::GetCurrentTimeMs(); }
