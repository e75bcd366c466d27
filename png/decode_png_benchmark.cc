// decodePNG next to libpng on the same 1024x1024 RGBA file, made here with libpng's writer.
// Throughput counts the RGBA bytes produced (4 MiB per decode). The decoder runs once per graph
// start, so the aim is only to stay within a small factor of libpng.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "png/decode_png.h"
#include "png/png_testing.h"

namespace nuvela {
namespace {

using png_testing::Bytes;

constexpr uint32_t kSize = 1024;

// A smooth gradient in every channel plus a little noise, so that it compresses about as well as
// a real texture (neither to nothing nor not at all). Deterministic.
const Bytes& TexturePng() {
  static const Bytes* const png = [] {
    png_testing::LibpngImage image;
    image.width = image.height = kSize;
    image.bit_depth = 8;
    image.color_type = 6;
    image.rows.resize(size_t{kSize} * kSize * 4);
    uint32_t noise = 12345;
    uint8_t* p = image.rows.data();
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x, p += 4) {
        noise = noise * 1664525u + 1013904223u;       // LCG
        const int n = static_cast<int>(noise >> 29);  // 0..7
        p[0] = static_cast<uint8_t>(x / 4 + n);
        p[1] = static_cast<uint8_t>(y / 4 + n);
        p[2] = static_cast<uint8_t>((x + y) / 8 + n);
        p[3] = static_cast<uint8_t>(255 - x / 8);
      }
    }
    return new Bytes(png_testing::LibpngEncode(image));
  }();
  return *png;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 4);
  state.counters["file_bytes"] = static_cast<double>(TexturePng().size());
}

void BM_DecodePng(benchmark::State& state) {
  const Bytes& png = TexturePng();
  const png_testing::LibpngResult reference = png_testing::LibpngDecodeRgba(png);
  std::vector<unsigned char> out;
  uint64_t width = 0, height = 0;
  if (decodePNG(out, width, height, png.data(), png.size(), true) != kPngOk ||
      out != reference.pixels) {
    state.SkipWithError("decodePNG does not match libpng on the benchmark file");
    return;
  }
  for (auto _ : state) {
    decodePNG(out, width, height, png.data(), png.size(), true);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

void BM_Libpng(benchmark::State& state) {
  const Bytes& png = TexturePng();
  for (auto _ : state) {
    png_testing::LibpngResult result = png_testing::LibpngDecodeRgba(png);
    benchmark::DoNotOptimize(result.pixels.data());
  }
  Report(state);
}
BENCHMARK(BM_Libpng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvela
