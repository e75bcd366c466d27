// Faces turned in the picture, as a phone held any way round gives them: with lip colour only,
// each turn of the portrait and of a clip frame (0 to 330 degrees in steps of 30) comes back
// either with the colour on the lips, where the upright picture has it turned the same way, or
// with no colour at all. Never on the forehead, which a fit upside down would give.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "session/beautify_session.h"
#include "tools/effect_flags.h"
#include "tools/image_io.h"
#include "tools/video_io.h"

namespace nuvela::tools {
namespace {

struct Point {
  double x = 0, y = 0;
};

// `image` (32-bit) turned counterclockwise by `degrees` about its centre onto a canvas that
// holds all of it, black outside; bilinear. Pixel centres are at (i + 1/2, j + 1/2).
mediapipe::PixelBuffer Turn(const mediapipe::PixelBuffer& image, int degrees) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const int w = image.width(), h = image.height();
  const int out_w = static_cast<int>(std::lround(std::abs(w * c) + std::abs(h * s)));
  const int out_h = static_cast<int>(std::lround(std::abs(w * s) + std::abs(h * c)));
  mediapipe::PixelBuffer out =
      *mediapipe::PixelBuffer::Create(out_w, out_h, mediapipe::kPixelFormat32BGRA);
  for (int y = 0; y < out_h; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * out.bytes_per_row();
    for (int x = 0; x < out_w; ++x) {
      // The inverse turn takes the output pixel back into the source.
      const double dx = x + 0.5 - out_w / 2.0, dy = y + 0.5 - out_h / 2.0;
      const double sx = c * dx - s * dy + w / 2.0 - 0.5, sy = s * dx + c * dy + h / 2.0 - 0.5;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      for (int ch = 0; ch < 4; ++ch) {
        double value = 0;
        for (int k = 0; k < 4; ++k) {
          const int px = x0 + (k & 1), py = y0 + (k >> 1);
          if (px < 0 || py < 0 || px >= w || py >= h) continue;
          const double weight = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
          value +=
              weight * image.data()[static_cast<size_t>(py) * image.bytes_per_row() + 4 * px + ch];
        }
        row[4 * x + ch] = ch == 3 ? 255 : static_cast<uint8_t>(std::lround(value));
      }
    }
  }
  return out;
}

// Where `point` of the upright picture lands in the picture turned by `degrees`.
Point Turned(Point point, int degrees, const mediapipe::PixelBuffer& upright,
             const mediapipe::PixelBuffer& turned) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double dx = point.x - upright.width() / 2.0, dy = point.y - upright.height() / 2.0;
  return {c * dx + s * dy + turned.width() / 2.0, -s * dx + c * dy + turned.height() / 2.0};
}

// The pixels that beautifying changed: their count, centre, and the distance from `from` within
// which 95% of them lie (the lip pass leaves a few faint pixels at its triangles' edges).
struct Change {
  int count = 0;
  Point centre;
  double reach = 0;
};

Change Changed(const mediapipe::PixelBuffer& before, const mediapipe::PixelBuffer& after,
               Point from) {
  Change change;
  std::vector<Point> points;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      const uint8_t* a = before.data() + static_cast<size_t>(y) * before.bytes_per_row() + 4 * x;
      const uint8_t* b = after.data() + static_cast<size_t>(y) * after.bytes_per_row() + 4 * x;
      if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
      points.push_back({x + 0.5, y + 0.5});
      change.centre.x += x + 0.5;
      change.centre.y += y + 0.5;
    }
  }
  change.count = static_cast<int>(points.size());
  if (points.empty()) return change;
  change.centre.x /= points.size();
  change.centre.y /= points.size();
  std::vector<double> distances;
  for (const Point& p : points) distances.push_back(std::hypot(p.x - from.x, p.y - from.y));
  const auto nth = distances.begin() + distances.size() * 95 / 100;
  std::nth_element(distances.begin(), nth, distances.end());
  change.reach = *nth;
  return change;
}

class RotatedFacesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("NUVELA_RESOURCE_DIR", NUVELA_RESOURCE_DIR, 1), 0); }

  // `image` through a new session with lip colour only (a new session: nothing tracked yet).
  static mediapipe::PixelBuffer LipsOnly(const mediapipe::PixelBuffer& image) {
    EffectValues values{};
    const EffectSetting* lip = FindEffectSetting("lip");
    values[lip->index] = lip->max_value;
    auto session = BeautifySession::Start(MakeEffectConfig(values));
    EXPECT_TRUE(session.ok()) << session.status();
    auto result = (*session)->Process(image, 0);
    EXPECT_TRUE(result.ok()) << result.status();
    return *std::move(result);
  }

  // The sweep: the upright picture's lip colour sets where the lips are, and every turn puts the
  // colour within the upright colour's own reach of that place, or puts none.
  static void ExpectLipsOrNothing(const mediapipe::PixelBuffer& upright, const std::string& name) {
    const mediapipe::PixelBuffer coloured_upright = LipsOnly(upright);
    const Change lips = Changed(upright, coloured_upright, {});
    ASSERT_GT(lips.count, 100) << name << ": no lip colour on the upright picture";
    const double lip_reach = Changed(upright, coloured_upright, lips.centre).reach;
    int coloured = 0;
    for (int degrees = 0; degrees < 360; degrees += 30) {
      const mediapipe::PixelBuffer turned = Turn(upright, degrees);
      const Point expected = Turned(lips.centre, degrees, upright, turned);
      const Change change = Changed(turned, LipsOnly(turned), expected);
      if (change.count == 0) continue;
      ++coloured;
      EXPECT_LT(std::hypot(change.centre.x - expected.x, change.centre.y - expected.y),
                0.5 * lip_reach)
          << name << " turned " << degrees << " degrees: the colour is not on the lips";
      EXPECT_LT(change.reach, 1.5 * lip_reach)
          << name << " turned " << degrees << " degrees: colour away from the lips";
    }
    // Faces turned up to a quarter turn either way are found, as MediaPipe finds them.
    EXPECT_GE(coloured, 5) << name;
  }
};

TEST_F(RotatedFacesTest, PortraitTurnedAnyWayGetsLipColourOnTheLipsOrNone) {
  auto portrait = ReadImage(std::string(NUVELA_RESOURCE_DIR) + "/astronaut.png");
  ASSERT_TRUE(portrait.ok()) << portrait.status();
  ExpectLipsOrNothing(*portrait, "portrait");
}

TEST_F(RotatedFacesTest, ClipFrameTurnedAnyWayGetsLipColourOnTheLipsOrNone) {
  auto reader = VideoReader::Open(std::string(NUVELA_RESOURCE_DIR) + "/franck.mp4");
  ASSERT_TRUE(reader.ok()) << reader.status();
  VideoFrame frame;
  for (int i = 0; i <= 100; ++i) ASSERT_TRUE(*(*reader)->Read(&frame, nullptr)) << "frame " << i;
  ExpectLipsOrNothing(frame.pixels, "clip frame 100");
}

}  // namespace
}  // namespace nuvela::tools
