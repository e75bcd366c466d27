// A camera thread submits frames while a UI thread changes the settings, through the C++ and the
// C API: the pattern of a real host. Run under ASan and TSan (see scripts/test), where a frame
// that read a configuration freed by the other thread fails.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/log_sink.h"
#include "session/nuvela.h"
#include "session/nuvela_c.h"
#include "session/nuvela_config.h"
#include "session/testing/session_test_util.h"
#include "session/testing/test_graph_calculators.h"

namespace nuvela {
namespace {

constexpr int kFrames = 1000;

// Settings whose fourteen levels all equal `level`, so that a blob mixed from two settings shows.
std::shared_ptr<NuvelaConfig> UniformConfig(int level) {
  auto config = std::make_shared<NuvelaConfig>();
  config->setVlineLevel(level);
  config->setSkinSmoothLevel(level);
  config->setSkinSmoothBright(level);
  config->setColorExposure(level);
  config->setColorHighlights(level);
  config->setColorShadows(level);
  config->setColorContrast(level);
  config->setColorBrightness(level);
  config->setColorSaturation(level);
  config->setColorVibrance(level);
  config->setColorSharpness(level);
  config->setColorVignette(level);
  config->setColorAvgLum(level);
  config->setLipLevel(level);
  config->encode();
  return config;
}

// Every blob the effect stand-in received was one configuration's, whole.
void ExpectOnlyWholeBlobs() {
  for (const auto& [time, blob] : testing::TestEffectControl::Get().blobs()) {
    ASSERT_EQ(blob.size(), 15u) << time;
    for (size_t i = 2; i < blob.size(); ++i) EXPECT_EQ(blob[i], blob[1]) << time;
  }
}

class SettingsFromAnotherThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string resources = testing::MakeTempDir("resources");
    testing::WriteGraphResource(resources, testing::TestMainGraphText());
    testing::UseResourceDirectory(resources);
    testing::TestEffectControl::Get().Release();
    testing::TestEffectControl::Get().ClearBlobs();
    // Thousands of settings objects, each logging its creation.
    SetLogSink([](absl::string_view) {});
  }
  void TearDown() override { SetLogSink(nullptr); }
};

TEST_F(SettingsFromAnotherThreadTest, CppSessionTakesOneSnapshotPerFrame) {
  std::shared_ptr<Nuvela> session = Nuvela::create();
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  session->setDelegate(delegate);
  session->startGraph();
  session->updateConfig(UniformConfig(0));
  std::atomic<bool> done{false};
  std::thread ui([&] {
    for (int i = 1; !done.load(); ++i) {
      session->updateConfig(i % 3 == 0 ? nullptr : UniformConfig(i % 100));
    }
  });
  const mediapipe::PixelBuffer frame = testing::PatternFrame(8, 8);
  int accepted = 0;
  for (int i = 0; i < kFrames; ++i) {
    if (session->processVideoFrameAtSeconds(frame, i / 30.0) == FrameOutcome::kAccepted) {
      ++accepted;
    }
  }
  done.store(true);
  ui.join();
  // Every accepted frame comes back, and no other: destruction cancels what is still in flight.
  delegate->WaitForFrames(accepted);
  session.reset();
  EXPECT_EQ(delegate->frames().size(), static_cast<size_t>(accepted));
  ExpectOnlyWholeBlobs();
}

TEST_F(SettingsFromAnotherThreadTest, CSessionTakesOneSnapshotPerFrame) {
  NuvelaSession* session = nuvela_create();
  ASSERT_NE(session, nullptr);
  nuvela_start(session);
  std::atomic<bool> done{false};
  std::thread ui([&] {
    NuvelaSettings settings;
    nuvela_settings_init(&settings);
    for (int i = 1; !done.load(); ++i) {
      settings.vline_level = settings.skin_smooth_level = settings.skin_smooth_bright =
          settings.color_exposure = settings.color_highlights = settings.color_shadows =
              settings.color_contrast = settings.color_brightness = settings.color_saturation =
                  settings.color_vibrance = settings.color_sharpness = settings.color_vignette =
                      settings.color_avg_lum = settings.lip_level = i % 100;
      nuvela_set_settings(session, i % 3 == 0 ? nullptr : &settings);
    }
  });
  const mediapipe::PixelBuffer frame = testing::PatternFrame(8, 8);
  for (int i = 0; i < kFrames; ++i) {
    const int result = nuvela_submit_bgra(session, frame.data(), frame.width(), frame.height(),
                                          frame.bytes_per_row(), i / 30.0);
    EXPECT_TRUE(result == NUVELA_OK || result == NUVELA_DROPPED_BUSY ||
                result == NUVELA_ERROR_NO_SETTINGS)
        << result;
  }
  done.store(true);
  ui.join();
  nuvela_destroy(session);
  ExpectOnlyWholeBlobs();
}

// A camera thread and a still-photo thread submit to one session at once, their frame times taken
// from one clock: the session serves them one at a time, refuses a frame that lost the race
// with its own code, and keeps running.
TEST_F(SettingsFromAnotherThreadTest, TwoSubmittingThreadsShareTheSession) {
  NuvelaSession* session = nuvela_create();
  ASSERT_NE(session, nullptr);
  nuvela_start(session);
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  nuvela_set_settings(session, &settings);
  std::atomic<int> clock{1};
  auto submit = [&](std::vector<int>* results) {
    const mediapipe::PixelBuffer frame = testing::PatternFrame(8, 8);
    for (int i = 0; i < kFrames; ++i) {
      results->push_back(nuvela_submit_bgra(session, frame.data(), frame.width(), frame.height(),
                                            frame.bytes_per_row(), clock.fetch_add(1) / 1000.0));
    }
  };
  std::vector<int> camera, photo;
  std::thread camera_thread(submit, &camera), photo_thread(submit, &photo);
  camera_thread.join();
  photo_thread.join();
  for (const std::vector<int>* results : {&camera, &photo}) {
    EXPECT_THAT(*results, ::testing::Each(::testing::AnyOf(NUVELA_OK, NUVELA_DROPPED_BUSY,
                                                           NUVELA_ERROR_TIME_NOT_INCREASING)));
    EXPECT_THAT(*results, ::testing::Contains(NUVELA_OK));
  }
  // The session still takes frames, from either thread.
  const mediapipe::PixelBuffer frame = testing::PatternFrame(8, 8);
  int result = NUVELA_DROPPED_BUSY;
  while (result == NUVELA_DROPPED_BUSY) {
    result = nuvela_submit_bgra(session, frame.data(), frame.width(), frame.height(),
                                frame.bytes_per_row(), clock.fetch_add(1) / 1000.0);
  }
  EXPECT_EQ(result, NUVELA_OK);
  nuvela_destroy(session);
}

}  // namespace
}  // namespace nuvela
