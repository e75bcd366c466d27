// Pipelines through the nuvelabeautify element, loaded from the build tree (GST_PLUGIN_PATH).
// This binary does not link the library: the element brings it, as in an application.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "png/decode_png.h"

namespace {

using ::testing::ContainsRegex;

constexpr GstClockTime kEndTimeout = 60 * GST_SECOND;  // a hang, not a slow run

struct Unref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using Pipeline = std::unique_ptr<GstElement, Unref>;

struct Outcome {
  bool eos = false;
  std::string error;
  int warnings = 0;
};

// Waits for the end of the stream (or an error), counting warnings on the way.
Outcome AwaitEnd(GstElement* pipeline) {
  Outcome outcome;
  std::unique_ptr<GstBus, Unref> bus(gst_element_get_bus(pipeline));
  const auto types =
      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
  while (!outcome.eos && outcome.error.empty()) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), kEndTimeout, types);
    if (message == nullptr) {
      outcome.error = "no end of stream";
      break;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) outcome.eos = true;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) ++outcome.warnings;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      outcome.error = error->message;
      g_error_free(error);
    }
    gst_message_unref(message);
  }
  return outcome;
}

Pipeline Launch(const std::string& description) {
  GError* error = nullptr;
  Pipeline pipeline(gst_parse_launch(description.c_str(), &error));
  EXPECT_EQ(error, nullptr) << description << ": " << error->message;
  if (error != nullptr) g_error_free(error);
  return pipeline;
}

GstElement* Child(GstElement* pipeline, const char* name) {
  GstElement* child = gst_bin_get_by_name(GST_BIN(pipeline), name);
  gst_object_unref(child);  // the pipeline keeps it alive
  return child;
}

// A BGRA frame whose bytes differ from pixel to pixel.
std::vector<uint8_t> PatternPixels(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return pixels;
}

std::string BgraCaps(int width, int height) {
  return "video/x-raw,format=BGRA,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

struct Frame {
  int width, height;
  GstClockTime pts;
  std::vector<uint8_t> pixels;  // packed rows
};

// appsrc → nuvelabeautify → appsink, fed by the test.
class AppPipeline {
 public:
  AppPipeline()
      : pipeline_(Launch("appsrc name=src format=time ! nuvelabeautify name=beautify ! "
                         "appsink name=sink sync=false")) {}

  GstElement* pipeline() { return pipeline_.get(); }
  GstElement* beautify() { return Child(pipeline_.get(), "beautify"); }

  bool Play() {
    return gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }

  // Pushes a frame, with new caps when its size differs from the previous frame's.
  void Push(const Frame& frame) {
    auto* src = GST_APP_SRC(Child(pipeline_.get(), "src"));
    if (frame.width != width_ || frame.height != height_) {
      GstCaps* caps = gst_caps_from_string(BgraCaps(frame.width, frame.height).c_str());
      gst_app_src_set_caps(src, caps);
      gst_caps_unref(caps);
      width_ = frame.width;
      height_ = frame.height;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(frame.pixels.data(), frame.pixels.size());
    GST_BUFFER_PTS(buffer) = frame.pts;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    ASSERT_EQ(gst_app_src_push_buffer(src, buffer), GST_FLOW_OK);
  }

  // Ends the stream and returns every frame that came out, and the outcome on the bus.
  std::vector<Frame> Finish(Outcome* outcome) {
    gst_app_src_end_of_stream(GST_APP_SRC(Child(pipeline_.get(), "src")));
    std::vector<Frame> frames;
    auto* sink = GST_APP_SINK(Child(pipeline_.get(), "sink"));
    while (GstSample* sample = gst_app_sink_pull_sample(sink)) {
      frames.push_back(FromSample(sample));
      gst_sample_unref(sample);
    }
    *outcome = AwaitEnd(pipeline_.get());
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    return frames;
  }

 private:
  static Frame FromSample(GstSample* sample) {
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstVideoFrame video;
    Frame frame{GST_VIDEO_INFO_WIDTH(&info),
                GST_VIDEO_INFO_HEIGHT(&info),
                GST_BUFFER_PTS(gst_sample_get_buffer(sample)),
                {}};
    if (!gst_video_frame_map(&video, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      return frame;
    }
    for (int y = 0; y < frame.height; ++y) {
      const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0)) +
                        y * GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
      frame.pixels.insert(frame.pixels.end(), row, row + frame.width * 4);
    }
    gst_video_frame_unmap(&video);
    return frame;
  }

  Pipeline pipeline_;
  int width_ = 0, height_ = 0;
};

class NuvelaBeautifyTest : public ::testing::Test {
 protected:
  // The element from the build tree, and a registry that stays there too.
  static void SetUpTestSuite() {
    const std::string build_dir = std::string(NUVELA_RESOURCE_DIR) + "/..";
    setenv("GST_PLUGIN_PATH", (build_dir + "/integrations/gstreamer").c_str(), 0);
    setenv("GST_REGISTRY", (build_dir + "/integrations/gstreamer/registry.bin").c_str(), 0);
#ifdef NUVELA_SANITIZER_PRELOAD
    // GStreamer's plugin scanner and gst-inspect-1.0 are not instrumented: they load the
    // sanitized element with the runtime preloaded, and GLib's allocations there are theirs.
    setenv("LD_PRELOAD", NUVELA_SANITIZER_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
    gst_init(nullptr, nullptr);
  }
};

// Each buffer comes out once, in order, changed, with its timestamp and through a size change.
TEST_F(NuvelaBeautifyTest, FramesComeOutInOrderThroughASizeChange) {
  const int sizes[][2] = {{64, 48}, {64, 48}, {64, 48}, {96, 64}, {96, 64}, {32, 32}};
  AppPipeline app;
  ASSERT_TRUE(app.Play());
  std::vector<Frame> in;
  for (const auto& size : sizes) {
    in.push_back({size[0], size[1], in.size() * GST_SECOND / 30, PatternPixels(size[0], size[1])});
    app.Push(in.back());
  }
  Outcome outcome;
  const std::vector<Frame> out = app.Finish(&outcome);
  EXPECT_TRUE(outcome.eos) << outcome.error;
  EXPECT_EQ(outcome.warnings, 0);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].width, in[i].width);
    EXPECT_EQ(out[i].height, in[i].height);
    EXPECT_EQ(out[i].pts, in[i].pts);
    EXPECT_NE(out[i].pixels, in[i].pixels);
  }
}

// Collects the messages of GStreamer's debug category "nuvela".
void CollectNuvelaLog(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                      GObject*, GstDebugMessage* message, gpointer user_data) {
  if (std::string(gst_debug_category_get_name(category)) != "nuvela") return;
  static_cast<std::vector<std::string>*>(user_data)->emplace_back(gst_debug_message_get(message));
}

// The library's log lines go to GStreamer's debug log (category "nuvela"), not to stderr.
TEST_F(NuvelaBeautifyTest, LibraryLogGoesToTheDebugLog) {
  std::vector<std::string> lines;
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(CollectNuvelaLog, &lines, nullptr);
  gst_debug_set_threshold_for_name("nuvela", GST_LEVEL_INFO);
  ::testing::internal::CaptureStderr();
  {
    AppPipeline app;
    ASSERT_TRUE(app.Play());
    app.Push({40, 30, 0, PatternPixels(40, 30)});
    Outcome outcome;
    app.Finish(&outcome);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  gst_debug_remove_log_function(CollectNuvelaLog);
  gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("Nuvela: start graph success")));
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Nuvela:")));
}

// A flush mid-stream (as a seek makes) loses none of the frames after it, whose times start
// again from 0, and nothing hangs.
TEST_F(NuvelaBeautifyTest, FlushMidStreamThenTimesStartAgain) {
  AppPipeline app;
  ASSERT_TRUE(app.Play());
  for (int i = 0; i < 2; ++i) app.Push({40, 30, i * GST_SECOND / 30, PatternPixels(40, 30)});
  auto* sink = GST_APP_SINK(Child(app.pipeline(), "sink"));
  for (int i = 0; i < 2; ++i) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    ASSERT_NE(sample, nullptr);
    gst_sample_unref(sample);
  }
  GstElement* src = Child(app.pipeline(), "src");
  ASSERT_TRUE(gst_element_send_event(src, gst_event_new_flush_start()));
  ASSERT_TRUE(gst_element_send_event(src, gst_event_new_flush_stop(TRUE)));
  for (int i = 0; i < 3; ++i) app.Push({40, 30, i * GST_SECOND / 30, PatternPixels(40, 30)});
  Outcome outcome;
  const std::vector<Frame> out = app.Finish(&outcome);
  EXPECT_TRUE(outcome.eos) << outcome.error;
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].pts, i * GST_SECOND / 30);
}

// Settings change while playing; the element keeps delivering.
TEST_F(NuvelaBeautifyTest, SettingsChangeWhilePlaying) {
  AppPipeline app;
  ASSERT_TRUE(app.Play());
  app.Push({48, 32, 0, PatternPixels(48, 32)});
  g_object_set(app.beautify(), "smooth", 80, "whiten", 0, "avg-lum", -128, nullptr);
  app.Push({48, 32, GST_SECOND / 30, PatternPixels(48, 32)});
  int smooth = 0, whiten = -1, avg_lum = 0;
  gboolean face_found = TRUE;
  g_object_get(app.beautify(), "smooth", &smooth, "whiten", &whiten, "avg-lum", &avg_lum,
               "face-found", &face_found, nullptr);
  EXPECT_EQ(smooth, 80);
  EXPECT_EQ(whiten, 0);
  EXPECT_EQ(avg_lum, -128);
  Outcome outcome;
  EXPECT_EQ(app.Finish(&outcome).size(), 2u);
  EXPECT_TRUE(outcome.eos) << outcome.error;
}

// Without its graph the library cannot start: frames pass unchanged, with a warning.
TEST_F(NuvelaBeautifyTest, LibraryThatCannotStartPassesFramesThroughWithAWarning) {
  char empty[] = "/tmp/nuvela_empty_XXXXXX";
  ASSERT_NE(mkdtemp(empty), nullptr);
  const std::string saved = getenv("NUVELA_RESOURCE_DIR") ? getenv("NUVELA_RESOURCE_DIR") : "";
  setenv("NUVELA_RESOURCE_DIR", empty, 1);
  AppPipeline app;
  ASSERT_TRUE(app.Play());
  const Frame in{40, 30, 0, PatternPixels(40, 30)};
  app.Push(in);
  Outcome outcome;
  const std::vector<Frame> out = app.Finish(&outcome);
  setenv("NUVELA_RESOURCE_DIR", saved.c_str(), 1);
  rmdir(empty);
  EXPECT_TRUE(outcome.eos) << outcome.error;
  EXPECT_EQ(outcome.warnings, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].pixels, in.pixels);
}

// The element survives a pipeline going to NULL and back to PLAYING, every run complete.
TEST_F(NuvelaBeautifyTest, PipelineRestartsTenTimes) {
  Pipeline pipeline = Launch(
      "videotestsrc num-buffers=2 ! video/x-raw,format=BGRA,width=32,height=24 ! "
      "nuvelabeautify ! appsink name=sink sync=false");
  ASSERT_NE(pipeline, nullptr);
  auto* sink = GST_APP_SINK(Child(pipeline.get(), "sink"));
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    int frames = 0;
    while (GstSample* sample = gst_app_sink_pull_sample(sink)) {
      ++frames;
      gst_sample_unref(sample);
    }
    const Outcome outcome = AwaitEnd(pipeline.get());
    EXPECT_TRUE(outcome.eos) << outcome.error;
    EXPECT_EQ(frames, 2);
    ASSERT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  }
}

struct Rgba {
  uint64_t width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

Rgba ReadPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
  Rgba image;
  EXPECT_EQ(
      nuvela::decodePNG(image.pixels, image.width, image.height, bytes.data(), bytes.size(), true),
      nuvela::kPngOk)
      << path;
  return image;
}

// Mean absolute difference of the colour channels inside a box given in fractions of the size.
double MeanDifference(const Rgba& a, const Rgba& b, double x0, double y0, double x1, double y1) {
  double sum = 0;
  int count = 0;
  for (uint64_t y = y0 * a.height; y < y1 * a.height; ++y) {
    for (uint64_t x = x0 * a.width; x < x1 * a.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (y * a.width + x) * 4 + c;
        sum += std::abs(a.pixels[i] - b.pixels[i]);
        ++count;
      }
    }
  }
  return sum / count;
}

// A photo becomes a short stream, is beautified and encoded to files: one file per frame, each
// with the face changed.
TEST_F(NuvelaBeautifyTest, PhotoStreamIsEncodedWithTheFaceChanged) {
  const std::string photo = std::string(NUVELA_SOURCE_DIR) + "/testdata/mediapipe/sergey.png";
  char dir[] = "/tmp/nuvela_frames_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  constexpr int kFrames = 3;
  Pipeline pipeline = Launch("filesrc location=" + photo +
                             " ! pngdec ! imagefreeze num-buffers=" + std::to_string(kFrames) +
                             " ! videoconvert ! nuvelabeautify ! videoconvert ! pngenc ! "
                             "multifilesink location=" +
                             dir + "/frame_%d.png");
  ASSERT_NE(pipeline, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const Outcome outcome = AwaitEnd(pipeline.get());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  EXPECT_TRUE(outcome.eos) << outcome.error;

  const Rgba original = ReadPng(photo);
  for (int i = 0; i <= kFrames; ++i) {
    const std::string path = std::string(dir) + "/frame_" + std::to_string(i) + ".png";
    const bool exists = std::ifstream(path).good();
    EXPECT_EQ(exists, i < kFrames) << path;
    if (!exists) continue;
    const Rgba frame = ReadPng(path);
    ASSERT_EQ(frame.width, original.width);
    ASSERT_EQ(frame.height, original.height);
    // Inside the face MediaPipe's detector finds in this photo.
    EXPECT_GT(MeanDifference(frame, original, 0.35, 0.40, 0.65, 0.75), 1.0) << path;
    remove(path.c_str());
  }
  rmdir(dir);
}

// Runs `description` to its end; true when it ended with EOS.
bool RunToEnd(const std::string& description) {
  Pipeline pipeline = Launch(description);
  if (pipeline == nullptr) return false;
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return false;
  }
  const Outcome outcome = AwaitEnd(pipeline.get());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  EXPECT_TRUE(outcome.eos) << description << ": " << outcome.error;
  return outcome.eos;
}

// The number of files "<dir>/<prefix>_<n>.png" from n = 0 on.
int CountFrames(const std::string& dir, const std::string& prefix) {
  int count = 0;
  while (std::ifstream(dir + "/" + prefix + "_" + std::to_string(count) + ".png").good()) ++count;
  return count;
}

// The talking-face clip as a camera pipeline would run it: decoded, beautified, encoded to a
// file. Every frame comes out, and the face changed.
TEST_F(NuvelaBeautifyTest, SampleVideoIsDecodedBeautifiedAndEncoded) {
  const std::string clip = std::string(NUVELA_RESOURCE_DIR) + "/franck.mp4";
  char dir_template[] = "/tmp/nuvela_video_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string decoded =
      "filesrc location=" + clip + " ! qtdemux ! avdec_h264 ! identity eos-after=24 ! videoconvert";
  ASSERT_TRUE(RunToEnd(decoded +
                       " ! nuvelabeautify smooth=100 whiten=100 lip=100 ! videoconvert ! "
                       "vp8enc deadline=1 target-bitrate=4000000 ! webmmux ! filesink location=" +
                       dir + "/out.webm"));
  // The file read back, and the source, as pictures.
  ASSERT_TRUE(RunToEnd("filesrc location=" + dir +
                       "/out.webm ! matroskademux ! vp8dec ! videoconvert ! pngenc ! "
                       "multifilesink location=" +
                       dir + "/out_%d.png"));
  ASSERT_TRUE(RunToEnd(decoded + " ! pngenc ! multifilesink location=" + dir + "/in_%d.png"));
  const int frames = CountFrames(dir, "in");
  EXPECT_GE(frames, 24);
  EXPECT_EQ(CountFrames(dir, "out"), frames);
  for (int i = 0; i < frames; ++i) {
    const std::string in_path = dir + "/in_" + std::to_string(i) + ".png";
    const std::string out_path = dir + "/out_" + std::to_string(i) + ".png";
    const Rgba before = ReadPng(in_path), after = ReadPng(out_path);
    ASSERT_EQ(after.width, 360u) << out_path;
    ASSERT_EQ(after.height, 288u) << out_path;
    // The face: whitening and smoothing at full strength, far above the encoder's loss.
    EXPECT_GT(MeanDifference(after, before, 0.35, 0.3, 0.65, 0.7), 8.0) << out_path;
  }
  for (const char* prefix : {"in", "out"}) {
    for (int i = 0; remove((dir + "/" + prefix + "_" + std::to_string(i) + ".png").c_str()) == 0;
         ++i) {
    }
  }
  remove((dir + "/out.webm").c_str());
  rmdir(dir.c_str());
}

// gst-inspect-1.0 lists every setting with its description, range and default, and face-found.
TEST_F(NuvelaBeautifyTest, InspectShowsThePropertiesWithDescriptions) {
  FILE* inspect = popen("gst-inspect-1.0 nuvelabeautify 2>&1", "r");
  ASSERT_NE(inspect, nullptr);
  std::string text;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof(chunk), inspect)) text.append(chunk, n);
  EXPECT_EQ(pclose(inspect), 0) << text;
  struct Property {
    const char* name;
    const char* description;  // its beginning
    const char* range;
  };
  const Property properties[] = {
      {"vline", "jaw slimming", "Range: 0 - 100 Default: 30"},
      {"smooth", "skin smoothing", "Range: 0 - 100 Default: 50"},
      {"whiten", "whitening", "Range: 0 - 100 Default: 30"},
      {"exposure", "exposure", "Range: -100 - 100 Default: 0"},
      {"highlights", "darkens the highlights", "Range: -100 - 100 Default: 0"},
      {"shadows", "darkens the shadows", "Range: -100 - 100 Default: 0"},
      {"contrast", "contrast", "Range: -100 - 100 Default: 0"},
      {"brightness", "brightness", "Range: -100 - 100 Default: 0"},
      {"saturation", "saturation", "Range: -100 - 100 Default: 0"},
      {"vibrance", "saturation of the less", "Range: -100 - 100 Default: 0"},
      {"sharpness", "sharpening", "Range: -100 - 100 Default: 0"},
      {"vignette", "darkens the corners", "Range: -100 - 100 Default: 0"},
      {"avg-lum", "average luminance", "Range: -128 - 127 Default: 0"},
      {"lip", "lip colour opacity", "Range: 0 - 100 Default: 40"},
  };
  // Three lines per property: name and description, flags, type with range and default.
  for (const Property& p : properties) {
    EXPECT_THAT(text, ContainsRegex(std::string(p.name) + " +: " + p.description +
                                    "[^\n]*\n[^\n]*changeable in [^\n]*PLAYING state[^\n]*\n" +
                                    "[^\n]*" + p.range));
  }
  EXPECT_THAT(text, ContainsRegex("face-found +: Whether the most recent frame had a face"
                                  "[^\n]*\n[^\n]*readable"));
  EXPECT_THAT(text, ContainsRegex("max-faces +: The most faces beautified[^\n]*\n[^\n]*\n"
                                  "[^\n]*Range: 1 - 100 Default: 1"));
}

}  // namespace
