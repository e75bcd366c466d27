// libFuzzer target: decodePNG on arbitrary bytes, with and without conversion to RGBA.
// Sanitizers report any read or write outside a buffer; the checks below catch broken contracts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "png/decode_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool convert : {true, false}) {
    std::vector<unsigned char> out;
    uint64_t width = 0, height = 0;
    const int result = nuvela::decodePNG(out, width, height, data, size, convert);
    if (result != nuvela::kPngOk) {
      if (!out.empty()) std::abort();  // a failed decode leaves no pixels behind
      continue;
    }
    // Success means a valid header, so its depth and colour type give the raw image's size.
    static constexpr unsigned kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
    const unsigned __int128 expected =
        convert ? pixels * 4 : (pixels * data[24] * kSamples[data[25]] + 7) / 8;
    if (out.size() != expected) std::abort();
  }
  return 0;
}
