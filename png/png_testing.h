// File: png/png_testing.h
//
// Test and benchmark helpers for the PNG decoder: libpng as the reference decoder and encoder,
// and small builders for hand-made PNG files and deflate streams. Links libpng and zlib, which the
// decoder itself never does.
#ifndef PNG_PNG_TESTING_H_
#define PNG_PNG_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace nuvela::png_testing {

using Bytes = std::vector<uint8_t>;

// The whole file at `path`; empty if it cannot be read.
Bytes ReadFile(const std::string& path);

// What libpng made of a file.
struct LibpngResult {
  bool ok = false;
  std::string error;  // libpng's message when !ok
  uint32_t width = 0, height = 0;
  Bytes pixels;
};

// Decodes with libpng set up for 8-bit RGBA: palette expanded, tRNS to alpha, grey to RGB, 16-bit
// samples stripped to their high byte, alpha 255 where the image has none. With `ignore_crc`
// libpng uses chunks whose CRC is wrong instead of failing.
LibpngResult LibpngDecodeRgba(const Bytes& png, bool ignore_crc = false);

// Decodes with libpng without transformations (interlacing undone) and packs the rows back to back
// without padding, most significant bit first: the raw image layout of decodePNG.
LibpngResult LibpngDecodeRaw(const Bytes& png, bool ignore_crc = false);

// An image to encode with libpng. `rows` holds height rows of (width * bits per pixel + 7) / 8
// bytes each, as in the PNG format (16-bit samples big-endian).
struct LibpngImage {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int color_type = 6;
  bool interlaced = false;
  Bytes rows;
  Bytes palette;  // R, G, B per entry (colour type 3)
  Bytes trns;     // alpha per palette entry (colour type 3)
  int compression_level = 6;
};
Bytes LibpngEncode(const LibpngImage& image);

// decodePNG's result on an exact-size heap copy of `png`, so that ASan reports any read past its
// end (a std::vector's capacity may exceed its size).
struct Decoded {
  int result = -1;
  uint64_t width = 0, height = 0;
  Bytes pixels;
};
Decoded DecodeExact(const Bytes& png, bool convert_to_rgba);

// A chunk of a hand-made file.
struct Chunk {
  std::string type;  // 4 characters
  Bytes data;
};
// The chunk's length, type, data and CRC appended to `png`.
void AppendChunk(Bytes& png, const Chunk& chunk);
// The PNG signature followed by `chunks` (with correct CRCs).
Bytes AssemblePng(const std::vector<Chunk>& chunks);
Chunk Ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace = 0);
// A PNG of one IHDR, one IDAT holding `zlib_data`, and IEND.
Bytes SimplePng(const Chunk& ihdr, const Bytes& zlib_data);

// zlib streams of `data`: compressed by zlib, or as stored deflate blocks (each at most
// `block_size` bytes); both with the Adler-32 trailer.
Bytes ZlibCompress(const Bytes& data);
Bytes ZlibStored(const Bytes& data, size_t block_size = 65535);
// The zlib header 78 01, `deflate_data`, then its Adler-32 unless `with_adler` is false
// (`adler_of` is the uncompressed data the trailer is computed from).
Bytes ZlibWrap(const Bytes& deflate_data, const Bytes& adler_of, bool with_adler = true);

// Filter-type-0 scanlines of `rows` (height rows of `row_bytes` each).
Bytes Unfiltered(const Bytes& rows, size_t row_bytes);

// Writes deflate bit streams by hand: fields least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, int count);
  BitWriter& Code(uint32_t code, int length);
  // Pads to a byte boundary with zeros.
  BitWriter& Align();
  Bytes Finish();  // pads and returns the bytes
  // Appends the fixed-Huffman code of a literal/length symbol (0..287).
  BitWriter& FixedSymbol(int symbol);

 private:
  Bytes bytes_;
  int used_ = 0;  // bits used in the last byte; 0 = none open
};

}  // namespace nuvela::png_testing

#endif  // PNG_PNG_TESTING_H_
