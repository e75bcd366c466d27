/*
 * Checks the GPU transfer functions by moving known pixel patterns from CPU memory into a
 * GpuBuffer and back, then comparing bytes. BgraPattern makes the reference bytes, and InLayout
 * reorders them into the layout a call should produce, so each expectation is the pattern seen
 * through the same channel swap. All tests share one GL context that the fixture holds for the
 * whole suite. The round trips cover every combination of three sizes and two layouts at each of
 * three stages. The last test checks that bad sizes, formats and null inputs give InvalidArgument.
 */
#include "mediapipe/gpu/gpu_buffer_transfer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/gpu/gl_context.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAreArray;

// One context for all tests of a suite: creating one per test would dominate the run time.
class GpuBufferTransferTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The shared_ptr itself lives on the heap and is
  // deleted in TearDownTestSuite, which drops this reference to the context.
  static void SetUpTestSuite() {
    absl::StatusOr<std::shared_ptr<GlContext>> context = GlContext::Create();
    ASSERT_TRUE(context.ok()) << context.status();
    context_ = new std::shared_ptr<GlContext>(*std::move(context));
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, while context_ points at a live
  // shared_ptr.
  static GlContext& context() { return **context_; }

 private:
  static std::shared_ptr<GlContext>* context_;
};

std::shared_ptr<GlContext>* GpuBufferTransferTest::context_ = nullptr;

// Distinct bytes in every channel of every pixel, in BGRA order, rows `bytes_per_row` apart
// (padding bytes 0xEE).
std::vector<uint8_t> BgraPattern(int width, int height, int bytes_per_row) {
  // Every byte starts as 0xEE, so in each row the bytes between width x 4 and bytes_per_row keep
  // that value.
  std::vector<uint8_t> pixels(static_cast<size_t>(bytes_per_row) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>(y) * bytes_per_row + x * 4];
      // The casts keep each value modulo 256. For pixel (2, 1) the bytes are 15, 15, 11 and 252.
      // At (1920, 1080) alpha is 255 - 3000 = -2745, which wraps to 71.
      p[0] = static_cast<uint8_t>(x * 7 + y);      // blue
      p[1] = static_cast<uint8_t>(x + y * 13);     // green
      p[2] = static_cast<uint8_t>(x * 3 + y * 5);  // red
      p[3] = static_cast<uint8_t>(255 - x - y);    // alpha
    }
  }
  return pixels;
}

// `bgra` (tightly packed) in the byte order of `layout`.
std::vector<uint8_t> InLayout(std::vector<uint8_t> bgra, GpuBufferFormat layout) {
  if (layout == GpuBufferFormat::kRGBA32) {
    // Swaps bytes 0 and 2 of every four, turning BGRA into RGBA; any other layout, BGRA included,
    // comes back unchanged. Padding bytes would be swapped as well, so callers pass tightly packed
    // data.
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  }
  return bgra;
}

const char* Name(GpuBufferFormat format) {
  // Every format other than kBGRA32 is named Rgba; only the two formats of RoundTripCases reach
  // this.
  return format == GpuBufferFormat::kBGRA32 ? "Bgra" : "Rgba";
}

// Three layouts: the bytes handed to the upload, the format of the GpuBuffer made from them, and
// the bytes asked for on readback.
struct RoundTripCase {
  int width;
  int height;
  GpuBufferFormat in_layout;
  GpuBufferFormat buffer_format;
  GpuBufferFormat out_layout;
};

class GpuBufferRoundTripTest : public GpuBufferTransferTest,
                               public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(GpuBufferRoundTripTest, ReadsBackExactlyWhatWasUploaded) {
  const RoundTripCase& c = GetParam();
  // Rows are tight at width x 4 bytes, so the pattern has no padding and InLayout can swap over
  // the whole vector.
  const std::vector<uint8_t> expected_bgra = BgraPattern(c.width, c.height, c.width * 4);
  const std::vector<uint8_t> input = InLayout(expected_bgra, c.in_layout);

  absl::StatusOr<GpuBuffer> buffer = UploadToGpuBuffer(
      context(), {input.data(), c.width, c.height, c.width * 4, c.in_layout}, c.buffer_format);
  ASSERT_TRUE(buffer.ok()) << buffer.status();
  EXPECT_EQ(buffer->width(), c.width);
  EXPECT_EQ(buffer->height(), c.height);
  EXPECT_EQ(buffer->format(), c.buffer_format);

  // Same size as the input, since both sides use tight rows of four bytes per pixel.
  std::vector<uint8_t> output(input.size());
  ASSERT_TRUE(
      ReadGpuBuffer(*buffer, {output.data(), c.width, c.height, c.width * 4, c.out_layout}).ok());
  // Whatever layouts the data passed through, the read-back bytes must equal the pattern reordered
  // for out_layout alone.
  EXPECT_TRUE(output == InLayout(expected_bgra, c.out_layout));
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  const GpuBufferFormat formats[] = {GpuBufferFormat::kBGRA32, GpuBufferFormat::kRGBA32};
  // Two small sizes and one above 1920 x 1080 with odd dimensions. With two layouts at each of
  // three stages this gives 3 x 8 = 24 cases.
  for (auto [width, height] : {std::pair{1, 1}, {3, 5}, {1921, 1081}}) {
    for (GpuBufferFormat in : formats) {
      for (GpuBufferFormat buffer : formats) {
        for (GpuBufferFormat out : formats) cases.push_back({width, height, in, buffer, out});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SizesAndLayouts, GpuBufferRoundTripTest,
                         ::testing::ValuesIn(RoundTripCases()), [](const auto& info) {
                           const RoundTripCase& c = info.param;
                           // Gives test names such as 3x5_BgraToRgbaToBgra.
                           return absl::StrCat(c.width, "x", c.height, "_", Name(c.in_layout), "To",
                                               Name(c.buffer_format), "To", Name(c.out_layout));
                         });

TEST_F(GpuBufferTransferTest, HonoursRowPaddingBothWays) {
  // Input rows hold 20 bytes of pixels plus 12 of padding; output rows hold 20 plus 4.
  constexpr int kWidth = 5, kHeight = 3, kInPitch = 32, kOutPitch = 24;
  const std::vector<uint8_t> input = BgraPattern(kWidth, kHeight, kInPitch);
  absl::StatusOr<GpuBuffer> buffer = UploadToGpuBuffer(
      context(), {input.data(), kWidth, kHeight, kInPitch, GpuBufferFormat::kBGRA32},
      GpuBufferFormat::kBGRA32);
  ASSERT_TRUE(buffer.ok()) << buffer.status();

  // Filled with 0xEE first. BgraPattern also sets its padding to 0xEE, so a match shows that
  // ReadGpuBuffer wrote nothing past each row's 20 bytes.
  std::vector<uint8_t> output(kOutPitch * kHeight, 0xEE);
  ASSERT_TRUE(
      ReadGpuBuffer(*buffer, {output.data(), kWidth, kHeight, kOutPitch, GpuBufferFormat::kBGRA32})
          .ok());
  // Pixels land in their rows; the padding after them is left alone.
  EXPECT_TRUE(output == BgraPattern(kWidth, kHeight, kOutPitch));
}

TEST_F(GpuBufferTransferTest, ImageFramesTravelInTheirChannelOrder) {
  // SBGRA with the GL alignment, so the pattern is written with the frame's own WidthStep as
  // pitch.
  ImageFrame sbgra(ImageFormat::SBGRA, 3, 2, ImageFrame::kGlDefaultAlignmentBoundary);
  const std::vector<uint8_t> bgra = BgraPattern(3, 2, sbgra.WidthStep());
  std::copy(bgra.begin(), bgra.end(), sbgra.MutablePixelData());

  absl::StatusOr<GpuBuffer> buffer = GpuBufferFromImageFrame(context(), sbgra);
  ASSERT_TRUE(buffer.ok()) << buffer.status();
  EXPECT_EQ(buffer->format(), GpuBufferFormat::kBGRA32);
  // Reading back as SRGBA must swap blue and red, so the expected bytes are the BGRA pattern
  // passed through InLayout with kRGBA32.
  absl::StatusOr<ImageFrame> srgba = ImageFrameFromGpuBuffer(*buffer, ImageFormat::SRGBA);
  ASSERT_TRUE(srgba.ok()) << srgba.status();

  EXPECT_EQ(srgba->Format(), ImageFormat::SRGBA);
  EXPECT_TRUE(srgba->IsAligned(ImageFrame::kGlDefaultAlignmentBoundary));
  EXPECT_THAT(std::vector<uint8_t>(srgba->PixelData(), srgba->PixelData() + srgba->PixelDataSize()),
              ElementsAreArray(InLayout(bgra, GpuBufferFormat::kRGBA32)));
}

TEST_F(GpuBufferTransferTest, PixelBuffersTravelInTheirFormat) {
  absl::StatusOr<PixelBuffer> input = PixelBuffer::Create(4, 3, kPixelFormat32BGRA);
  ASSERT_TRUE(input.ok());
  // 4 pixels x 4 bytes = 16, the tight pitch Create gives, so the pattern fills the buffer with no
  // padding.
  const std::vector<uint8_t> bgra = BgraPattern(4, 3, 16);
  std::copy(bgra.begin(), bgra.end(), input->data());

  absl::StatusOr<GpuBuffer> buffer = GpuBufferFromPixelBuffer(context(), *input);
  ASSERT_TRUE(buffer.ok()) << buffer.status();
  EXPECT_EQ(buffer->format(), GpuBufferFormat::kBGRA32);
  // Without a format the readback keeps the buffer's BGRA; with kPixelFormat32RGBA it must swap
  // red and blue.
  absl::StatusOr<PixelBuffer> bgra_out = PixelBufferFromGpuBuffer(*buffer);
  absl::StatusOr<PixelBuffer> rgba_out = PixelBufferFromGpuBuffer(*buffer, kPixelFormat32RGBA);
  ASSERT_TRUE(bgra_out.ok() && rgba_out.ok());

  EXPECT_EQ(bgra_out->pixel_format(), kPixelFormat32BGRA);
  EXPECT_EQ(rgba_out->pixel_format(), kPixelFormat32RGBA);
  EXPECT_THAT(std::vector<uint8_t>(bgra_out->data(), bgra_out->data() + bgra.size()),
              ElementsAreArray(bgra));
  EXPECT_THAT(std::vector<uint8_t>(rgba_out->data(), rgba_out->data() + bgra.size()),
              ElementsAreArray(InLayout(bgra, GpuBufferFormat::kRGBA32)));
}

TEST_F(GpuBufferTransferTest, RefusesBadInputWithInvalidArgument) {
  GlContext& gl = context();
  // 64 zeroed bytes, more than any 2 x 2 or 3 x 2 request below reads or writes.
  uint8_t pixels[64] = {};
  const GpuBufferFormat bgra = GpuBufferFormat::kBGRA32;
  const auto upload = [&](ConstCpuPixels p) { return UploadToGpuBuffer(gl, p, bgra).status(); };
  const absl::StatusCode kInvalid = absl::StatusCode::kInvalidArgument;

  // Each call breaks one rule: null data, zero width, negative height, a pitch of 7 below 2 x 4
  // bytes, or an unknown source layout.
  EXPECT_EQ(upload({nullptr, 2, 2, 8, bgra}).code(), kInvalid);
  EXPECT_EQ(upload({pixels, 0, 2, 8, bgra}).code(), kInvalid);
  EXPECT_EQ(upload({pixels, 2, -2, 8, bgra}).code(), kInvalid);
  EXPECT_EQ(upload({pixels, 2, 2, 7, bgra}).code(), kInvalid);  // rows shorter than 2 pixels
  EXPECT_EQ(upload({pixels, 2, 2, 8, GpuBufferFormat::kUnknown}).code(), kInvalid);
  // An unknown target buffer format is refused just as an unknown source layout is.
  EXPECT_EQ(
      UploadToGpuBuffer(gl, {pixels, 2, 2, 8, bgra}, GpuBufferFormat::kUnknown).status().code(),
      kInvalid);

  // A valid 2 x 2 buffer for the readback checks below.
  absl::StatusOr<GpuBuffer> buffer = UploadToGpuBuffer(gl, {pixels, 2, 2, 8, bgra}, bgra);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(ReadGpuBuffer(*buffer, {pixels, 3, 2, 12, bgra}).code(), kInvalid);  // wrong size
  // A default-constructed GpuBuffer is refused even though the destination is well formed.
  EXPECT_EQ(ReadGpuBuffer(GpuBuffer(), {pixels, 2, 2, 8, bgra}).code(), kInvalid);

  // SRGB has three channels and GRAY8 has one; the transfers here are shown taking only
  // four-channel BGRA and RGBA.
  ImageFrame srgb(ImageFormat::SRGB, 2, 2);
  EXPECT_EQ(GpuBufferFromImageFrame(gl, srgb).status().code(), kInvalid);
  EXPECT_EQ(ImageFrameFromGpuBuffer(*buffer, ImageFormat::GRAY8).status().code(), kInvalid);

  constexpr uint32_t k420v = 0x34323076;  // a camera's YUV format: representable, refused
  // Wrap accepts this format with a 2-byte pitch, because for formats other than 32-bit BGRA and
  // RGBA its only pitch rule is at least 1 byte. The refusal comes later, from
  // GpuBufferFromPixelBuffer.
  absl::StatusOr<PixelBuffer> yuv = PixelBuffer::Wrap(2, 2, k420v, 2, pixels, nullptr);
  ASSERT_TRUE(yuv.ok());
  EXPECT_EQ(GpuBufferFromPixelBuffer(gl, *yuv).status().code(), kInvalid);
  // A null PixelBuffer is refused, and so is a request for this format on readback.
  EXPECT_EQ(GpuBufferFromPixelBuffer(gl, PixelBuffer()).status().code(), kInvalid);
  EXPECT_EQ(PixelBufferFromGpuBuffer(*buffer, k420v).status().code(), kInvalid);
}

}  // namespace
}  // namespace mediapipe
