/*
 * Checks PixelBuffer's factories and sharing. It covers the character layout of the BGRA code, the
 * zeroed tight rows from Create, and that copies share pixels and release them once when the last
 * copy goes. It also checks that Wrap keeps any format code, and that each invalid Wrap or Create
 * is refused with InvalidArgument. A refused Wrap must run its release function exactly once.
 */
#include "mediapipe/gpu/pixel_buffer.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace mediapipe {
namespace {

TEST(PixelBufferTest, BgraFormatCodeIsTheFourCharactersBGRA) {
  EXPECT_EQ(kPixelFormat32BGRA, 0x42475241u);
  EXPECT_EQ(kPixelFormat32BGRA, (uint32_t{'B'} << 24) | ('G' << 16) | ('R' << 8) | 'A');
}

TEST(PixelBufferTest, CreateAllocatesZeroedTightRows) {
  absl::StatusOr<PixelBuffer> buffer = PixelBuffer::Create(3, 2, kPixelFormat32BGRA);
  ASSERT_TRUE(buffer.ok()) << buffer.status();
  EXPECT_EQ(buffer->width(), 3);
  EXPECT_EQ(buffer->height(), 2);
  EXPECT_EQ(buffer->bytes_per_row(), 12);
  EXPECT_EQ(buffer->pixel_format(), kPixelFormat32BGRA);
  // 3 x 2 pixels at 12 bytes per row make 24 bytes, all expected zero.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(buffer->data()[i], 0) << i;
}

TEST(PixelBufferTest, CopiesShareThePixelsAndTheLastOneReleasesThem) {
  int releases = 0;
  uint8_t pixels[16] = {};
  absl::StatusOr<PixelBuffer> wrapped =
      PixelBuffer::Wrap(2, 2, kPixelFormat32BGRA, 8, pixels, [&releases] { ++releases; });
  ASSERT_TRUE(wrapped.ok()) << wrapped.status();
  {
    // The copy and the original share one Storage, so use_count is 2 and data() points at the
    // wrapped array.
    PixelBuffer copy = *wrapped;
    EXPECT_EQ(copy.data(), pixels);
    EXPECT_EQ(copy.use_count(), 2);
    *wrapped = PixelBuffer();
    EXPECT_EQ(releases, 0);  // `copy` still refers to the pixels
  }
  // Leaving the scope destroys the last reference, which runs the release function exactly once.
  EXPECT_EQ(releases, 1);
}

TEST(PixelBufferTest, WrapKeepsAnyFormatCode) {
  // Formats the GPU path cannot take are still representable, so that they can be refused.
  constexpr uint32_t k420f = 0x34323066;
  uint8_t pixels[8] = {};
  // A null release is allowed. A pitch of 4 is accepted because this format is not one of the two
  // 32-bit ones.
  absl::StatusOr<PixelBuffer> buffer = PixelBuffer::Wrap(4, 2, k420f, 4, pixels, nullptr);
  ASSERT_TRUE(buffer.ok()) << buffer.status();
  EXPECT_EQ(buffer->pixel_format(), k420f);
}

struct BadBufferCase {
  std::string name;
  int width;
  int height;
  uint32_t pixel_format;
  int bytes_per_row;
  bool null_data;
};

class PixelBufferRefusalTest : public ::testing::TestWithParam<BadBufferCase> {};

// The release callback counts calls. This shows that a refused Wrap still releases the data once,
// through the Storage it built before validating.
TEST_P(PixelBufferRefusalTest, WrapRefusesAndReleasesAtOnce) {
  const BadBufferCase& c = GetParam();
  uint8_t pixels[64] = {};
  int releases = 0;
  absl::StatusOr<PixelBuffer> buffer =
      PixelBuffer::Wrap(c.width, c.height, c.pixel_format, c.bytes_per_row,
                        c.null_data ? nullptr : pixels, [&releases] { ++releases; });
  EXPECT_EQ(buffer.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(releases, 1);
}

// Each case breaks one rule: null data, zero width, negative height, a BGRA pitch of 7 below 2 x
// 4, a zero pitch for another format, or 65536 x 65536, whose height exceeds INT_MAX / 262144 =
// 8191.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelBufferRefusalTest,
    ::testing::Values(BadBufferCase{"NullData", 2, 2, kPixelFormat32BGRA, 8, true},
                      BadBufferCase{"ZeroWidth", 0, 2, kPixelFormat32BGRA, 8, false},
                      BadBufferCase{"NegativeHeight", 2, -1, kPixelFormat32BGRA, 8, false},
                      BadBufferCase{"ShortBgraRows", 2, 2, kPixelFormat32BGRA, 7, false},
                      BadBufferCase{"ZeroPitchOtherFormat", 2, 2, 0x34323066, 0, false},
                      BadBufferCase{"HugeSize", 1 << 16, 1 << 16, kPixelFormat32BGRA, 1 << 18,
                                    false}),
    [](const auto& info) { return info.param.name; });

TEST(PixelBufferTest, CreateRefusesOtherFormatsAndBadSizes) {
  // Create takes only the two 32-bit formats, positive sizes, and sizes whose byte count fits in
  // int.
  EXPECT_EQ(PixelBuffer::Create(2, 2, 0x34323066).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(PixelBuffer::Create(0, 2, kPixelFormat32BGRA).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(PixelBuffer::Create(1 << 16, 1 << 16, kPixelFormat32RGBA).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace mediapipe
