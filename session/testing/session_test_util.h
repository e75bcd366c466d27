// File: session/testing/session_test_util.h
//
// Helpers for the session's tests: a temporary resource directory holding the test main graph,
// a recording delegate and BGRA test frames.
#ifndef SESSION_TESTING_SESSION_TEST_UTIL_H_
#define SESSION_TESTING_SESSION_TEST_UTIL_H_

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/nuvela.h"
#include "session/nuvela_delegate.h"
#include "session/testing/test_graph_calculators.h"

namespace nuvela {
namespace testing {

// A new empty directory under the test's temporary directory.
inline std::string MakeTempDir(const std::string& name) {
  std::string pattern = ::testing::TempDir() + "/" + name + "_XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// Makes `dir` the library's resource directory for the rest of the process.
inline void UseResourceDirectory(const std::string& dir) {
  ASSERT_EQ(setenv("NUVELA_RESOURCE_DIR", dir.c_str(), 1), 0);
}

// A width x height BGRA frame whose bytes differ from pixel to pixel.
inline mediapipe::PixelBuffer PatternFrame(int width, int height,
                                           uint32_t format = mediapipe::kPixelFormat32BGRA) {
  const int pitch = width * 4 + 8;  // padded rows
  auto* pixels = new uint8_t[pitch * height]();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 4; ++x)
      pixels[y * pitch + x] = static_cast<uint8_t>(x * 7 + y * 31);
  }
  return *mediapipe::PixelBuffer::Wrap(width, height, format, pitch, pixels,
                                       [pixels] { delete[] pixels; });
}

// The pixels of `frame` as tightly packed rows.
inline std::vector<uint8_t> PackedPixels(const mediapipe::PixelBuffer& frame) {
  std::vector<uint8_t> packed;
  for (int y = 0; y < frame.height(); ++y) {
    const uint8_t* row = frame.data() + y * frame.bytes_per_row();
    packed.insert(packed.end(), row, row + frame.width() * 4);
  }
  return packed;
}

// What the test graph's effect stand-in makes of `frame`: colours inverted, alpha kept.
inline std::vector<uint8_t> InvertedPixels(const mediapipe::PixelBuffer& frame) {
  std::vector<uint8_t> pixels = PackedPixels(frame);
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 4 != 3) pixels[i] = 255 - pixels[i];
  }
  return pixels;
}

// Records the frames a session delivers.
class RecordingDelegate : public NuvelaDelegate {
 public:
  void onEffectResult(Nuvela* session, const mediapipe::PixelBuffer& frame) override {
    // Copy the pixels: the buffer is only lent for the call.
    mediapipe::PixelBuffer copy =
        *mediapipe::PixelBuffer::Create(frame.width(), frame.height(), frame.pixel_format());
    for (int y = 0; y < frame.height(); ++y) {
      std::copy_n(frame.data() + y * frame.bytes_per_row(), frame.width() * 4,
                  copy.data() + y * copy.bytes_per_row());
    }
    absl::MutexLock lock(&mu_);
    sessions_.push_back(session);
    frames_.push_back(copy);
  }
  void onEffectResultForFrame(Nuvela* session, const mediapipe::PixelBuffer& frame,
                              int64_t frame_time_us) override {
    {
      absl::MutexLock lock(&mu_);
      frame_times_.push_back(frame_time_us);
    }
    onEffectResult(session, frame);
  }

  void onFacesFound(Nuvela* session, int64_t timestamp_us, int face_count) override {
    absl::MutexLock lock(&mu_);
    faces_.emplace_back(timestamp_us, face_count);
  }

  void onGraphFailed(Nuvela* session, const std::string& error) override {
    absl::MutexLock lock(&mu_);
    failures_.push_back(error);
  }

  // Blocks until `count` failures have been told; returns their errors.
  std::vector<std::string> WaitForFailures(size_t count) const {
    auto enough = [this, count]()
                      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return failures_.size() >= count; };
    absl::MutexLock lock(&mu_, absl::Condition(&enough));
    return failures_;
  }

  void WaitForFrames(size_t count) const {
    auto enough = [this, count]()
                      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return frames_.size() >= count; };
    absl::MutexLock lock(&mu_, absl::Condition(&enough));
  }
  std::vector<mediapipe::PixelBuffer> frames() const {
    absl::MutexLock lock(&mu_);
    return frames_;
  }
  // (timestamp in microseconds, face count) of every onFacesFound call, in order.
  std::vector<std::pair<int64_t, int>> faces() const {
    absl::MutexLock lock(&mu_);
    return faces_;
  }
  std::vector<Nuvela*> sessions() const {
    absl::MutexLock lock(&mu_);
    return sessions_;
  }
  // The time (µs) of the input frame of each result.
  std::vector<int64_t> frame_times() const {
    absl::MutexLock lock(&mu_);
    return frame_times_;
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<mediapipe::PixelBuffer> frames_ ABSL_GUARDED_BY(mu_);
  std::vector<Nuvela*> sessions_ ABSL_GUARDED_BY(mu_);
  std::vector<std::pair<int64_t, int>> faces_ ABSL_GUARDED_BY(mu_);
  std::vector<int64_t> frame_times_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> failures_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace nuvela

#endif  // SESSION_TESTING_SESSION_TEST_UTIL_H_
