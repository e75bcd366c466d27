/*
 * Tests the texture pool directly and through GlTextureBuffer::Create. The fixture makes a
 * GlContext, RunGl runs GL code on its thread, and MakeBuffer creates a pooled buffer there. Later
 * tests compare texture names to see whether a released texture was reused, kept out of the pool
 * or refused.
 */
#include "mediapipe/gpu/gl_texture_pool.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gl_texture_buffer.h"
#include "mediapipe/gpu/gpu_buffer.h"

namespace mediapipe {
namespace {

constexpr GlTextureKey kSmallBgra{4, 4, GpuBufferFormat::kBGRA32};
constexpr GlTextureKey kSmallRgba{4, 4, GpuBufferFormat::kRGBA32};

class GlTexturePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    absl::StatusOr<std::shared_ptr<GlContext>> context = GlContext::Create();
    ASSERT_TRUE(context.ok()) << context.status();
    context_ = *std::move(context);
  }

  // Runs `body` on the GL thread and fails the test if it returns an error.
  template <typename F>
  void RunGl(F body) {
    // The lambda always returns OK, so only a failure of Run itself fails the assertion.
    ASSERT_TRUE(context_
                    ->Run([&] {
                      body();
                      return absl::OkStatus();
                    })
                    .ok());
  }

  // A buffer from the context's pool, on the GL thread.
  absl::StatusOr<GpuBuffer> MakeBuffer(int width, int height, GpuBufferFormat format) {
    absl::StatusOr<GpuBuffer> buffer;
    // The creation status travels in `buffer`. If Run fails before the lambda runs, `buffer` keeps
    // its default-constructed StatusOr, which holds an Unknown error.
    context_
        ->Run([&] {
          absl::StatusOr<std::shared_ptr<GlTextureBuffer>> texture =
              GlTextureBuffer::Create(*context_, width, height, format);
          if (texture.ok()) {
            buffer = GpuBuffer(*std::move(texture));
          } else {
            buffer = texture.status();
          }
          return absl::OkStatus();
        })
        .IgnoreError();
    return buffer;
  }

  static GLuint NameOf(const GpuBuffer& buffer) {
    return buffer.GetGlTextureBufferSharedPtr()->name();
  }

  std::shared_ptr<GlContext> context_;
};

TEST_F(GlTexturePoolTest, TakesOnlyTexturesOfTheSameKey) {
  RunGl([] {
    GlTexturePool pool;
    UniqueTexture texture = GenTexture();
    const GLuint name = texture.get();
    pool.Keep(kSmallBgra, std::move(texture));

    EXPECT_FALSE(pool.TakeIdle(kSmallRgba));
    EXPECT_FALSE(pool.TakeIdle({5, 4, GpuBufferFormat::kBGRA32}));
    EXPECT_EQ(pool.TakeIdle(kSmallBgra).get(), name);
    EXPECT_FALSE(pool.TakeIdle(kSmallBgra));  // taken: no longer idle
  });
}

TEST_F(GlTexturePoolTest, DeletesTheOldestIdleTextureBeyondItsLimit) {
  RunGl([] {
    // With a limit of 2, the third Keep raises the count to 3 and evicts the first entry. The live
    // texture count is therefore back where it was before that Keep.
    GlTexturePool pool(/*max_idle_textures=*/2);
    UniqueTexture oldest = GenTexture();
    const GLuint oldest_name = oldest.get();
    pool.Keep(kSmallBgra, std::move(oldest));
    pool.Keep(kSmallBgra, GenTexture());
    const int64_t live_before = LiveGlObjectCount(GlObjectKind::kTexture);

    pool.Keep(kSmallBgra, GenTexture());

    EXPECT_EQ(pool.idle_count(), 2);
    EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kTexture), live_before);  // +1 kept, -1 deleted
    // Both remaining idle textures are taken, and neither is the evicted one.
    EXPECT_NE(pool.TakeIdle(kSmallBgra).get(), oldest_name);
    EXPECT_NE(pool.TakeIdle(kSmallBgra).get(), oldest_name);
  });
}

TEST_F(GlTexturePoolTest, ABufferOfTheSameSizeGetsTheReleasedTexture) {
  absl::StatusOr<GpuBuffer> first = MakeBuffer(64, 32, GpuBufferFormat::kBGRA32);
  ASSERT_TRUE(first.ok()) << first.status();
  const GLuint name = NameOf(*first);
  *first = nullptr;  // back to the pool

  // These are made before `same`, so they get the first chance at the idle texture. 32x64 is a
  // different key from 64x32 because width and height are compared separately.
  absl::StatusOr<GpuBuffer> other_size = MakeBuffer(32, 64, GpuBufferFormat::kBGRA32);
  absl::StatusOr<GpuBuffer> other_format = MakeBuffer(64, 32, GpuBufferFormat::kRGBA32);
  absl::StatusOr<GpuBuffer> same = MakeBuffer(64, 32, GpuBufferFormat::kBGRA32);
  ASSERT_TRUE(other_size.ok() && other_format.ok() && same.ok());
  EXPECT_NE(NameOf(*other_size), name);
  EXPECT_NE(NameOf(*other_format), name);
  EXPECT_EQ(NameOf(*same), name);
}

TEST_F(GlTexturePoolTest, TexturesInUseAreNeverHandedOutTwice) {
  absl::StatusOr<GpuBuffer> first = MakeBuffer(8, 8, GpuBufferFormat::kRGBA32);
  absl::StatusOr<GpuBuffer> second = MakeBuffer(8, 8, GpuBufferFormat::kRGBA32);
  ASSERT_TRUE(first.ok() && second.ok());
  // The GlTextureBuffer is destroyed only when its last GpuBuffer goes. The texture therefore
  // never reaches the pool, and `third` must get another one.
  GpuBuffer copy = *first;  // a second reference keeps the texture out of the pool
  *first = nullptr;
  absl::StatusOr<GpuBuffer> third = MakeBuffer(8, 8, GpuBufferFormat::kRGBA32);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(NameOf(*third), NameOf(copy));
  EXPECT_NE(NameOf(*third), NameOf(*second));
}

struct BadBufferCase {
  std::string name;
  int width;
  int height;
  GpuBufferFormat format;
};

class GlTextureBufferRefusalTest : public GlTexturePoolTest,
                                   public ::testing::WithParamInterface<BadBufferCase> {};

TEST_P(GlTextureBufferRefusalTest, RefusesWithInvalidArgument) {
  const BadBufferCase& c = GetParam();
  absl::StatusOr<GpuBuffer> buffer = MakeBuffer(c.width, c.height, c.format);
  // Create checks the format and size before it touches the pool or GL, so every case fails with
  // InvalidArgument rather than a GL error.
  EXPECT_EQ(buffer.status().code(), absl::StatusCode::kInvalidArgument) << buffer.status();
}

// BeyondMaxTextureSize relies on the context's max_texture_size() being below 1 << 20. The last
// case is a four-character code that is neither kBGRA32 nor kRGBA32. The name generator turns each
// case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlTextureBufferRefusalTest,
    ::testing::Values(BadBufferCase{"ZeroWidth", 0, 4, GpuBufferFormat::kBGRA32},
                      BadBufferCase{"NegativeHeight", 4, -1, GpuBufferFormat::kBGRA32},
                      BadBufferCase{"BeyondMaxTextureSize", 1 << 20, 4, GpuBufferFormat::kBGRA32},
                      BadBufferCase{"UnknownFormat", 4, 4, GpuBufferFormat::kUnknown},
                      BadBufferCase{
                          "OtherFourCharCode", 4, 4,
                          static_cast<GpuBufferFormat>(FourCharCode('4', '2', '0', 'v'))}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mediapipe
