/*
 * Tests the QoS reporter against a recording receiver. Queued events go in through AddQos and are
 * read back only after WaitUntilIdle, while direct events through IOS_VQosEventCallback are read
 * at once. The fixture drains the queue before and after each test, so no event of one test
 * reaches another test's receiver. The cases cover the microsecond to millisecond conversion, the
 * error code derived from sub_cmd, per-thread order, dropping without a receiver, the UTF-8 check
 * on the message, and a receiver replaced while a delivery is in progress.
 */
#include "session/vqos.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/qos_receiver.h"
#include "session/testing/recording_qos_receiver.h"

namespace nuvela {
namespace {

using ::nuvela::testing::QosRecord;
using ::nuvela::testing::RecordingQosReceiver;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts with an empty queue and a fresh receiver.
class VqosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waiting before installing the receiver keeps events left over from an earlier test out of
    // this test's records.
    VQOS::GetInstance()->WaitUntilIdle();
    SetQosReceiver(receiver_);
  }
  void TearDown() override {
    // Waiting before clearing the receiver leaves nothing of this test pending when the next test
    // installs its own receiver.
    VQOS::GetInstance()->WaitUntilIdle();
    SetQosReceiver(nullptr);
  }

  std::vector<QosRecord> DeliveredQueued() {
    // Every event queued before this call has been delivered or dropped by the time the records
    // are read.
    VQOS::GetInstance()->WaitUntilIdle();
    return receiver_->records();
  }

  std::shared_ptr<RecordingQosReceiver> receiver_ = std::make_shared<RecordingQosReceiver>();
};

TEST_F(VqosTest, QueuedEventReachesReceiverInMilliseconds) {
  const int64_t start = 1'700'000'000'123'456;  // µs since the epoch
  // Worked through: start 1,700,000,000,123,456 µs becomes 1,700,000,000,123 ms, the 2500 µs
  // duration truncates to 2 ms, and the nonzero sub_cmd 406 gives error code -1.
  VQOS::GetInstance()->AddQos(30706, 406, "", start, start + 2500);
  EXPECT_THAT(DeliveredQueued(), ElementsAre(QosRecord{30706, 406, -1, "", start / 1000, 2}));
}

struct ErrorCodeCase {
  int32_t sub_cmd;
  int32_t error_code;
};

TEST_F(VqosTest, QueuedErrorCodeIsZeroOnlyForSubCmdZero) {
  // Negative and large sub_cmd values show that any nonzero value maps to -1, not only positive
  // ones.
  const ErrorCodeCase cases[] = {{0, 0}, {1, -1}, {300, -1}, {-10001, -1}, {-50000, -1}};
  for (const ErrorCodeCase& c : cases) VQOS::GetInstance()->AddQos(0, c.sub_cmd, "m", 0, 0);
  const std::vector<QosRecord> records = DeliveredQueued();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].sub_cmd, cases[i].sub_cmd);
    EXPECT_EQ(records[i].error_code, cases[i].error_code) << "sub_cmd " << cases[i].sub_cmd;
  }
}

TEST_F(VqosTest, MicrosecondsTruncateTowardZero) {
  // Start -1999 µs gives -1 ms (not -2); a duration of -1500 µs gives -1 ms.
  VQOS::GetInstance()->AddQos(0, 0, "neg", -1999, -3499);
  // Start 1999 µs gives 1 ms, and the duration 3998 - 1999 = 1999 µs also gives 1 ms.
  VQOS::GetInstance()->AddQos(0, 0, "pos", 1999, 3998);
  EXPECT_THAT(DeliveredQueued(),
              ElementsAre(QosRecord{0, 0, 0, "neg", -1, -1}, QosRecord{0, 0, 0, "pos", 1, 1}));
}

TEST_F(VqosTest, EventsOfOneThreadArriveInOrder) {
  VQOS::GetInstance()->AddQos(1, 0, "first", 0, 0);
  VQOS::GetInstance()->AddQos(2, 0, "second", 0, 0);
  VQOS::GetInstance()->AddQos(3, 0, "third", 0, 0);
  EXPECT_THAT(DeliveredQueued(),
              ElementsAre(QosRecord{1, 0, 0, "first", 0, 0}, QosRecord{2, 0, 0, "second", 0, 0},
                          QosRecord{3, 0, 0, "third", 0, 0}));
}

TEST_F(VqosTest, ConcurrentReportersKeepTheirOwnOrder) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Start i*1000 µs arrives as i ms, so each thread's records should read 0, 1, 2 and so on;
      // threads may interleave with one another.
      for (int i = 0; i < kEvents; ++i) VQOS::GetInstance()->AddQos(t, 0, "", i * 1000, i * 1000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<QosRecord> records = DeliveredQueued();
  ASSERT_EQ(records.size(), kThreads * kEvents);
  std::vector<int64_t> next(kThreads, 0);
  // cmd carries the thread index, and next[cmd] is the millisecond value that thread's next record
  // must have.
  for (const QosRecord& r : records) EXPECT_EQ(r.start_time, next[r.cmd]++) << "thread " << r.cmd;
}

TEST_F(VqosTest, EventsQueuedWithoutReceiverAreNotReplayed) {
  SetQosReceiver(nullptr);
  VQOS::GetInstance()->AddQos(0, 0, "lost", 0, 0);
  // Waiting here ensures "lost" was taken from the queue while no receiver was set, before the new
  // one is installed.
  VQOS::GetInstance()->WaitUntilIdle();
  SetQosReceiver(receiver_);
  VQOS::GetInstance()->AddQos(0, 0, "kept", 0, 0);
  EXPECT_THAT(DeliveredQueued(), ElementsAre(QosRecord{0, 0, 0, "kept", 0, 0}));
}

TEST_F(VqosTest, DirectEventIsDeliveredSynchronouslyAsGiven) {
  // No conversion on this road: the negative exec_time and error code -3 arrive unchanged.
  IOS_VQosEventCallback(30707, 1000, -3, "start failed", 1234, -5);
  // No waiting: the receiver has the event when the call returns.
  EXPECT_THAT(receiver_->records(), ElementsAre(QosRecord{30707, 1000, -3, "start failed", 1234, -5}));
}

TEST_F(VqosTest, MessageIsAbsentOnlyWhenNotUtf8) {
  IOS_VQosEventCallback(0, 0, 1, "", 0, 0);
  IOS_VQosEventCallback(0, 0, 2, "caf\xC3\xA9", 0, 0);
  // A lead byte with no continuation byte makes the message absent, while the complete two-byte
  // sequence above stays.
  IOS_VQosEventCallback(0, 0, 3, "bad \xC3", 0, 0);
  // The queued road applies the same check; this record comes last because the direct events were
  // recorded on the calling thread first.
  VQOS::GetInstance()->AddQos(0, 7, "\xFF", 0, 0);
  const std::vector<QosRecord> records = DeliveredQueued();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].msg, std::optional<std::string>(""));
  EXPECT_EQ(records[1].msg, std::optional<std::string>("caf\xC3\xA9"));
  EXPECT_EQ(records[2].msg, std::nullopt);
  EXPECT_EQ(records[3].msg, std::nullopt);
}

TEST_F(VqosTest, NoReceiverDropsDirectAndQueuedEvents) {
  SetQosReceiver(nullptr);
  IOS_VQosEventCallback(0, 0, -101, "x", 0, 0);
  VQOS::GetInstance()->AddQos(0, 0, "y", 0, 0);
  // Passes no event, so nothing reaches the records.
  VQosEventCallback(nullptr);  // ignored
  EXPECT_THAT(DeliveredQueued(), IsEmpty());
}

// A receiver that holds the delivery until the test lets it go.
class BlockingReceiver : public QosReceiver {
 public:
  void onQOS(int32_t, int32_t, int32_t, const std::optional<std::string>&, int64_t,
             int64_t) override {
    // Signals the test that delivery has begun, then holds the worker until released, so the test
    // can act mid-delivery.
    entered_.Notify();
    release_.WaitForNotification();
  }
  absl::Notification entered_;
  absl::Notification release_;
};

TEST_F(VqosTest, ReplacingReceiverDuringDeliveryKeepsItAlive) {
  auto blocking = std::make_shared<BlockingReceiver>();
  std::weak_ptr<BlockingReceiver> weak = blocking;
  SetQosReceiver(blocking);
  VQOS::GetInstance()->AddQos(0, 0, "held", 0, 0);
  blocking->entered_.WaitForNotification();

  SetQosReceiver(receiver_);  // the registry lets go of the blocking receiver
  std::shared_ptr<BlockingReceiver> keep_release_alive = blocking;
  blocking.reset();
  // With the registry and the test's pointer gone, only the reference taken by the delivery keeps
  // the receiver alive.
  EXPECT_FALSE(weak.expired()) << "the delivery in progress must hold its own reference";
  keep_release_alive->release_.Notify();
  keep_release_alive.reset();
  // After release, the worker's reference is the last; once idle, the delivery has ended and the
  // receiver is gone.
  VQOS::GetInstance()->WaitUntilIdle();
  EXPECT_TRUE(weak.expired());

  // The worker goes on delivering after the held delivery, now to the new receiver.
  VQOS::GetInstance()->AddQos(0, 0, "next", 0, 0);
  EXPECT_THAT(DeliveredQueued(), ElementsAre(QosRecord{0, 0, 0, "next", 0, 0}));
}

}  // namespace
}  // namespace nuvela
