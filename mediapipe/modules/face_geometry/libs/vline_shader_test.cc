#include "mediapipe/modules/face_geometry/libs/vline_shader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace mediapipe::face_geometry {
namespace {

struct Jaw {
  float center[2];
  float left_v1[2], left_v2[2], right_v1[2], right_v2[2];
};

FaceGeometry FaceWithJaw(const Jaw& jaw) {
  FaceGeometry face;
  face.set_center_x(jaw.center[0]);
  face.set_center_y(jaw.center[1]);
  face.set_left_v1_x(jaw.left_v1[0]);
  face.set_left_v1_y(jaw.left_v1[1]);
  face.set_left_v2_x(jaw.left_v2[0]);
  face.set_left_v2_y(jaw.left_v2[1]);
  face.set_right_v1_x(jaw.right_v1[0]);
  face.set_right_v1_y(jaw.right_v1[1]);
  face.set_right_v2_x(jaw.right_v2[0]);
  face.set_right_v2_y(jaw.right_v2[1]);
  return face;
}

// The points whose step moves the pixel at (x, y), following the warp's steps in order.
uint32_t PointsMoving(const VlineWarp& warp, int x, int y) {
  float pos[2] = {(x + 0.5f) / 1000, (y + 0.5f) / 1000};
  uint32_t moving = 0;
  for (int i = 0; i < kVlinePointCount; ++i) {
    const float* point = &warp.control_points[i * 4];
    const float d = std::hypot(point[0] - pos[0], point[1] - pos[1]);
    if (d < point[2]) {
      const float fade = (std::cos(d * point[3]) + 1) * 0.5f;
      pos[0] += warp.pulls[i * 2] * fade;
      pos[1] += warp.pulls[i * 2 + 1] * fade;
      moving |= 1u << i;
    }
  }
  return moving;
}

// Every pixel a point moves lies in a region, and every region holding it has that point: the
// variants drawn there give what all four steps give, and the copy stays right elsewhere.
TEST(VlineRegionsTest, CoverEveryMovedPixelWithThePointsThatMoveIt) {
  const struct {
    const char* name;
    Jaw jaw;
    float divisor_level;  // the converted level; 11 is the strongest warp
  } cases[] = {
      {"a face of a quarter of the frame",
       {{0.5f, 0.5f}, {0.33f, 0.6f}, {0.42f, 0.72f}, {0.67f, 0.6f}, {0.58f, 0.72f}},
       11},
      {"a gentle warp",
       {{0.5f, 0.45f}, {0.3f, 0.6f}, {0.4f, 0.75f}, {0.7f, 0.6f}, {0.6f, 0.75f}},
       60},
      {"a face over the corner",
       {{0.95f, 0.9f}, {0.8f, 1.1f}, {0.9f, 1.2f}, {1.1f, 1.1f}, {1.0f, 1.2f}},
       11},
      {"a point on the centre reaches nowhere",
       {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.45f, 0.7f}, {0.6f, 0.6f}, {0.55f, 0.7f}},
       11},
      // Pixels moved by the first points into the reach of later ones, from outside it.
      {"a moved pixel reached by a later point",
       {{0.34f, 0.62f}, {0.10f, 0.45f}, {0.13f, 0.49f}, {0.41f, 0.81f}, {0.18f, 0.38f}},
       11},
      {"points close together",
       {{0.5f, 0.5f}, {0.48f, 0.55f}, {0.49f, 0.56f}, {0.52f, 0.55f}, {0.51f, 0.56f}},
       11},
  };
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  for (const auto& c : cases) {
    const FaceGeometry face = FaceWithJaw(c.jaw);
    const VlineWarp warp = ComputeVlineWarp(&face, kWidth, kHeight, c.divisor_level);
    const absl::InlinedVector<VlineRegion, 16> regions = VlineRegions(warp, kWidth, kHeight);
    ASSERT_FALSE(regions.empty()) << c.name;

    // Per pixel: whether a region holds it, and the points every region holding it has.
    std::vector<bool> covered(kWidth * kHeight, false);
    std::vector<uint32_t> allowed(kWidth * kHeight, 0xF);
    bool lacks_a_point = false;
    for (const VlineRegion& region : regions) {
      lacks_a_point |= region.points != 0xF;
      const PixelRect& r = region.pixels;
      ASSERT_TRUE(!r.empty() && r.x >= 0 && r.y >= 0 && r.x + r.width <= kWidth &&
                  r.y + r.height <= kHeight)
          << c.name;
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
          covered[y * kWidth + x] = true;
          allowed[y * kWidth + x] &= region.points;
        }
      }
    }
    // The point of the regions: somewhere fewer than four steps are drawn.
    EXPECT_TRUE(lacks_a_point) << c.name;

    int moved = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t moving = PointsMoving(warp, x, y);
        if (moving == 0) continue;
        ++moved;
        ASSERT_TRUE(covered[y * kWidth + x]) << c.name << ": pixel " << x << ", " << y;
        ASSERT_EQ(moving & ~allowed[y * kWidth + x], 0u) << c.name << ": pixel " << x << ", " << y;
      }
    }
    EXPECT_GT(moved, 0) << c.name;
  }
}

TEST(VlineRegionsTest, NoneWithoutAFaceOrAReach) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(VlineRegions(ComputeVlineWarp(nullptr, 640, 360, 11), 640, 360).empty());
  const FaceGeometry without_reach[] = {
      FaceWithJaw({{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}),
      FaceWithJaw({{kInf, 0.5f}, {0.3f, 0.6f}, {0.4f, 0.75f}, {0.7f, 0.6f}, {0.6f, 0.75f}}),
      FaceWithJaw({{0.5f, 0.45f}, {kInf, kInf}, {-kInf, 0.75f}, {kNan, 0.6f}, {0.6f, kNan}}),
  };
  for (const FaceGeometry& face : without_reach) {
    EXPECT_TRUE(VlineRegions(ComputeVlineWarp(&face, 640, 360, 11), 640, 360).empty());
  }
}

}  // namespace
}  // namespace mediapipe::face_geometry
