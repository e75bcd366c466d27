/*
 * Drives the C interface against the test main graph, written into a fresh temporary resource
 * directory. Callbacks record what they receive into mutex-guarded structs that live on the test's
 * stack, and each test clears its callbacks or destroys its session before those structs go out of
 * scope. The tests check a full frame round trip, refusal of bad arguments, the code for each kind
 * of refusal, and that a removed callback is neither running nor called again. They also check
 * that callbacks may remove themselves, that a session may be destroyed from inside either
 * callback, and that concurrent QoS setters leave the last one in effect.
 */
#include "session/nuvela_c.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/qos_receiver.h"
#include "session/testing/session_test_util.h"
#include "session/vqos.h"

namespace {

using ::testing::Contains;
using ::testing::Pair;

// What the callbacks saw.
struct Received {
  // Guards all three vectors, since frames arrive on a graph thread and events on QoS threads
  // while the test reads them on its own.
  absl::Mutex mu;
  std::vector<std::vector<uint8_t>> frames ABSL_GUARDED_BY(mu);
  std::vector<std::pair<int, int>> sizes ABSL_GUARDED_BY(mu);
  std::vector<std::pair<int32_t, std::string>> events ABSL_GUARDED_BY(mu);
};

// Packs the frame row by row, copying width*4 bytes starting at y*bytes_per_row. For width 5 that
// is 20 bytes per row, whatever the stride, so frames compare independently of row padding.
void OnFrame(void* user_data, const uint8_t* bgra, int32_t width, int32_t height,
             int32_t bytes_per_row) {
  auto* received = static_cast<Received*>(user_data);
  std::vector<uint8_t> packed;
  for (int y = 0; y < height; ++y) {
    packed.insert(packed.end(), bgra + y * bytes_per_row, bgra + y * bytes_per_row + width * 4);
  }
  absl::MutexLock lock(&received->mu);
  received->frames.push_back(std::move(packed));
  received->sizes.emplace_back(width, height);
}

void OnQos(void* user_data, int32_t cmd, int32_t sub_cmd, int32_t error_code, const char* msg,
           int64_t start_time, int64_t exec_time) {
  auto* received = static_cast<Received*>(user_data);
  absl::MutexLock lock(&received->mu);
  // A NULL message is stored as "<absent>" so it stays distinguishable from an empty one.
  received->events.emplace_back(error_code, msg != nullptr ? msg : "<absent>");
}

TEST(NuvelaCTest, FrameRoundTrip) {
  const std::string resources = nuvela::testing::MakeTempDir("resources");
  nuvela::testing::WriteGraphResource(resources, nuvela::testing::TestMainGraphText());
  nuvela::testing::UseResourceDirectory(resources);
  Received received;
  // The QoS callback is set before nuvela_create, so events from creation and start are recorded
  // too.
  nuvela_set_qos_callback(&OnQos, &received);

  NuvelaSession* session = nuvela_create();
  ASSERT_NE(session, nullptr);
  nuvela_set_frame_callback(session, &OnFrame, &received);
  nuvela_start(session);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  settings.lip_enable = 1;
  settings.lip_level = 100;
  nuvela_set_settings(session, &settings);

  const mediapipe::PixelBuffer frame = nuvela::testing::PatternFrame(5, 3);
  ASSERT_EQ(nuvela_submit_bgra(session, frame.data(), frame.width(), frame.height(),
                               frame.bytes_per_row(), 0.25),
            0);
  {
    absl::MutexLock lock(&received.mu);
    // Await releases the mutex while waiting and holds it again once at least one frame has
    // arrived.
    received.mu.Await(absl::Condition(
        +[](std::vector<std::vector<uint8_t>>* frames) { return !frames->empty(); },
        &received.frames));
    EXPECT_THAT(received.sizes, ::testing::ElementsAre(Pair(5, 3)));
    EXPECT_EQ(received.frames[0], nuvela::testing::InvertedPixels(frame));
  }
  const auto blobs = nuvela::testing::TestEffectControl::Get().blobs();
  ASSERT_EQ(blobs.size(), 1u);
  // The submitted 0.25 seconds reaches the effect as 250000 microseconds.
  EXPECT_EQ(blobs[0].first, 250000);
  EXPECT_EQ(blobs[0].second, std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\x64", 15));

  nuvela_destroy(session);
  // Cleared before `received` leaves scope; once the setter returns, OnQos is neither running nor
  // called again with its address.
  nuvela_set_qos_callback(nullptr, nullptr);
  absl::MutexLock lock(&received.mu);
  EXPECT_THAT(received.events, Contains(Pair(-105, "start graph success")));
  EXPECT_THAT(received.events, Contains(Pair(0, "")));  // the first frame's report
}

TEST(NuvelaCTest, BadArgumentsAreRefused) {
  const uint8_t pixels[16] = {};
  // A NULL session is refused before any resources are set up.
  EXPECT_EQ(nuvela_submit_bgra(nullptr, pixels, 2, 2, 8, 0.0), -1);
  nuvela::testing::UseResourceDirectory(nuvela::testing::MakeTempDir("empty"));
  NuvelaSession* session = nuvela_create();  // no graph description: still a session
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(nuvela_submit_bgra(session, nullptr, 2, 2, 8, 0.0), -1);
  EXPECT_EQ(nuvela_submit_bgra(session, pixels, 0, 2, 8, 0.0), -1);
  // Rows of a 2-pixel-wide BGRA frame need 8 bytes, so a bytes_per_row of 4 is too short.
  EXPECT_EQ(nuvela_submit_bgra(session, pixels, 2, 2, 4, 0.0), -1);
  // These calls with NULL arguments must return without effect or crash.
  nuvela_set_settings(session, nullptr);
  nuvela_set_frame_callback(session, nullptr, nullptr);
  nuvela_start(nullptr);
  nuvela_set_settings(nullptr, nullptr);
  nuvela_settings_init(nullptr);
  nuvela_set_external_resource_path(nullptr);
  nuvela_destroy(session);
  nuvela_destroy(nullptr);
}

// Frame times of the results, through the timed callback.
struct Timed {
  absl::Mutex mu;
  std::vector<int64_t> times ABSL_GUARDED_BY(mu);
  // Blocks until at least `count` frame times have been recorded.
  void WaitFor(size_t count) {
    auto enough = [this, count]()
                      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) { return times.size() >= count; };
    absl::MutexLock lock(&mu, absl::Condition(&enough));
  }
};

void OnTimedFrame(void* user_data, const uint8_t*, int32_t, int32_t, int32_t,
                  int64_t frame_time_us) {
  auto* timed = static_cast<Timed*>(user_data);
  absl::MutexLock lock(&timed->mu);
  timed->times.push_back(frame_time_us);
}

int Submit(NuvelaSession* session, const mediapipe::PixelBuffer& frame, double seconds) {
  return nuvela_submit_bgra(session, frame.data(), frame.width(), frame.height(),
                            frame.bytes_per_row(), seconds);
}

// A started session over the test main graph.
NuvelaSession* StartedSession() {
  const std::string resources = nuvela::testing::MakeTempDir("resources");
  nuvela::testing::WriteGraphResource(resources, nuvela::testing::TestMainGraphText());
  nuvela::testing::UseResourceDirectory(resources);
  // Releases the test effect before creating the session, so a hold left by an earlier test cannot
  // keep frames in the graph.
  nuvela::testing::TestEffectControl::Get().Release();
  NuvelaSession* session = nuvela_create();
  nuvela_start(session);
  // May return NULL when creation fails; callers assert on it.
  return session;
}

TEST(NuvelaCTest, EachRefusalHasItsCode) {
  NuvelaSession* session = StartedSession();
  ASSERT_NE(session, nullptr);
  Timed timed;
  nuvela_set_timed_frame_callback(session, &OnTimedFrame, &timed);
  const mediapipe::PixelBuffer frame = nuvela::testing::PatternFrame(4, 4);
  // Without settings, the frame is refused before it enters the graph.
  EXPECT_EQ(Submit(session, frame, 0.5), NUVELA_ERROR_NO_SETTINGS);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  nuvela_set_settings(session, &settings);

  // Holding the effect keeps the frame at 1.0 inside the graph, so the frame at 2.0 finds it busy
  // and is dropped.
  nuvela::testing::TestEffectControl::Get().Hold();
  EXPECT_EQ(Submit(session, frame, 1.0), NUVELA_OK);
  EXPECT_EQ(Submit(session, frame, 2.0), NUVELA_DROPPED_BUSY);
  nuvela::testing::TestEffectControl::Get().Release();
  // Waits for the 1.0 result, so the graph is free before the time checks below.
  timed.WaitFor(1);
  EXPECT_EQ(Submit(session, frame, 0.5), NUVELA_ERROR_TIME_NOT_INCREASING);
  // 2.0 is refused as well: the dropped frame's 2.0 still counts as the previous time, and it is
  // not after itself.
  EXPECT_EQ(Submit(session, frame, 2.0), NUVELA_ERROR_TIME_NOT_INCREASING);
  EXPECT_EQ(Submit(session, frame, std::nan("")), NUVELA_ERROR_INVALID_TIME);
  const mediapipe::PixelBuffer too_wide = nuvela::testing::PatternFrame(16385, 1);
  // A row 16385 pixels wide is refused by the graph, not by Wrap, so the code is SUBMISSION_FAILED
  // rather than INVALID_ARGUMENT.
  EXPECT_EQ(Submit(session, too_wide, 3.0), NUVELA_ERROR_SUBMISSION_FAILED);
  // The session keeps going after the refusals: a later time enters normally.
  EXPECT_EQ(Submit(session, frame, 4.0), NUVELA_OK);
  timed.WaitFor(2);
  {
    absl::MutexLock lock(&timed.mu);
    // Only the two accepted frames produce results, at 1.0 and 4.0 seconds, which give 1000000 and
    // 4000000 microseconds.
    EXPECT_THAT(timed.times, ::testing::ElementsAre(1000000, 4000000));
  }
  nuvela_destroy(session);

  // Never started: even with settings, every submission fails.
  NuvelaSession* not_started = nuvela_create();
  nuvela_set_settings(not_started, &settings);
  EXPECT_EQ(Submit(not_started, frame, 1.0), NUVELA_ERROR_SUBMISSION_FAILED);
  EXPECT_EQ(Submit(not_started, frame, 2.0), NUVELA_ERROR_SUBMISSION_FAILED);
  nuvela_destroy(not_started);
}

// A callback that holds its call until released, and the order of what happened.
struct HeldCall {
  absl::Notification entered, release;
  // sequence orders the end of the held call against the setter's return; calls counts every
  // invocation, including those not held.
  std::atomic<int> sequence{0};
  std::atomic<int> calls{0};
  int call_ended = -1, setter_returned = -1;

  void Run() {
    // Only the first invocation is held; later ones only count.
    if (calls.fetch_add(1) > 0) return;
    entered.Notify();
    release.WaitForNotification();
    call_ended = sequence.fetch_add(1);
  }
  // Runs `remove` on a thread of its own while the first call is held, then releases the call.
  // A setter that does not wait returns first: the pause gives it the time to.
  void RemoveWhileHeld(const std::function<void()>& remove) {
    entered.WaitForNotification();
    std::thread setter([&] {
      remove();
      setter_returned = sequence.fetch_add(1);
    });
    absl::SleepFor(absl::Milliseconds(50));
    release.Notify();
    setter.join();
  }
};

void OnHeldFrame(void* user_data, const uint8_t*, int32_t, int32_t, int32_t) {
  static_cast<HeldCall*>(user_data)->Run();
}

TEST(NuvelaCTest, RemovedFrameCallbackIsNotRunningAndNeverRunsAgain) {
  NuvelaSession* session = StartedSession();
  ASSERT_NE(session, nullptr);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  nuvela_set_settings(session, &settings);
  HeldCall held;
  nuvela_set_frame_callback(session, &OnHeldFrame, &held);
  const mediapipe::PixelBuffer frame = nuvela::testing::PatternFrame(4, 4);
  ASSERT_EQ(Submit(session, frame, 1.0), NUVELA_OK);
  held.RemoveWhileHeld([&] { nuvela_set_frame_callback(session, nullptr, nullptr); });
  // The held call ended before the setter returned, so the setter waited for the call it removed.
  EXPECT_LT(held.call_ended, held.setter_returned);
  // The next result goes to the callback set now, and never to the removed one.
  Timed timed;
  nuvela_set_timed_frame_callback(session, &OnTimedFrame, &timed);
  ASSERT_EQ(Submit(session, frame, 2.0), NUVELA_OK);
  timed.WaitFor(1);
  nuvela_destroy(session);
  // The removed callback saw only the first frame; the result for 2.0 went to the timed callback
  // alone.
  EXPECT_EQ(held.calls.load(), 1);
}

struct SelfRemoving {
  NuvelaSession* session = nullptr;
  absl::Notification done;
};

void OnFrameRemovingItself(void* user_data, const uint8_t*, int32_t, int32_t, int32_t) {
  auto* self = static_cast<SelfRemoving*>(user_data);
  nuvela_set_frame_callback(self->session, nullptr, nullptr);  // must not wait for this call
  self->done.Notify();
}

TEST(NuvelaCTest, FrameCallbackCanRemoveItself) {
  SelfRemoving self;
  self.session = StartedSession();
  ASSERT_NE(self.session, nullptr);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  nuvela_set_settings(self.session, &settings);
  nuvela_set_frame_callback(self.session, &OnFrameRemovingItself, &self);
  const mediapipe::PixelBuffer frame = nuvela::testing::PatternFrame(4, 4);
  ASSERT_EQ(Submit(self.session, frame, 1.0), NUVELA_OK);
  // Would never be notified if the setter inside the callback waited for the call it is in.
  self.done.WaitForNotification();
  nuvela_destroy(self.session);
}

void OnHeldQos(void* user_data, int32_t, int32_t, int32_t, const char*, int64_t, int64_t) {
  static_cast<HeldCall*>(user_data)->Run();
}

TEST(NuvelaCTest, RemovedQosCallbackIsNotRunningAndNeverRunsAgain) {
  HeldCall held;
  nuvela_set_qos_callback(&OnHeldQos, &held);
  // The reporter thread's event reaches OnHeldQos and is held there while the removal runs.
  std::thread reporter([] { IOS_VQosEventCallback(30704, 205, -1, "held", 1, 0); });
  held.RemoveWhileHeld([] { nuvela_set_qos_callback(nullptr, nullptr); });
  reporter.join();
  EXPECT_LT(held.call_ended, held.setter_returned);
  // Delivered after the removal; the count staying at 1 shows the removed callback is not called.
  IOS_VQosEventCallback(30704, 205, -1, "after removal", 2, 0);
  EXPECT_EQ(held.calls.load(), 1);
}

}  // namespace

// A host that destroys its session from a callback: in the QoS callback, at the first frame's
// report, which comes while the submission that raised it is under way; in the frame callback,
// on a graph thread that the session's stop would otherwise wait for.
struct Destroyer {
  NuvelaSession* session = nullptr;
  int32_t cmd = 0;  // of the QoS event that destroys the session
  absl::Notification destroyed;

  void Destroy() {
    nuvela_destroy(session);
    destroyed.Notify();
  }
};

void OnQosDestroying(void* user_data, int32_t cmd, int32_t sub_cmd, int32_t, const char*, int64_t,
                     int64_t) {
  auto* destroyer = static_cast<Destroyer*>(user_data);
  // Only the first matching event destroys the session; the notification guard keeps a later event
  // from deleting it a second time.
  if (cmd == destroyer->cmd && sub_cmd == 0 && !destroyer->destroyed.HasBeenNotified()) {
    destroyer->Destroy();
  }
}

void OnFrameDestroying(void* user_data, const uint8_t*, int32_t, int32_t, int32_t) {
  static_cast<Destroyer*>(user_data)->Destroy();
}

TEST(NuvelaCTest, SessionCanBeDestroyedFromTheQosCallback) {
  Destroyer destroyer;
  destroyer.cmd = 30707;  // the first frame's report (30707, 0)
  destroyer.session = StartedSession();
  ASSERT_NE(destroyer.session, nullptr);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  nuvela_set_settings(destroyer.session, &settings);
  nuvela_set_qos_callback(&OnQosDestroying, &destroyer);
  const mediapipe::PixelBuffer frame = nuvela::testing::PatternFrame(4, 4);
  EXPECT_EQ(Submit(destroyer.session, frame, 1.0), NUVELA_OK);
  // Checked without waiting: the first frame's report is delivered before Submit returns.
  EXPECT_TRUE(destroyer.destroyed.HasBeenNotified());
  // Cleared before `destroyer` leaves scope.
  nuvela_set_qos_callback(nullptr, nullptr);
}

TEST(NuvelaCTest, SessionCanBeDestroyedFromTheFrameCallback) {
  Destroyer destroyer;
  destroyer.session = StartedSession();
  ASSERT_NE(destroyer.session, nullptr);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  nuvela_set_settings(destroyer.session, &settings);
  nuvela_set_frame_callback(destroyer.session, &OnFrameDestroying, &destroyer);
  const mediapipe::PixelBuffer frame = nuvela::testing::PatternFrame(4, 4);
  ASSERT_EQ(Submit(destroyer.session, frame, 1.0), NUVELA_OK);
  // Returns: the destroy inside the callback does not wait for the graph it is called from.
  destroyer.destroyed.WaitForNotification();
}

// Counts probe events reaching OnProbe; ProbeArrives resets it before each delivery.
std::atomic<int> probes{0};

void OnProbe(void*, int32_t, int32_t, int32_t, const char* msg, int64_t, int64_t) {
  if (msg != nullptr && std::string(msg) == "probe") probes.fetch_add(1);
}

// Whether a probe event reaches OnProbe through `deliver`.
bool ProbeArrives(const std::function<void()>& deliver) {
  probes = 0;
  deliver();
  // Exactly one arrival is required, so a doubled delivery fails as well as a missing one.
  return probes.exchange(0) == 1;
}

// Two setters at once: one thread removes the callback while a call of it runs (so it waits for
// that call), and the call, once the removal has taken effect, sets a new callback from inside,
// which is then the last one set. Events must reach it, whichever setter finishes last.
struct SetterRace {
  std::shared_ptr<nuvela::QosReceiver> receiver;
  std::atomic<int> calls{0};
  absl::Notification entered;
};

void OnQosRacing(void* user_data, int32_t, int32_t, int32_t, const char* msg, int64_t, int64_t) {
  auto* race = static_cast<SetterRace*>(user_data);
  race->calls.fetch_add(1);
  if (msg == nullptr || std::string(msg) != "start") return;
  race->entered.Notify();
  // While this callback is still set, a probe through the receiver reaches it.
  int before;
  // Sends probes through the receiver until one no longer reaches this callback. Each probe that
  // does arrive raises `calls`, so the loop ends only once the remover's null callback has taken
  // effect.
  do {
    before = race->calls.load();
    race->receiver->onQOS(0, 0, 0, std::string("probe"), 0, 0);
  } while (race->calls.load() != before);
  // Sets a new callback from inside the removed one's call, while the remover thread may still be
  // inside its own setter.
  nuvela_set_qos_callback(&OnProbe, nullptr);
}

TEST(NuvelaCTest, ConcurrentQosCallbackSettersLeaveTheLastOneInEffect) {
  SetterRace race;
  // A callback is set first so the receiver is registered and GetQosReceiver can return it.
  nuvela_set_qos_callback(&OnProbe, nullptr);
  race.receiver = nuvela::GetQosReceiver();
  ASSERT_NE(race.receiver, nullptr);
  nuvela_set_qos_callback(&OnQosRacing, &race);
  std::thread call([] { IOS_VQosEventCallback(0, 0, 0, "start", 0, 0); });
  race.entered.WaitForNotification();
  // The removal runs while OnQosRacing is in progress, so this setter waits for that call.
  std::thread remover([] { nuvela_set_qos_callback(nullptr, nullptr); });
  call.join();
  remover.join();
  // After both setters finish, the probe must reach OnProbe, the callback set last.
  EXPECT_TRUE(ProbeArrives([] { IOS_VQosEventCallback(0, 0, 0, "probe", 0, 0); }))
      << "the callback set last is not in effect";
  nuvela_set_qos_callback(nullptr, nullptr);
}
