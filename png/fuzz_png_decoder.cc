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
    if (convert && out.size() != 4 * width * height) std::abort();
  }
  return 0;
}
