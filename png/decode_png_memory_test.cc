// The decoder's memory on files whose image data inflates far beyond what their header needs.
// This binary counts every allocation (global operator new), so it holds only these tests.
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gtest/gtest.h"
#include "png/decode_png.h"
#include "png/png_testing.h"

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

// Each block carries its size in front, so that delete can count it off.
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedAlloc(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t live = live_bytes.fetch_add(size) + size;
  size_t peak = peak_bytes.load();
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  live_bytes.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace nuvela {
namespace {

using png_testing::Bytes;

// A zlib stream of `size` zero bytes, made piecewise so that the test never holds them.
Bytes DeflatedZeros(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  unsigned char buffer[1 << 16];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(chunk);
    do {
      z.next_out = buffer;
      z.avail_out = sizeof(buffer);
      deflate(&z, flush);
      out.insert(out.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Peak bytes allocated while decoding, above what was live before.
size_t PeakWhileDecoding(const Bytes& png, int& result, Bytes& pixels) {
  uint64_t width = 0, height = 0;
  pixels.reserve(64);
  const size_t before = live_bytes.load();
  peak_bytes.store(before);
  result = decodePNG(pixels, width, height, png.data(), png.size(), true);
  return peak_bytes.load() - before;
}

// A 1x1 greyscale image whose data inflates to 64 MiB of zeros (a 64 KiB file) decodes, as
// libpng decodes it, to its one pixel, and the bytes after the scanline are not kept: the
// decoder never holds more than a small multiple of what the image needs.
TEST(DecodePngMemoryTest, DataInflatingFarBeyondTheHeaderIsNotHeld) {
  const Bytes png = png_testing::SimplePng(png_testing::Ihdr(1, 1, 8, 0), DeflatedZeros(64 << 20));
  ASSERT_LT(png.size(), size_t{1} << 20);
  const png_testing::LibpngResult libpng = png_testing::LibpngDecodeRgba(png);
  ASSERT_TRUE(libpng.ok) << libpng.error;

  int result = -1;
  Bytes pixels;
  const size_t peak = PeakWhileDecoding(png, result, pixels);
  ASSERT_EQ(result, kPngOk);
  EXPECT_EQ(pixels, libpng.pixels);
  EXPECT_EQ(pixels, (Bytes{0, 0, 0, 255}));
  EXPECT_LT(peak, size_t{1} << 20) << "bytes allocated while decoding";
}

// The same holds for an image of some size: memory stays near its scanlines and pixels.
TEST(DecodePngMemoryTest, ExtraDataBeyondALargerImageIsNotHeld) {
  constexpr uint32_t kSide = 256;  // 256 x 257 scanline bytes, 256 KiB of RGBA
  const Bytes png =
      png_testing::SimplePng(png_testing::Ihdr(kSide, kSide, 8, 0), DeflatedZeros(64 << 20));
  int result = -1;
  Bytes pixels;
  const size_t peak = PeakWhileDecoding(png, result, pixels);
  ASSERT_EQ(result, kPngOk);
  EXPECT_EQ(pixels.size(), size_t{4} * kSide * kSide);
  EXPECT_LT(peak, size_t{8} * 4 * kSide * kSide) << "bytes allocated while decoding";
}

// A header no buffer can hold (4G x 4G pixels of 16-bit RGBA) is refused without holding its
// data: the stream is still checked first, so a corrupt one keeps its own code.
TEST(DecodePngMemoryTest, ImpossibleSizeHoldsNoneOfItsData) {
  const Bytes png = png_testing::SimplePng(png_testing::Ihdr(0xFFFFFFFF, 0xFFFFFFFF, 16, 6),
                                           DeflatedZeros(64 << 20));
  int result = -1;
  Bytes pixels;
  const size_t peak = PeakWhileDecoding(png, result, pixels);
  EXPECT_EQ(result, kPngImageTooLarge);
  EXPECT_LT(peak, size_t{1} << 20) << "bytes allocated while decoding";
}

}  // namespace
}  // namespace nuvela
