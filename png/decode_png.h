// File: png/decode_png.h
//
// decodePNG turns a PNG file held in memory into 8-bit RGBA pixels (or, on request, into the raw
// image the file stores). It is self-contained: it walks the chunk stream, inflates the zlib data
// itself, reverses the scanline filters, undoes Adam7 interlacing and converts every colour type.
// It keeps no state between calls and never logs; each failure is a result code.
//
// Example:
//
//   std::vector<unsigned char> rgba;
//   uint64_t width = 0, height = 0;
//   const int result = nuvela::decodePNG(rgba, width, height, bytes.data(), bytes.size(), true);
//   if (result != nuvela::kPngOk) { /* the texture cannot be used; `result` says why */ }
//   // rgba holds width * height pixels of R, G, B, A; rows top to bottom, stride 4 * width.
//
// What the decoder decides where the PNG standard leaves room:
//   - CRCs and the zlib Adler-32 are never checked; a file with a bad CRC decodes.
//   - Ancillary chunks (lower-case first letter: text, gAMA, iCCP, bKGD, ...) are skipped.
//   - 16-bit samples keep their most significant byte (no rounding); greyscale below 8 bits is
//     scaled by value * 255 / (2^depth - 1); a tRNS colour key is compared with the samples at
//     their full bit depth and gives A = 0, every other pixel without alpha gets A = 255.
//   - A zero width or height is not rejected: it decodes to an empty image.
#ifndef PNG_DECODE_PNG_H_
#define PNG_DECODE_PNG_H_

#include <cstdint>
#include <vector>

namespace nuvela {

// Result codes of decodePNG. The values are fixed: callers may store and compare them as ints.
// They are listed in the order the decoder checks them; the first failing check ends decoding.
enum PngDecodeResult : int {
  kPngOk = 0,

  // Input and header. Width and height are not set by these four.
  kPngNoInput = 48,       // null input pointer or zero length
  kPngTooShort = 27,      // fewer than 29 bytes
  kPngBadSignature = 28,  // first 8 bytes are not the PNG signature
  kPngNoHeader = 29,      // bytes 12..15 are not "IHDR"
  // From here on width and height hold the header's values, whatever the result.
  kPngBadCompressionMethod = 32,  // IHDR compression method not 0
  kPngBadFilterMethod = 33,       // IHDR filter method not 0
  kPngBadInterlaceMethod = 34,    // IHDR interlace method above 1
  kPngBadColorType = 31,          // colour type not 0, 2, 3, 4 or 6
  kPngBadBitDepth = 37,           // bit depth not allowed for the colour type

  // Chunk walk (from byte 33, up to IEND).
  kPngTruncatedChunkHeader = 30,  // fewer than 8 bytes left for a chunk's length and type;
                                  // also the result for a file without IEND
  kPngChunkTooLong = 63,          // chunk length above 2^31 - 1
  kPngChunkPastEnd = 35,          // chunk data runs past the end of the input
  kPngPaletteTooLarge = 38,       // PLTE with more than 256 entries
  kPngTrnsTooLong = 39,           // palette tRNS with more values than palette entries
  kPngTrnsBadGreyKey = 40,        // greyscale tRNS not 2 bytes
  kPngTrnsBadColorKey = 41,       // truecolour tRNS not 6 bytes
  kPngTrnsWithAlpha = 42,         // tRNS in an image that has an alpha channel
  kPngUnknownCriticalChunk = 69,  // other chunk whose type starts with an upper-case letter

  // zlib wrapper of the concatenated IDAT data.
  kPngZlibTooShort = 53,          // fewer than 2 bytes of image data (also: no IDAT at all)
  kPngZlibBadCheck = 24,          // CMF * 256 + FLG not a multiple of 31
  kPngZlibBadMethod = 25,         // method not 8 or window size field above 7
  kPngZlibPresetDictionary = 26,  // FDICT set

  // Inflate (RFC 1951). The inflate input runs to the end of the IDAT data, trailer included.
  kPngInflateNoBlockHeader = 52,      // fewer than 3 bits left for a block header, or fewer than
                                      // 4 bytes for a stored block's LEN and NLEN
  kPngInflateBadBlockType = 20,       // BTYPE 3
  kPngInflateBadStoredLength = 21,    // LEN + NLEN != 65535
  kPngInflateStoredPastEnd = 23,      // stored block data runs past the end
  kPngInflateNoDynamicHeader = 49,    // data ends inside HLIT, HDIST, HCLEN or the 3-bit
                                      // code-length code lengths
  kPngInflateNoRepeatBits = 50,       // data ends before a repeat symbol's extra bits
  kPngInflateRepeatPastEnd = 13,      // symbol 16 repeats past HLIT + HDIST lengths
  kPngInflateShortZerosPastEnd = 14,  // symbol 17 runs past HLIT + HDIST lengths
  kPngInflateLongZerosPastEnd = 15,   // symbol 18 runs past HLIT + HDIST lengths
  kPngInflateNoEndOfBlock = 64,       // code length 0 for the end-of-block symbol 256
  kPngInflateOverSubscribed = 55,     // Huffman code lengths over-subscribe the code space
  kPngInflateTruncatedCode = 10,      // data ends before or inside a Huffman code
  kPngInflateInvalidCode = 11,        // bit sequence that is no code of an incomplete code
  kPngInflateNoExtraBits = 51,        // data ends before length or distance extra bits
  kPngInflateBadDistanceSymbol = 18,  // distance symbol 30 or 31

  // Our own choices for malformed data that the format gives no code of its own.
  kPngInflateRepeatWithoutLength = 54,  // symbol 16 (repeat previous) before any length was read;
                                        // checked before that symbol's extra bits are read
  kPngInflateDistanceTooFar = 19,       // back-reference further back than the bytes decompressed
                                        // so far (all earlier blocks count); checked after the
                                        // distance's extra bits are read
  kPngImageTooLarge = 92,               // after inflating: a size derived from width, height and
                                        // bits per pixel (the scanline bytes the header requires,
                                        // the raw image, the RGBA output when converting) exceeds
                                        // what a std::vector can hold (which also covers sizes
                                        // beyond 64 bits), or allocating a buffer fails. Such a
                                        // size is known before inflating: the data is then
                                        // inflated and checked without being held
  kPngImageDataTooShort = 91,           // after the size check: decompressed data shorter than the
                                        // scanlines the header requires (extra data is checked by
                                        // inflate, then ignored)

  // Unfiltering, then conversion.
  kPngBadFilterType = 36,            // scanline filter type above 4
  kPngPaletteIndexTooLarge8 = 46,    // palette index at or beyond the entry count, depth 8
  kPngPaletteIndexTooLargeLow = 47,  // same, depth 1, 2 or 4
};

// Decodes the PNG file `in[0..in_size)`. Nothing outside these bytes is read.
//
// On kPngOk `out` holds, if `convert_to_rgba` is true, width * height pixels of 4 bytes R, G, B, A,
// rows top to bottom with no padding. If false, it holds the raw image: pixels in row-major order,
// each of bits-per-pixel bits (depth times 1, 3, 1, 2 or 4 samples for colour types 0, 2, 3, 4
// and 6), packed most significant bit first, rows back to back without padding; its length is
// (width * height * bits per pixel + 7) / 8 bytes and any bits after the last pixel are zero.
// 16-bit samples are big-endian; palette images give indices.
//
// `width` and `height` are set to 0 on entry and receive the header's values as soon as the
// header is read (every result but 48, 27, 28 and 29). After a non-zero result `out` is empty.
//
// Never throws: an allocation failure is kPngImageTooLarge.
int decodePNG(std::vector<unsigned char>& out, uint64_t& width, uint64_t& height,
              const unsigned char* in, uint64_t in_size, bool convert_to_rgba);

}  // namespace nuvela

#endif  // PNG_DECODE_PNG_H_
