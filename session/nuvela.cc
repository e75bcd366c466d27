#include "session/nuvela.h"

#include <new>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"
#include "mediapipe/util/resource_util.h"
#include "mediapipe/util/resource_util_dir.h"
#include "session/clock.h"
#include "session/graph.h"
#include "session/log_sink.h"
#include "session/trace_events.h"
#include "session/utf8.h"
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
// The graph's run failed: (30707, kGraphFailed, kGraphFailedCode, the graph's error text).
constexpr int32_t kGraphFailed = 1002;
constexpr int32_t kGraphFailedCode = -64;
// startGraph on a running graph: (0, 0, kAlreadyRunningCode, kAlreadyRunning).
constexpr int32_t kAlreadyRunningCode = -106;
constexpr char kAlreadyRunning[] = "Nuvela: graph already running";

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
    case FrameOutcome::kGraphFailed:
      return kGraphFailedCode;
    default:
      return -1;
  }
}

// Delivers one direct event to the process's receiver, then to the session's own, if any.
void Deliver(nuvela::QosReceiver* own, int32_t cmd, int32_t sub_cmd, int32_t error_code,
             std::string message, int64_t start_ms, int64_t duration_ms) {
  if (own != nullptr) {
    std::optional<std::string> text;
    if (nuvela::IsValidUtf8(message)) text = message;
    IOS_VQosEventCallback(cmd, sub_cmd, error_code, std::move(message), start_ms, duration_ms);
    own->onQOS(cmd, sub_cmd, error_code, text, start_ms, duration_ms);
    return;
  }
  IOS_VQosEventCallback(cmd, sub_cmd, error_code, std::move(message), start_ms, duration_ms);
}

// A direct QoS event at this moment.
void ReportNow(nuvela::QosReceiver* own, int32_t cmd, int32_t sub_cmd, int32_t error_code,
               std::string message) {
  Deliver(own, cmd, sub_cmd, error_code, std::move(message), Nuvela::getCurrentTimeMs(), 0);
}

// A direct QoS event for a step that began at `start_ms` and ends now.
void ReportSince(nuvela::QosReceiver* own, int32_t cmd, int32_t sub_cmd, int32_t error_code,
                 std::string message, int64_t start_ms) {
  Deliver(own, cmd, sub_cmd, error_code, std::move(message), start_ms,
          Nuvela::getCurrentTimeMs() - start_ms);
}

// A resource name is a plain file name, so that it cannot reach outside the resource directory.
absl::Status CheckResourceName(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    return absl::InvalidArgumentError(absl::StrCat("Invalid resource name: ", name));
  }
  return absl::OkStatus();
}

// The graph description `name` as a configuration: an error names the file and says whether it
// could not be read, was empty or did not parse.
absl::StatusOr<mediapipe::CalculatorGraphConfig> LoadGraphConfig(const std::string& name) {
  if (absl::Status status = CheckResourceName(name); !status.ok()) return status;
  const std::string path =
      absl::StrCat(mediapipe::GetLibraryResourceDirectory(), "/", name, ".binarypb");
  std::string bytes;
  MP_RETURN_IF_ERROR(mediapipe::GetResourceContents(path, &bytes));
  // An empty file parses as an empty graph, which could never run.
  if (bytes.empty()) {
    return absl::InvalidArgumentError(absl::StrCat("The graph description ", path, " is empty."));
  }
  mediapipe::CalculatorGraphConfig config;
  if (!config.ParseFromString(bytes)) {
    return absl::InvalidArgumentError(absl::StrCat("The graph description ", path,
                                                   " does not parse as a CalculatorGraphConfig."));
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

std::shared_ptr<Nuvela> Nuvela::create(std::shared_ptr<nuvela::QosReceiver> own_receiver) {
  try {
    return std::shared_ptr<Nuvela>(new Nuvela(std::move(own_receiver)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Nuvela::Nuvela(std::shared_ptr<nuvela::QosReceiver> own_receiver)
    : own_receiver_(std::move(own_receiver)) {
  graph_ = LoadGraph(kGraphResourceName, own_receiver_.get());
  if (graph_ != nullptr) {
    graph_->setDelegate(this);
    graph_->setMaxFramesInFlight(1);
  }
}

Nuvela::~Nuvela() {
  if (graph_ != nullptr) {
    graph_->setDelegate(nullptr);
    if (graph_->isDeliveringOnThisThread()) {
      // Destroyed inside one of the graph's callbacks, on a thread the graph waits for.
      nuvela::Graph::StopInBackground(std::move(graph_));
    } else {
      graph_->cancel();
      absl::Status ignored;
      graph_->closeAllInputStreams(&ignored);
      graph_->waitUntilDone(&ignored);
    }
  }
  setConfig(nullptr);
  graph_.reset();
  setDelegate(std::weak_ptr<NuvelaDelegate>());
}

std::shared_ptr<nuvela::Graph> Nuvela::loadGraphFromResource(const std::string& name) {
  return LoadGraph(name, nullptr);
}

std::shared_ptr<nuvela::Graph> Nuvela::LoadGraph(const std::string& name,
                                                 nuvela::QosReceiver* own_receiver) {
  const int64_t t0 = getCurrentTimeMs();
  if (name.empty()) {
    ReportNow(own_receiver, 0, 0, -101, "Nuvela: resource grapth is nil");
    ReportSince(own_receiver, 30707, 1000, -1, "resource grapth is nil", t0);
    return nullptr;
  }
  absl::StatusOr<mediapipe::CalculatorGraphConfig> config = LoadGraphConfig(name);
  if (!config.ok()) {
    const std::string description(config.status().message());
    LogLine(absl::StrCat("Nuvela: Failed to load MediaPipe graph config: ", description));
    ReportNow(own_receiver, 0, 0, -102, description);
    ReportSince(own_receiver, 30707, 1000, -2, description, t0);
    return nullptr;
  }
  auto graph = std::make_shared<nuvela::Graph>(*std::move(config));
  graph->addSidePackets({{kUseDetectionSidePacket, mediapipe::MakePacket<bool>(false)}});
  graph->addFrameOutputStream(kOutputVideo, nuvela::PacketType::kPixelBuffer);
  graph->addFrameOutputStream(kFaceGeometry, nuvela::PacketType::kRaw);
  LogLine("Nuvela: load graph success");
  ReportNow(own_receiver, 0, 0, -103, "Nuvela: load graph success");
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
  // A receiver may drop the host's last reference to the session while the call reports.
  const std::shared_ptr<Nuvela> keep_alive = weak_from_this().lock();
  {
    absl::MutexLock lock(&call_mutex_);
    StartGraphLocked();
  }
  DeliverDeferred();
}

void Nuvela::StartGraphLocked() {
  if (graph_ != nullptr && graph_->isRunning()) {
    LogLine(kAlreadyRunning);
    DeferReport(0, 0, kAlreadyRunningCode, kAlreadyRunning, getCurrentTimeMs(), 0);
    return;
  }
  initStartTime_ = getCurrentTimeMs();
  if (graph_ == nullptr) {
    // No graph, hence no error object: empty description, printed as "(null)".
    LogLine("Nuvela: Failed to start graph: (null)");
    DeferReport(0, 0, -104, "", getCurrentTimeMs(), 0);
    DeferReport(30707, 1000, -3, "", initStartTime_, getCurrentTimeMs() - initStartTime_);
    return;
  }
  const absl::Status status = graph_->start();
  if (status.ok()) {
    // A fresh run's inputs take any first time.
    lastFrameTime_.reset();
    LogLine("Nuvela: start graph success");
    DeferReport(0, 0, -105, "start graph success", getCurrentTimeMs(), 0);
    return;
  }
  const std::string description(status.message());
  LogLine(absl::StrCat("Nuvela: Failed to start graph: ", description));
  DeferReport(0, 0, -104, description, getCurrentTimeMs(), 0);
  DeferReport(30707, 1000, -3, description, initStartTime_, getCurrentTimeMs() - initStartTime_);
}

void Nuvela::Defer(std::function<void()> report) { deferred_.push_back(std::move(report)); }

void Nuvela::DeferReport(int32_t cmd, int32_t sub_cmd, int32_t error_code, std::string message,
                         int64_t start_ms, int64_t duration_ms) {
  Defer([=, own = own_receiver_, message = std::move(message)]() mutable {
    Deliver(own.get(), cmd, sub_cmd, error_code, std::move(message), start_ms, duration_ms);
  });
}

void Nuvela::DeliverDeferred() {
  std::vector<std::function<void()>> reports;
  {
    absl::MutexLock lock(&call_mutex_);
    reports.swap(deferred_);
  }
  for (std::function<void()>& report : reports) report();
}

FrameOutcome Nuvela::processVideoFrame(const mediapipe::PixelBuffer& pixel_buffer,
                                       const nuvela::MediaTime& time) {
  return processVideoFrameAtSeconds(pixel_buffer, time.seconds());
}

FrameOutcome Nuvela::processVideoFrameAtSeconds(const mediapipe::PixelBuffer& pixel_buffer,
                                                double seconds) {
  // A receiver may drop the host's last reference to the session while the call reports.
  const std::shared_ptr<Nuvela> keep_alive = weak_from_this().lock();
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
  FrameOutcome outcome;
  {
    // One submission at a time: the graph must receive each frame's two packets, and the frames,
    // in one order.
    absl::MutexLock lock(&call_mutex_);
    outcome = CheckConfig(config.get()) ? SubmitFrame(pixel_buffer, seconds, *config)
                                        : FrameOutcome::kNoConfig;
  }
  DeliverDeferred();
  return outcome;
}

bool Nuvela::CheckConfig(const NuvelaConfig* config) {
  if (config != nullptr) return true;
  LogLine("Nuvela: config not set yet");
  Defer([] { ReportTraceOnce(TraceEvent::kNilConfig); });
  if (!isFirstReport_) {
    DeferReport(30704, 205, -1, "config not set yet", getCurrentTimeMs(), 0);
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
  // A failed run takes no frame until startGraph begins the next.
  if (absl::Status failure = graph_->runFailure(); !failure.ok()) {
    return Refuse(FrameOutcome::kGraphFailed, failure);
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

FrameOutcome Nuvela::SendToGraph(const mediapipe::PixelBuffer& pixel_buffer, int64_t timestamp_us,
                                 const NuvelaConfig& config) {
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
  Defer([] { ReportTraceOnce(TraceEvent::kFirstFrameFinished); });
  if (detailLogEnable()) LogLine("Nuvela: processVideoFrame() finish");
  // A frame that the graph refused because its run just failed is told as that failure.
  if (absl::Status failure = graph_->runFailure();
      !failure.ok() && (!error.ok() || !parameters_sent)) {
    return Refuse(FrameOutcome::kGraphFailed, failure);
  }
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
  DeferReport(30707, kLaterFrameRefused, code, description, now, 0);
  return outcome;
}

void Nuvela::ReportFirstFrame(int32_t sub_cmd, int32_t error_code, const std::string& message) {
  isFirstFrameSuccess_ = true;
  DeferReport(30707, sub_cmd, error_code, message, initStartTime_,
              getCurrentTimeMs() - initStartTime_);
}

void Nuvela::mediapipeGraphDidOutputPixelBuffer(nuvela::Graph& graph,
                                                const mediapipe::PixelBuffer& pixel_buffer,
                                                const std::string& stream_name,
                                                int64_t timestamp_us) {
  // Null while the session is being destroyed; else the host may drop its last reference to the
  // session inside the delegate call, and the session goes when this call returns.
  const std::shared_ptr<Nuvela> keep_alive = weak_from_this().lock();
  if (keep_alive == nullptr) return;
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
  const std::shared_ptr<Nuvela> keep_alive = weak_from_this().lock();  // as for frames
  if (keep_alive == nullptr) return;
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

void Nuvela::mediapipeGraphDidFail(nuvela::Graph& graph, const absl::Status& error) {
  const std::shared_ptr<Nuvela> keep_alive = weak_from_this().lock();  // as for frames
  if (keep_alive == nullptr) return;
  const std::string description(error.message());
  LogLine(absl::StrCat("Nuvela: the graph failed: ", description));
  ReportNow(own_receiver_.get(), 30707, kGraphFailed, kGraphFailedCode, description);
  if (std::shared_ptr<NuvelaDelegate> host = delegate()) host->onGraphFailed(this, description);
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
