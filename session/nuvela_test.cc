/*
 * Exercises Nuvela sessions end to end against a test main graph written into a temporary resource
 * directory. The tests cover loading and starting the graph, frame submission and its outcomes,
 * results and face counts reaching a recording delegate, and the QoS events and log lines that
 * each path produces. The fixture installs a recording process-wide receiver and a log sink for
 * each test, and drains the VQOS queue before reading events so that queued ones are counted.
 * TestEffectControl lets a test hold the effect node, make it fail at a given time, and read every
 * parameter blob with its time in microseconds.
 */
#include "session/nuvela.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/port/parse_text_proto.h"
#include "mediapipe/util/resource_util.h"
#include "session/graph.h"
#include "session/log_sink.h"
#include "session/testing/recording_qos_receiver.h"
#include "session/testing/session_test_util.h"
#include "session/testing/test_graph_calculators.h"
#include "session/vqos.h"

namespace nuvela {
namespace {

using ::nuvela::testing::InvertedPixels;
using ::nuvela::testing::MakeTempDir;
using ::nuvela::testing::PackedPixels;
using ::nuvela::testing::PatternFrame;
using ::nuvela::testing::QosRecord;
using ::nuvela::testing::RecordingDelegate;
using ::nuvela::testing::RecordingQosReceiver;
using ::nuvela::testing::TestEffectControl;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr uint32_t k420v = 0x34323076;  // '420v'

// A whole number of seconds as a MediaTime with denominator 1; Seconds(2) reaches the graph as
// 2000000 µs.
MediaTime Seconds(int64_t value) { return MediaTime::Make(value, 1); }

// A resource directory with the test main graph, a recording receiver, delegate and log.
class NuvelaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own resource directory holding the main graph. The effect control is
    // released and its blobs cleared, so a hold or a recorded blob left by an earlier test cannot
    // leak in.
    resources_ = MakeTempDir("resources");
    testing::WriteGraphResource(resources_, testing::TestMainGraphText());
    testing::UseResourceDirectory(resources_);
    TestEffectControl::Get().Release();
    TestEffectControl::Get().ClearBlobs();
    SetLogSink([this](absl::string_view line) {
      absl::MutexLock lock(&log_mu_);
      log_.emplace_back(line);
    });
    // Queued events are drained before the receiver is installed, so none from an earlier test
    // reach this test's records.
    VQOS::GetInstance()->WaitUntilIdle();
    Nuvela::updateLogger(receiver_);
  }
  void TearDown() override {
    // Draining before the receiver is removed lets events still queued by this test's sessions
    // arrive while it is installed. Releasing the effect afterwards frees any frame that a test
    // left held.
    VQOS::GetInstance()->WaitUntilIdle();
    Nuvela::updateLogger(nullptr);
    SetLogSink(nullptr);
    TestEffectControl::Get().Release();
  }

  // Every event so far, queued ones included.
  std::vector<QosRecord> Events() {
    // Waiting for VQOS to go idle first makes the result include events that were posted but not
    // yet delivered.
    VQOS::GetInstance()->WaitUntilIdle();
    return receiver_->records();
  }
  // The events of one family (cmd) with one error code.
  std::vector<QosRecord> Events(int32_t cmd, int32_t error_code) {
    std::vector<QosRecord> matching;
    for (const QosRecord& r : Events()) {
      if (r.cmd == cmd && r.error_code == error_code) matching.push_back(r);
    }
    return matching;
  }
  std::vector<std::string> Log() {
    absl::MutexLock lock(&log_mu_);
    return log_;
  }
  // Waits, up to ten seconds, until `line` has been logged. Outputs arrive on graph threads, each
  // stream on its own, and releasing a session cancels what the graph has not delivered yet.
  bool WaitForLogLine(const std::string& line) {
    absl::MutexLock lock(&log_mu_);
    auto logged = [&] { return std::find(log_.begin(), log_.end(), line) != log_.end(); };
    // The lock is held on entry; AwaitWithTimeout releases it while waiting, until the condition
    // holds or ten seconds pass, and returns false on timeout.
    return log_mu_.AwaitWithTimeout(absl::Condition(&logged), absl::Seconds(10));
  }

  // A started session with settings and the recording delegate.
  std::shared_ptr<Nuvela> StartedSession() {
    // The delegate is set before any frame, and the graph is started so that frames can be
    // accepted. The config is given before the first frame so that the frame is not refused as
    // unconfigured.
    std::shared_ptr<Nuvela> session = Nuvela::create();
    session->setDelegate(delegate_);
    session->startGraph();
    session->updateConfig(EncodedConfig());
    return session;
  }
  static std::shared_ptr<NuvelaConfig> EncodedConfig() {
    auto config = std::make_shared<NuvelaConfig>();
    config->setSkinSmoothEnable(true);
    config->setSkinSmoothLevel(60);
    // Without encode(), data_length would stay 0 and the graph would receive an empty blob.
    config->encode();
    return config;
  }

  std::string resources_;
  std::shared_ptr<RecordingQosReceiver> receiver_ = std::make_shared<RecordingQosReceiver>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  absl::Mutex log_mu_;
  std::vector<std::string> log_ ABSL_GUARDED_BY(log_mu_);
};

TEST_F(NuvelaTest, EmptyResourceNameReportsTwoEventsAndNoGraph) {
  // The exact start time is taken inside the call, so both events are checked against the window
  // that brackets it.
  const int64_t before = Nuvela::getCurrentTimeMs();
  EXPECT_EQ(Nuvela::loadGraphFromResource(""), nullptr);
  const int64_t after = Nuvela::getCurrentTimeMs();
  const std::vector<QosRecord> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (QosRecord{0, 0, -101, "Nuvela: resource grapth is nil", events[0].start_time, 0}));
  // The second event repeats the message without the "Nuvela: " prefix, under cmd 30707, sub_cmd
  // 1000 and error -1, and its exec_time must not be negative.
  EXPECT_EQ(events[1].cmd, 30707);
  EXPECT_EQ(events[1].sub_cmd, 1000);
  EXPECT_EQ(events[1].error_code, -1);
  EXPECT_EQ(events[1].msg, "resource grapth is nil");
  for (const QosRecord& e : events) {
    EXPECT_GE(e.start_time, before);
    EXPECT_LE(e.start_time, after);
  }
  EXPECT_GE(events[1].exec_time, 0);
}

TEST_F(NuvelaTest, MissingDescriptionLeavesSessionWithoutGraph) {
  // Pointing at an empty directory leaves the default graph description missing for this session.
  testing::UseResourceDirectory(MakeTempDir("empty"));
  std::shared_ptr<Nuvela> session = Nuvela::create();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->graph(), nullptr);

  const std::vector<QosRecord> load = Events();
  ASSERT_EQ(load.size(), 2u);
  EXPECT_EQ(load[0].error_code, -102);
  EXPECT_EQ(load[1].cmd, 30707);
  EXPECT_EQ(load[1].sub_cmd, 1000);
  EXPECT_EQ(load[1].error_code, -2);
  ASSERT_TRUE(load[0].msg.has_value());
  EXPECT_THAT(*load[0].msg, HasSubstr("face_effect_gpu.binarypb"));
  EXPECT_EQ(load[1].msg, load[0].msg);
  EXPECT_THAT(Log(), Contains("Nuvela: Failed to load MediaPipe graph config: " + *load[0].msg));

  // Starting reports the failure with empty descriptions and nothing else goes wrong.
  session->startGraph();
  // Both start events carry an empty message, and the log prints the missing error as (null).
  EXPECT_THAT(Events(0, -104), ElementsAre(Field(&QosRecord::msg, "")));
  EXPECT_THAT(Events(30707, -3), ElementsAre(Field(&QosRecord::msg, "")));
  EXPECT_THAT(Log(), Contains("Nuvela: Failed to start graph: (null)"));

  // A frame has nowhere to go: the first-frame report says so instead of claiming success.
  session->updateConfig(EncodedConfig());
  // The frame is refused with -50 under 30707, and no report with code 0 appears for it.
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  EXPECT_THAT(Events(30707, -50),
              ElementsAre(Field(&QosRecord::msg, "Nuvela: no graph is loaded")));
  EXPECT_THAT(Events(30707, 0), IsEmpty());
}

TEST_F(NuvelaTest, ResourceNameCannotLeaveTheResourceDirectory) {
  // A name that steps up to the parent directory yields no graph and one -102 event whose message
  // mentions an invalid resource name.
  EXPECT_EQ(Nuvela::loadGraphFromResource("../face_effect_gpu"), nullptr);
  EXPECT_THAT(
      Events(0, -102),
      ElementsAre(Field(&QosRecord::msg, ::testing::Optional(HasSubstr("Invalid resource name")))));
}

// A description that cannot be used is reported at load, saying why, and leaves no graph.
TEST_F(NuvelaTest, UnusableDescriptionIsReportedAtLoadWithItsCause) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* cause;
  };
  const Case cases[] = {
      {"garbage",
       [](const std::string& path) {
         std::ofstream(path, std::ios::binary) << "\xff\xff not a graph";
       },
       "does not parse"},
      {"truncated",
       [](const std::string& path) {
         // Cutting the serialized main graph in half leaves a file that stops partway through a
         // message, so parsing fails.
         const std::string graph = mediapipe::ParseTextProtoOrDie<mediapipe::CalculatorGraphConfig>(
                                       testing::TestMainGraphText())
                                       .SerializeAsString();
         std::ofstream(path, std::ios::binary) << graph.substr(0, graph.size() / 2);
       },
       "does not parse"},
      {"empty", [](const std::string& path) { std::ofstream(path, std::ios::binary); }, "is empty"},
      // There but not readable (a loop of links; permissions would not stop a root test run).
      {"unreadable",
       [](const std::string& path) { ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0); },
       "Can't read file"},
      {"missing", [](const std::string&) {}, "Can't find file"},
  };
  // Each case uses its own directory, and events are counted from `before`, so only those of this
  // create() are checked. First comes the load event (-102), with the cause and the directory in
  // its text, then a -2 event with the same text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir(c.name);
    testing::UseResourceDirectory(dir);
    c.make(dir + "/face_effect_gpu.binarypb");
    const size_t before = Events().size();
    std::shared_ptr<Nuvela> session = Nuvela::create();
    EXPECT_EQ(session->graph(), nullptr);
    const std::vector<QosRecord> events = Events();
    ASSERT_EQ(events.size(), before + 2);
    const QosRecord& load = events[before];
    EXPECT_EQ(load.error_code, -102);
    EXPECT_THAT(load.msg, ::testing::Optional(HasSubstr(c.cause)));
    EXPECT_THAT(load.msg, ::testing::Optional(HasSubstr(dir)));
    EXPECT_EQ(events[before + 1].error_code, -2);
    EXPECT_EQ(events[before + 1].msg, load.msg);
  }
  // No case may log a load success.
  EXPECT_THAT(Log(), Not(Contains("Nuvela: load graph success")));
}

TEST_F(NuvelaTest, StartingARunningGraphAgainIsANoOpWithATrace) {
  std::shared_ptr<Nuvela> session = StartedSession();
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(1)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(1);
  // A second startGraph on a running graph reports -106 and logs it, with no start failure event;
  // the run keeps its timestamps.
  session->startGraph();
  EXPECT_THAT(Events(0, -106),
              ElementsAre(Field(&QosRecord::msg, "Nuvela: graph already running")));
  EXPECT_THAT(Log(), Contains("Nuvela: graph already running"));
  EXPECT_THAT(Events(0, -104), IsEmpty());
  EXPECT_THAT(Events(30707, -3), IsEmpty());
  // The run goes on: the next frame's time follows the last one's.
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(2)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(2);
}

// A node that fails one frame ends the run: the host is told what happened, the frame's slot is
// free again, and startGraph begins a fresh run on the same session.
TEST_F(NuvelaTest, FailedRunIsReportedAndStartGraphBeginsAFreshOne) {
  std::shared_ptr<Nuvela> session = StartedSession();
  // The effect fails the frame whose time is 2000000 µs, which is the one submitted at Seconds(2);
  // the first frame passes.
  TestEffectControl::Get().FailAt(2'000'000);
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(1)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(1);
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(2)), FrameOutcome::kAccepted);
  EXPECT_THAT(delegate_->WaitForFailures(1), ElementsAre(HasSubstr(testing::kTestEffectFailure)));
  TestEffectControl::Get().ClearFailure();
  // The failed frame's slot is freed, so the in-flight count is back to 0.
  EXPECT_EQ(session->graph()->framesInFlight(), 0);

  // Until startGraph runs again, every frame is refused as kGraphFailed, whatever its time.
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(3)), FrameOutcome::kGraphFailed);
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(4)), FrameOutcome::kGraphFailed);
  const std::vector<QosRecord> failed = Events(30707, -64);
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed[0].sub_cmd, 1002) << "the failure itself";
  EXPECT_THAT(failed[0].msg, ::testing::Optional(HasSubstr(testing::kTestEffectFailure)));
  EXPECT_EQ(failed[1].sub_cmd, 1001) << "the refused frame";
  EXPECT_THAT(Events(30707, -61), IsEmpty()) << "not the settings' fault";
  EXPECT_THAT(Log(), Contains(StartsWith("Nuvela: the graph failed: ")));

  session->startGraph();
  // There are two start successes: the one from StartedSession and this restart.
  EXPECT_THAT(Events(0, -105), ::testing::SizeIs(2));
  // A fresh run takes any first time.
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(1)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(2);
  // Both results carry 1000000 µs, because the fresh run accepted a time lower than the last time
  // of the failed run.
  EXPECT_THAT(delegate_->frame_times(), ElementsAre(1000000, 1000000));
}

TEST_F(NuvelaTest, StartReportsLoadThenStartSuccess) {
  // The stand-in geometry node fails to open unless "use_face_detection_input_source" is
  // present and false, so a successful start shows the side packet too.
  std::shared_ptr<Nuvela> session = Nuvela::create();
  session->startGraph();
  const std::vector<QosRecord> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (QosRecord{0, 0, -103, "Nuvela: load graph success", events[0].start_time, 0}));
  EXPECT_EQ(events[1], (QosRecord{0, 0, -105, "start graph success", events[1].start_time, 0}));
  EXPECT_GE(events[1].start_time, session->initStartTime());
  EXPECT_THAT(Log(), Contains("Nuvela: start graph success"));
}

TEST_F(NuvelaTest, FrameRoundTripDeliversProcessedFrameAndParameters) {
  std::shared_ptr<Nuvela> session = StartedSession();
  const mediapipe::PixelBuffer frame = PatternFrame(6, 4);
  session->processVideoFrame(frame, MediaTime::Make(1, 2));  // 0.5 s
  delegate_->WaitForFrames(1);

  const std::vector<mediapipe::PixelBuffer> frames = delegate_->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width(), 6);
  EXPECT_EQ(frames[0].height(), 4);
  EXPECT_EQ(frames[0].pixel_format(), mediapipe::kPixelFormat32BGRA);
  // The output must equal the inverted input, keep the input's 6x4 size and be BGRA.
  EXPECT_EQ(PackedPixels(frames[0]), InvertedPixels(frame));
  EXPECT_THAT(delegate_->sessions(), ElementsAre(session.get()));

  // The blob the effect saw must equal the first 15 bytes of the session's config, recorded at
  // 500000 µs, which is the 1/2 s submission time.
  const std::string blob(reinterpret_cast<const char*>(session->config()->data()), 15);
  EXPECT_THAT(TestEffectControl::Get().blobs(), ElementsAre(std::make_pair(500000, blob)));
}

TEST_F(NuvelaTest, FaceCountsReachTheDelegateWithTheirFramesTimes) {
  std::shared_ptr<Nuvela> session = StartedSession();
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(1);
  session->processVideoFrame(PatternFrame(4, 4), Seconds(2));
  delegate_->WaitForFrames(2);
  session.reset();  // every output has been delivered once the session is gone
  // The stand-in geometry node finds no face in any frame.
  EXPECT_THAT(delegate_->faces(), ElementsAre(std::make_pair(int64_t{1000000}, 0),
                                              std::make_pair(int64_t{2000000}, 0)));
}

TEST_F(NuvelaTest, FirstFrameIsReportedOncePerSession) {
  std::shared_ptr<Nuvela> session = StartedSession();
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(1);
  session->processVideoFrame(PatternFrame(4, 4), Seconds(2));
  delegate_->WaitForFrames(2);
  // Two frames give one report, with sub_cmd 0 and an empty message, timed from initStartTime; no
  // other 30707 event appears.
  const std::vector<QosRecord> first = Events(30707, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].sub_cmd, 0);
  EXPECT_EQ(first[0].msg, "");
  EXPECT_EQ(first[0].start_time, session->initStartTime());
  EXPECT_GE(first[0].exec_time, 0);
  EXPECT_TRUE(session->isFirstFrameSuccess());
  EXPECT_THAT(Events(), Contains(Field(&QosRecord::cmd, 30707)).Times(1));
}

TEST_F(NuvelaTest, GateDropsSecondFrameButItsParametersEnterTheGraph) {
  std::shared_ptr<Nuvela> session = StartedSession();
  TestEffectControl::Get().Hold();  // the first frame stays in flight
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  session->processVideoFrame(PatternFrame(4, 4), Seconds(2));  // refused by the gate
  TestEffectControl::Get().Release();
  delegate_->WaitForFrames(1);
  session->processVideoFrame(PatternFrame(4, 4), Seconds(3));
  delegate_->WaitForFrames(2);

  EXPECT_EQ(delegate_->frames().size(), 2u);
  std::vector<int64_t> parameter_times;
  // Parameters are recorded for all three times, including the refused one at 2 s, while only two
  // frames come back.
  for (const auto& [time, blob] : TestEffectControl::Get().blobs()) parameter_times.push_back(time);
  EXPECT_THAT(parameter_times, ElementsAre(1000000, 2000000, 3000000));
  // The refused frame is silent: one first-frame report, no error event.
  EXPECT_THAT(Events(30707, 0), ::testing::SizeIs(1));
  EXPECT_THAT(Events(), Not(Contains(Field(&QosRecord::sub_cmd, 1000))));
  EXPECT_EQ(session->graph()->framesInFlight(), 0);
}

TEST_F(NuvelaTest, DroppedFramesAreToldAndResultsCarryTheirFrameTime) {
  std::shared_ptr<Nuvela> session = StartedSession();
  TestEffectControl::Get().Hold();
  // While the first frame is held, each later one returns kDroppedBusy and raises
  // droppedFrameCount. The count is not reset when frames flow again.
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(1)), FrameOutcome::kAccepted);
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(2)), FrameOutcome::kDroppedBusy);
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(3)), FrameOutcome::kDroppedBusy);
  EXPECT_EQ(session->droppedFrameCount(), 2);
  TestEffectControl::Get().Release();
  delegate_->WaitForFrames(1);
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(4)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(2);
  // Only the times of the accepted frames return: 1 s and 4 s, never the dropped 2 s and 3 s.
  EXPECT_THAT(delegate_->frame_times(), ElementsAre(1000000, 4000000));
  EXPECT_EQ(session->droppedFrameCount(), 2);
}

// A host that implements only the original result method still gets every result.
TEST_F(NuvelaTest, ResultMethodWithoutFrameTimeStillReceivesResults) {
  struct LegacyHost : NuvelaDelegate {
    void onEffectResult(Nuvela*, const mediapipe::PixelBuffer&) override { results.Notify(); }
    absl::Notification results;
  };
  auto host = std::make_shared<LegacyHost>();
  std::shared_ptr<Nuvela> session = StartedSession();
  // This replaces the recording delegate with a host that overrides only onEffectResult; the
  // default onEffectResultForFrame forwards each result to it.
  session->setDelegate(host);
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(1)), FrameOutcome::kAccepted);
  host->results.WaitForNotification();
}

// After the first frame, each refusal is reported with its cause, at most once per cause per
// second, and the frame's outcome names it.
TEST_F(NuvelaTest, LaterRefusalsAreReportedOncePerCausePerSecond) {
  std::shared_ptr<Nuvela> session = StartedSession();
  ASSERT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(10)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(1);

  // The elapsed time bounds how many repeats the once-per-second limit may let through.
  const absl::Time start = absl::Now();
  // A camera clock restart (times from 0 again), then the last time repeated.
  for (double seconds : {0.0, 1.0 / 30, 2.0 / 30, 10.0}) {
    EXPECT_EQ(session->processVideoFrameAtSeconds(PatternFrame(4, 4), seconds),
              FrameOutcome::kTimeNotIncreasing)
        << seconds;
  }
  for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(session->processVideoFrameAtSeconds(PatternFrame(4, 4), seconds),
              FrameOutcome::kInvalidTime);
  }
  // Wider than any GL texture here.
  EXPECT_EQ(session->processVideoFrame(PatternFrame(16385, 1), Seconds(11)),
            FrameOutcome::kSubmissionFailed);
  const int64_t seconds_taken = absl::ToInt64Seconds(absl::Now() - start);
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(12)), FrameOutcome::kAccepted);
  delegate_->WaitForFrames(2);

  // Later refusals are grouped by error code under 30707 and sub_cmd 1001. Three codes must
  // appear, one for each refusal kind above, each with a message and exec_time 0, and each at most
  // once more than the whole seconds taken.
  std::map<int32_t, std::vector<QosRecord>> later;
  for (const QosRecord& r : Events()) {
    if (r.cmd == 30707 && r.sub_cmd == 1001) later[r.error_code].push_back(r);
  }
  ASSERT_THAT(later, ::testing::SizeIs(3));
  for (const auto& [code, events] : later) {
    EXPECT_GE(events.size(), 1u) << code;
    EXPECT_LE(events.size(), 1u + seconds_taken) << code;
    ASSERT_TRUE(events[0].msg.has_value());
    EXPECT_EQ(events[0].exec_time, 0);
  }
  EXPECT_THAT(*later[-63][0].msg, HasSubstr("create a new session"));
  EXPECT_THAT(*later[-62][0].msg, HasSubstr("is not a valid graph timestamp"));
  EXPECT_THAT(*later[-60][0].msg, Not(IsEmpty()));
  EXPECT_THAT(Log(), Contains(StartsWith("Nuvela: frame refused: ")).Times(::testing::Ge(3)));
  EXPECT_THAT(Events(30707, 0), ::testing::SizeIs(1)) << "the first-frame report is unchanged";
  EXPECT_THAT(Events(), Not(Contains(Field(&QosRecord::sub_cmd, 1000))));
}

TEST_F(NuvelaTest, MicrosecondsTruncateTowardZero) {
  std::shared_ptr<Nuvela> session = StartedSession();
  session->processVideoFrame(PatternFrame(4, 4), MediaTime::Make(-19, 10'000'000));  // -1.9 µs
  delegate_->WaitForFrames(1);
  session->processVideoFrame(PatternFrame(4, 4), MediaTime::Make(19, 10'000'000));  // 1.9 µs
  delegate_->WaitForFrames(2);
  // 1.2 µs truncates to the same microsecond: the session refuses it, silently after the first.
  session->processVideoFrame(PatternFrame(4, 4), MediaTime::Make(12, 10'000'000));
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(3);

  std::vector<int64_t> times;
  for (const auto& [time, blob] : TestEffectControl::Get().blobs()) times.push_back(time);
  // In microseconds, -1.9 truncates to -1 and 1.9 to 1. 1.2 also truncates to 1, so that frame is
  // refused, and 1 s gives 1000000.
  EXPECT_THAT(times, ElementsAre(-1, 1, 1000000));
  EXPECT_EQ(delegate_->frames().size(), 3u);
  EXPECT_THAT(Events(30707, 0), ::testing::SizeIs(1));
  EXPECT_THAT(Events(), Not(Contains(Field(&QosRecord::sub_cmd, 1000))));
}

TEST_F(NuvelaTest, TimesThatAreNotTimestampsAreRefused) {
  std::shared_ptr<Nuvela> session = StartedSession();
  session->processVideoFrame(PatternFrame(4, 4), MediaTime{});  // not valid: NaN seconds
  const std::vector<QosRecord> first = Events(30707, -50);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].msg.has_value());
  EXPECT_THAT(*first[0].msg, HasSubstr("is not a valid graph timestamp"));

  MediaTime infinite = Seconds(0);
  infinite.flags |= MediaTime::kPositiveInfinity;
  session->processVideoFrame(PatternFrame(4, 4), infinite);
  // 1e300 s is 1e306 µs, far beyond the int64 limit of about 9.2e18, so it cannot be a graph
  // timestamp. It and both infinite times are refused without a further -50 event.
  session->processVideoFrameAtSeconds(PatternFrame(4, 4), 1e300);
  session->processVideoFrameAtSeconds(PatternFrame(4, 4), -std::numeric_limits<double>::infinity());
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(1);
  EXPECT_THAT(Events(30707, -50), ::testing::SizeIs(1));
  EXPECT_THAT(Events(30707, 0), IsEmpty()) << "the first frame was already reported";
  // Only the parameters of the 1 s frame reach the effect.
  EXPECT_THAT(TestEffectControl::Get().blobs(), ::testing::SizeIs(1));
}

TEST_F(NuvelaTest, FramesBeforeStartFailOnlyTheFirstReport) {
  std::shared_ptr<Nuvela> session = Nuvela::create();
  session->updateConfig(EncodedConfig());
  // Both frames are refused because the graph is not running, but only the first is reported.
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  session->processVideoFrame(PatternFrame(4, 4), Seconds(2));
  const std::vector<QosRecord> first = Events(30707, -50);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].sub_cmd, 1000);
  ASSERT_TRUE(first[0].msg.has_value());
  EXPECT_THAT(*first[0].msg, HasSubstr("not running"));
  EXPECT_EQ(first[0].start_time, 0) << "initStartTime before startGraph";
  EXPECT_EQ(session->graph()->framesInFlight(), 0) << "a failed submission frees its slot";
}

TEST_F(NuvelaTest, NonBgraFrameNeverReachesTheGraph) {
  std::shared_ptr<Nuvela> session = StartedSession();
  // The code is printed as a signed 32-bit integer: 0xB0B0B0B0 is negative.
  session->processVideoFrame(PatternFrame(4, 4, 0xB0B0B0B0), Seconds(1));
  session->processVideoFrame(PatternFrame(4, 4, k420v), Seconds(2));
  // 0xB0B0B0B0 read as a signed 32-bit integer is 2964369584 - 4294967296 = -1330597712. The
  // '420v' frame adds no second event, so the format error is expected once.
  EXPECT_THAT(Events(0, -2006),
              ElementsAre(QosRecord{0, 0, -2006,
                                    "Nuvela: Invalid pixel format: -1330597712. Only supports "
                                    "kCVPixelFormatType_32BGRA.",
                                    Events(0, -2006)[0].start_time, 0}));
  EXPECT_THAT(Events(30707, 0), IsEmpty());
  EXPECT_THAT(TestEffectControl::Get().blobs(), IsEmpty());
  EXPECT_FALSE(session->isFirstFrameSuccess());
}

TEST_F(NuvelaTest, MissingConfigurationIsLoggedEveryTimeAndReportedOncePerSession) {
  // Each session runs without a config, so every one of its frames is refused.
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<Nuvela> session = Nuvela::create();
    session->startGraph();
    session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
    session->processVideoFrame(PatternFrame(4, 4), Seconds(2));
    EXPECT_TRUE(session->isFirstReport());
    EXPECT_FALSE(session->isFirstFrameSuccess());
  }
  EXPECT_THAT(Log(), Contains("Nuvela: config not set yet").Times(4)) << "every frame";
  const std::vector<QosRecord> per_session = Events(30704, -1);
  ASSERT_EQ(per_session.size(), 2u) << "once per session";
  for (const QosRecord& e : per_session) {
    EXPECT_EQ(e, (QosRecord{30704, 205, -1, "config not set yet", e.start_time, 0}));
  }
  EXPECT_THAT(Events(0, -1007), ::testing::SizeIs(1)) << "once per process";
  EXPECT_THAT(TestEffectControl::Get().blobs(), IsEmpty());
}

TEST_F(NuvelaTest, PixelOutputOnAnotherStreamIsNotDelivered) {
  std::shared_ptr<Nuvela> session = StartedSession();
  session->setDetailLogEnable(true);
  // This calls the output callback directly with a stream name other than the one that carries
  // results. With detail logging on, the source is logged, but the delegate receives nothing.
  session->mediapipeGraphDidOutputPixelBuffer(*session->graph(), PatternFrame(2, 2), "other_video", 0);
  EXPECT_THAT(delegate_->frames(), IsEmpty());
  EXPECT_THAT(Log(), Contains("Nuvela: mediapipeGraph.didOutputPixelBuffer from 'other_video'"));
  EXPECT_THAT(Log(), Not(Contains("Nuvela: call onEffectResult")));
}

TEST_F(NuvelaTest, DetailLogFollowsTheFlag) {
  std::shared_ptr<Nuvela> quiet = StartedSession();
  quiet->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(1);
  quiet.reset();  // waits for the graph, so every output has been seen
  EXPECT_THAT(Log(), Not(Contains(HasSubstr("processVideoFrame() finish"))));
  EXPECT_THAT(Log(), Not(Contains(HasSubstr("mediapipeGraph."))));
  EXPECT_THAT(Log(), Not(Contains(StartsWith("[TS:"))));

  std::shared_ptr<Nuvela> session = StartedSession();
  session->setDetailLogEnable(true);
  // The frame time is 42 µs. This session shares delegate_ with the released one, so the frame
  // counts include that session's frame.
  session->processVideoFrame(PatternFrame(4, 4), MediaTime::Make(42, 1'000'000));
  delegate_->WaitForFrames(2);
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(3);
  // Face geometry arrives on its own stream and thread, so the test waits for its log line. It
  // then delivers an empty Packet by hand, which logs "No face geometry" once.
  ASSERT_TRUE(WaitForLogLine("[TS:1000000] Number of face instances with geometry: 0 "));
  session->mediapipeGraphDidOutputPacket(*session->graph(), mediapipe::Packet(),
                                         "multi_face_geometry");
  session.reset();

  const std::vector<std::string> log = Log();
  EXPECT_THAT(log, Contains("Nuvela: processVideoFrame() finish").Times(2));
  EXPECT_THAT(log,
              Contains("Nuvela: mediapipeGraph.didOutputPixelBuffer from 'output_video'").Times(2));
  EXPECT_THAT(log, Contains("Nuvela: call onEffectResult").Times(2));
  // There are three packet lines: one for each submitted frame and one for the empty packet
  // delivered by hand.
  EXPECT_THAT(
      log, Contains("Nuvela: mediapipeGraph.didOutputPacket from 'multi_face_geometry'").Times(3));
  // An empty vector is a non-empty packet: it logs a count of 0.
  EXPECT_THAT(log, Contains("[TS:42] Number of face instances with geometry: 0 "));
  EXPECT_THAT(log, Contains("[TS:1000000] Number of face instances with geometry: 0 "));
  EXPECT_THAT(log, Contains(HasSubstr("] No face geometry")).Times(1));
}

TEST_F(NuvelaTest, NoReceiverMeansNoEventsAndNothingElseChanges) {
  Nuvela::updateLogger(nullptr);
  std::shared_ptr<Nuvela> session = StartedSession();
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));
  delegate_->WaitForFrames(1);
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_TRUE(session->isFirstFrameSuccess());
}

TEST_F(NuvelaTest, DelegateIsHeldWeakly) {
  std::shared_ptr<Nuvela> session = StartedSession();
  // The session keeps only a weak reference: dropping the fixture's pointer destroys the delegate,
  // and delegate() then returns null.
  std::weak_ptr<RecordingDelegate> weak = delegate_;
  delegate_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(session->delegate(), nullptr);
  session->processVideoFrame(PatternFrame(4, 4), Seconds(1));  // result discarded, no crash
}

// A session's own receiver gets its events besides the process-wide one, and may drop the host's
// last reference to the session from inside one: the call that reported goes on safely.
TEST_F(NuvelaTest, OwnReceiverGetsTheSessionsEventsAndMayReleaseIt) {
  struct Host : testing::RecordingQosReceiver {
    void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
               const std::optional<std::string>& msg, int64_t start_time,
               int64_t exec_time) override {
      RecordingQosReceiver::onQOS(cmd, sub_cmd, error_code, msg, start_time, exec_time);
      if (cmd == 30707 && sub_cmd == 0) session.reset();  // the first frame's report
    }
    std::shared_ptr<Nuvela> session;
  };
  auto host = std::make_shared<Host>();
  // Nuvela::create(host) makes host the session's own receiver, and the host holds the only strong
  // reference to the session.
  host->session = Nuvela::create(host);
  Nuvela* session = host->session.get();
  session->startGraph();
  session->updateConfig(EncodedConfig());
  // The first-frame report drops that reference inside processVideoFrame. The call still returns
  // kAccepted through the raw pointer and leaves host->session null.
  EXPECT_EQ(session->processVideoFrame(PatternFrame(4, 4), Seconds(1)), FrameOutcome::kAccepted);
  EXPECT_EQ(host->session, nullptr);
  std::vector<int32_t> codes;
  for (const QosRecord& r : host->records()) codes.push_back(r.error_code);
  // The session's own receiver sees load success, start success and code 0, in that order, and the
  // process-wide receiver still gets the start event.
  EXPECT_THAT(codes, ElementsAre(-103, -105, 0));
  EXPECT_THAT(Events(), Contains(Field(&QosRecord::error_code, -105)));
}

TEST_F(NuvelaTest, ExternalResourcePathIsProcessWide) {
  // The path is process-wide state, so the test sets it back to the empty string afterwards.
  Nuvela::setExternalResourcePath("/opt/models");
  EXPECT_EQ(mediapipe::GetExternalResourcePath(), "/opt/models");
  Nuvela::setExternalResourcePath("");
}

}  // namespace
}  // namespace nuvela
