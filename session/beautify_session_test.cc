// The synchronous driver: one result per accepted frame, a refused frame is an error at once
// rather than a wait for a result that never comes, offered frames that find the previous one in
// the graph are dropped, not errors, a failed run is one error and the next frame goes on, and
// drivers leave the process-wide QoS receiver alone.
#include "session/beautify_session.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/qos_receiver.h"
#include "session/testing/recording_qos_receiver.h"
#include "session/testing/session_test_util.h"
#include "session/testing/test_graph_calculators.h"

namespace nuvela {
namespace {

using ::nuvela::testing::PatternFrame;
using ::nuvela::testing::TestEffectControl;
using ::testing::HasSubstr;

std::shared_ptr<NuvelaConfig> EncodedConfig() {
  auto config = std::make_shared<NuvelaConfig>();
  config->encode();
  return config;
}

// The stand-in main graph and a started driver.
class BeautifySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string resources = testing::MakeTempDir("resources");
    testing::WriteGraphResource(resources, testing::TestMainGraphText());
    testing::UseResourceDirectory(resources);
    TestEffectControl::Get().Release();
    TestEffectControl::Get().ClearFailure();
    session_ = NewSession();
  }
  void TearDown() override { TestEffectControl::Get().ClearFailure(); }

  static std::unique_ptr<BeautifySession> NewSession() {
    absl::StatusOr<std::unique_ptr<BeautifySession>> session =
        BeautifySession::Start(EncodedConfig());
    EXPECT_TRUE(session.ok()) << session.status();
    return session.ok() ? *std::move(session) : nullptr;
  }

  const mediapipe::PixelBuffer frame_ = PatternFrame(8, 8);
  std::unique_ptr<BeautifySession> session_;
};

TEST_F(BeautifySessionTest, RefusedFrameIsAnErrorAtOnce) {
  ASSERT_NE(session_, nullptr);
  ASSERT_TRUE(session_->Process(frame_, 1.0).ok());
  // The same time again: the session refuses it, and nothing would ever arrive.
  absl::StatusOr<mediapipe::PixelBuffer> again = session_->Process(frame_, 1.0, absl::Seconds(600));
  EXPECT_EQ(again.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_THAT(again.status().message(), HasSubstr("not after the previous frame's"));
  // The session goes on with the next frame.
  EXPECT_TRUE(session_->Process(frame_, 2.0).ok());
}

TEST_F(BeautifySessionTest, OfferedFramesAreAcceptedOrDroppedAndEveryAcceptedOneHasItsResult) {
  ASSERT_NE(session_, nullptr);
  TestEffectControl::Get().Hold();
  // Offered while the first is held in the graph: the first is accepted, the others dropped.
  for (int i = 0; i < 5; ++i) {
    absl::StatusOr<bool> accepted = session_->Offer(frame_, 1.0 + i / 60.0);
    ASSERT_TRUE(accepted.ok()) << accepted.status();
    EXPECT_EQ(*accepted, i == 0) << i;
  }
  TestEffectControl::Get().Release();
  EXPECT_EQ(session_->accepted(), 1);
  EXPECT_TRUE(session_->WaitForAllResults().ok());
  // Any other refusal is still an error.
  absl::StatusOr<bool> late = session_->Offer(frame_, 1.0);
  EXPECT_EQ(late.status().code(), absl::StatusCode::kFailedPrecondition);
}

// A node fails one frame: that frame's call fails at once with the graph's error, the next call
// starts a fresh run and gets its result; a second failure is one more error, and so on.
TEST_F(BeautifySessionTest, EachFailedRunIsOneErrorAndTheNextFrameGoesOn) {
  ASSERT_NE(session_, nullptr);
  ASSERT_TRUE(session_->Process(frame_, 1.0).ok());
  for (double failing : {2.0, 4.0}) {
    TestEffectControl::Get().FailAt(static_cast<int64_t>(failing * 1e6));
    absl::StatusOr<mediapipe::PixelBuffer> failed =
        session_->Process(frame_, failing, absl::Seconds(600));
    EXPECT_EQ(failed.status().code(), absl::StatusCode::kAborted) << failed.status();
    EXPECT_THAT(failed.status().message(), HasSubstr(testing::kTestEffectFailure));
    TestEffectControl::Get().ClearFailure();
    absl::StatusOr<mediapipe::PixelBuffer> next = session_->Process(frame_, failing + 1);
    ASSERT_TRUE(next.ok()) << next.status();
    EXPECT_EQ(testing::PackedPixels(*next), testing::InvertedPixels(frame_));
  }
}

// Two drivers in one process (two elements in a pipeline, two Python sessions): stopping one
// leaves the host's process-wide receiver in place and the other driver working.
TEST_F(BeautifySessionTest, StoppingOneDriverLeavesTheProcessReceiverAndTheOther) {
  auto receiver = std::make_shared<testing::RecordingQosReceiver>();
  SetQosReceiver(receiver);
  std::unique_ptr<BeautifySession> other = NewSession();
  ASSERT_NE(other, nullptr);
  ASSERT_NE(session_, nullptr);
  other.reset();
  EXPECT_EQ(GetQosReceiver(), receiver);
  TestEffectControl::Get().FailAt(2'000'000);
  ASSERT_TRUE(session_->Process(frame_, 1.0).ok());
  EXPECT_THAT(session_->Process(frame_, 2.0).status().message(),
              HasSubstr(testing::kTestEffectFailure));
  SetQosReceiver(nullptr);
}

}  // namespace
}  // namespace nuvela
