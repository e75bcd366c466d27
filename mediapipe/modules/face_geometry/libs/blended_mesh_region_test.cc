/*
 * Checks BlendedMeshPixels against a real GL draw. A texture that is transparent except for a
 * small patch is blended over a synthetic background through a 16 x 16 grid mesh in several poses,
 * and every pixel that differs from the background must lie inside the computed rectangle. For the
 * poses marked confined, the rectangle must also stay under a quarter of the area that a
 * whole-texture footprint gives. Two further tests cover a transparent texture, a mesh behind the
 * camera, and BoundingRect's union and its handling of empty input.
 */
#include "mediapipe/modules/face_geometry/libs/blended_mesh_region.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/gpu/shader_util.h"
#include "mediapipe/modules/face_geometry/libs/beauty_shader.h"
#include "mediapipe/modules/face_geometry/libs/testing/render_test_util.h"

namespace mediapipe::face_geometry {
namespace {

using testing::RgbaImage;
using Matrix4 = std::array<float, 16>;

constexpr int kTextureSize = 64;
constexpr int kWidth = 320;
// The 320 x 240 target matches the aspect ratio that Projection builds into m[0].
constexpr int kHeight = 240;

// A texture transparent but for a small red patch, texels [40, 48) x [20, 26).
RgbaImage PatchTexture() {
  // All-zero bytes make every texel transparent, so only the loop's texels get alpha 255 and the
  // footprint is exactly the patch.
  RgbaImage texture{kTextureSize, kTextureSize,
                    std::vector<uint8_t>(kTextureSize * kTextureSize * 4, 0)};
  for (int y = 20; y < 26; ++y) {
    for (int x = 40; x < 48; ++x) {
      uint8_t* p = &texture.pixels[(y * kTextureSize + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  }
  return texture;
}

// A flat 20 cm square in the z = 0 plane, cut into 16 x 16 cells, u and v running with x and y.
RenderableMesh GridMesh() {
  constexpr int kCells = 16;
  RenderableMesh mesh;
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      const float u = static_cast<float>(i) / kCells;
      const float v = static_cast<float>(j) / kCells;
      // The position is x = 20u - 10, so the square spans -10 to 10 in both x and y; for example,
      // i = 8 gives u = 0.5 and x = 0.
      mesh.vertex_buffer.insert(mesh.vertex_buffer.end(), {u * 20 - 10, v * 20 - 10, 0, u, v});
    }
  }
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      // Vertex a is cell (i, j)'s corner in rows of 17 vertices, b is its right neighbour, and c
      // is the vertex one row on. For example, j = 1 and i = 2 give a = 19, b = 20, c = 36 and d =
      // 37. The largest index, 288, fits in uint16_t.
      const uint16_t a = j * (kCells + 1) + i;
      const uint16_t b = a + 1;
      const uint16_t c = a + kCells + 1;
      const uint16_t d = c + 1;
      mesh.index_buffer.insert(mesh.index_buffer.end(), {a, b, c, b, d, c});
    }
  }
  return mesh;
}

// A perspective camera with a vertical field of view of 63 degrees, as the renderers use.
Matrix4 Projection() {
  const float f = 1 / std::tan(63 * static_cast<float>(M_PI) / 180 / 2);
  const float near = 1, far = 10000;
  Matrix4 m = {};
  // m[11] = -1 puts -z into clip w, so a point `distance` in front of the camera gets w equal to
  // that distance.
  m[0] = f * kHeight / kWidth;
  m[5] = f;
  m[10] = (near + far) / (near - far);
  m[11] = -1;
  m[14] = 2 * far * near / (near - far);
  return m;
}

// Rotated by `tilt` degrees about x, then `roll` degrees about z, then moved by (x, y, -z).
Matrix4 Pose(float tilt, float roll, float x, float y, float distance) {
  const float t = tilt * static_cast<float>(M_PI) / 180;
  const float r = roll * static_cast<float>(M_PI) / 180;
  const float ct = std::cos(t), st = std::sin(t), cr = std::cos(r), sr = std::sin(r);
  // Columns of Rz(r) * Rx(t).
  return {cr, sr, 0, 0, -sr * ct, cr * ct, st, 0, sr * st, -cr * st, ct, 0, x, y, -distance, 1};
}

// Every pixel a blended draw of the mesh changes lies in the rectangle BlendedMeshPixels gives;
// the draw here is unconfined, so GL's own rasterisation and mip level choice decide.
TEST(BlendedMeshPixelsTest, HoldsEveryPixelTheDrawChanges) {
  const struct {
    const char* name;
    Matrix4 pose;
    bool confined;  // the rectangle is smaller than the mesh's own
  } cases[] = {
      {"near, magnified", Pose(0, 0, 0, 0, 20), true},
      {"at arm's length", Pose(0, 0, 0, 0, 60), true},
      {"far, minified", Pose(0, 0, 0, 0, 400), false},
      {"very far", Pose(0, 0, 0, 0, 3000), false},
      {"rolled", Pose(0, 30, 2, -1, 50), true},
      {"tilted away", Pose(70, 0, 0, 0, 40), false},
      {"partly off the frame", Pose(10, -20, 14, 6, 35), false},
  };
  const RgbaImage background = testing::SyntheticPattern(kWidth, kHeight);
  const RenderableMesh mesh = GridMesh();
  const Matrix4 projection = Projection();
  // The asserted bounds are half-open and match the patch texels that PatchTexture fills.
  const AlphaFootprint footprint = FindAlphaFootprint(testing::ToImageFrame(PatchTexture()));
  ASSERT_EQ(footprint.left, 40);
  ASSERT_EQ(footprint.top, 20);
  ASSERT_EQ(footprint.right, 48);
  ASSERT_EQ(footprint.bottom, 26);

  ASSERT_TRUE(
      testing::SharedGlContext()
          .Run([&]() -> absl::Status {
            ASSIGN_OR_RETURN(Texture texture,
                             Texture::CreateFromImageFrame(testing::ToImageFrame(PatchTexture())));
            ASSIGN_OR_RETURN(RenderTarget target, RenderTarget::Create());
            const char kFragment[] = R"(
precision highp float;
varying vec2 v_tex_coord;
uniform sampler2D texture;
void main() { gl_FragColor = texture2D(texture, v_tex_coord); }
)";
            const GLchar* attributes[] = {"position", "tex_coord"};
            const GLint locations[] = {kPositionAttribute, kTexCoordAttribute};
            GLuint handle = 0;
            GlhCreateProgram(kBeautyVertexShader, kFragment, 2, attributes, locations, &handle);
            const UniqueProgram program(handle);
            for (const auto& c : cases) {
              // A fresh destination in each case keeps earlier draws from counting as changes.
              UniqueTexture dst = testing::UploadTexture(background);
              ASSIGN_OR_RETURN(Texture wrapped,
                               Texture::WrapExternal(dst.get(), GL_TEXTURE_2D, kWidth, kHeight));
              MP_RETURN_IF_ERROR(target.SetColorbuffer(wrapped));
              // The render target is reused across cases, so its depth is cleared to keep the
              // previous case's depth from rejecting this case's fragments.
              target.ClearDepth();
              const MatrixUniforms matrices = {
                  glGetUniformLocation(handle, "projection_mat"), projection.data(),
                  glGetUniformLocation(handle, "model_mat"), c.pose.data()};
              Render(handle, glGetUniformLocation(handle, "texture"), &matrices, target, texture,
                     mesh, RenderMode::kBlended);
              ASSIGN_OR_RETURN(const RgbaImage drawn,
                               testing::ReadTexture(dst.get(), kWidth, kHeight));
              const PixelRect rect =
                  BlendedMeshPixels(mesh, projection, c.pose, footprint, kWidth, kHeight);
              int changed = 0;
              for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                  const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
                  // A pixel counts as changed when any of its four bytes differs from the
                  // background.
                  if (std::equal(&drawn.pixels[at], &drawn.pixels[at] + 4,
                                 &background.pixels[at])) {
                    continue;
                  }
                  ++changed;
                  EXPECT_TRUE(x >= rect.x && x < rect.x + rect.width && y >= rect.y &&
                              y < rect.y + rect.height)
                      << c.name << ": pixel " << x << ", " << y;
                }
              }
              // Without this check, a pose that drew nothing would pass the containment test
              // vacuously.
              EXPECT_GT(changed, 0) << c.name;
              // A footprint of the whole 64 x 64 texture is reached by every triangle, so this
              // gives the mesh's own screen bounds.
              const PixelRect whole_mesh = BlendedMeshPixels(
                  mesh, projection, c.pose,
                  {kTextureSize, kTextureSize, 0, 0, kTextureSize, kTextureSize}, kWidth, kHeight);
              if (c.confined) {
                EXPECT_LT(rect.width * rect.height, whole_mesh.width * whole_mesh.height / 4)
                    << c.name;
              }
            }
            return absl::OkStatus();
          })
          .ok());
}

TEST(BlendedMeshPixelsTest, NothingForATransparentTextureAndAllBehindTheCamera) {
  const RenderableMesh mesh = GridMesh();
  // No texel has alpha, so every footprint edge stays 0 and BlendedMeshPixels returns an empty
  // rectangle before projecting anything.
  AlphaFootprint transparent =
      FindAlphaFootprint(testing::ToImageFrame({4, 4, std::vector<uint8_t>(4 * 4 * 4, 0)}));
  EXPECT_TRUE(transparent.empty());
  EXPECT_TRUE(
      BlendedMeshPixels(mesh, Projection(), Pose(0, 0, 0, 0, 50), transparent, kWidth, kHeight)
          .empty());
  const AlphaFootprint opaque = FindAlphaFootprint(testing::ToImageFrame(PatchTexture()));
  // At distance -5 every vertex gets clip w = -5, which fails the w > 1e-6 test, so the whole
  // target comes back.
  const PixelRect behind =
      BlendedMeshPixels(mesh, Projection(), Pose(0, 0, 0, 0, -5), opaque, kWidth, kHeight);
  EXPECT_EQ(behind.width, kWidth);
  EXPECT_EQ(behind.height, kHeight);
}

TEST(BoundingRectTest, HoldsBothAndIgnoresEmpty) {
  const PixelRect a = {2, 3, 4, 5};
  const PixelRect b = {10, 1, 2, 2};
  // x runs from min(2, 10) = 2 to max(6, 12) = 12, giving width 10; y runs from min(3, 1) = 1 to
  // max(8, 3) = 8, giving height 7.
  const PixelRect both = BoundingRect(a, b);
  EXPECT_EQ(both.x, 2);
  EXPECT_EQ(both.y, 1);
  EXPECT_EQ(both.width, 10);
  EXPECT_EQ(both.height, 7);
  // A default PixelRect counts as empty, so the result is `a` unchanged.
  const PixelRect with_empty = BoundingRect(PixelRect(), a);
  EXPECT_EQ(with_empty.x, a.x);
  EXPECT_EQ(with_empty.width, a.width);
}

}  // namespace
}  // namespace mediapipe::face_geometry
