#include "session/nuvela_c.h"

#include <cstring>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/testing/session_test_util.h"

namespace {

using ::testing::Contains;
using ::testing::Pair;

// What the callbacks saw.
struct Received {
  absl::Mutex mu;
  std::vector<std::vector<uint8_t>> frames ABSL_GUARDED_BY(mu);
  std::vector<std::pair<int, int>> sizes ABSL_GUARDED_BY(mu);
  std::vector<std::pair<int32_t, std::string>> events ABSL_GUARDED_BY(mu);
};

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
  received->events.emplace_back(error_code, msg != nullptr ? msg : "<absent>");
}

TEST(NuvelaCTest, FrameRoundTrip) {
  const std::string resources = nuvela::testing::MakeTempDir("resources");
  nuvela::testing::WriteGraphResource(resources, nuvela::testing::TestMainGraphText());
  nuvela::testing::UseResourceDirectory(resources);
  Received received;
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
    received.mu.Await(absl::Condition(
        +[](std::vector<std::vector<uint8_t>>* frames) { return !frames->empty(); },
        &received.frames));
    EXPECT_THAT(received.sizes, ::testing::ElementsAre(Pair(5, 3)));
    EXPECT_EQ(received.frames[0], nuvela::testing::InvertedPixels(frame));
  }
  const auto blobs = nuvela::testing::TestEffectControl::Get().blobs();
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0].first, 250000);
  EXPECT_EQ(blobs[0].second, std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\x64", 15));

  nuvela_destroy(session);
  nuvela_set_qos_callback(nullptr, nullptr);
  absl::MutexLock lock(&received.mu);
  EXPECT_THAT(received.events, Contains(Pair(-105, "start graph success")));
  EXPECT_THAT(received.events, Contains(Pair(0, "")));  // the first frame's report
}

TEST(NuvelaCTest, BadArgumentsAreRefused) {
  const uint8_t pixels[16] = {};
  EXPECT_EQ(nuvela_submit_bgra(nullptr, pixels, 2, 2, 8, 0.0), -1);
  nuvela::testing::UseResourceDirectory(nuvela::testing::MakeTempDir("empty"));
  NuvelaSession* session = nuvela_create();  // no graph description: still a session
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(nuvela_submit_bgra(session, nullptr, 2, 2, 8, 0.0), -1);
  EXPECT_EQ(nuvela_submit_bgra(session, pixels, 0, 2, 8, 0.0), -1);
  EXPECT_EQ(nuvela_submit_bgra(session, pixels, 2, 2, 4, 0.0), -1);
  nuvela_set_settings(session, nullptr);
  nuvela_set_frame_callback(session, nullptr, nullptr);
  nuvela_start(nullptr);
  nuvela_set_settings(nullptr, nullptr);
  nuvela_settings_init(nullptr);
  nuvela_set_external_resource_path(nullptr);
  nuvela_destroy(session);
  nuvela_destroy(nullptr);
}

}  // namespace
