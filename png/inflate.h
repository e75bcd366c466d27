// File: png/inflate.h
//
// The zlib decompressor behind decodePNG (internal to the png module).
#ifndef PNG_INFLATE_H_
#define PNG_INFLATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvela::png_internal {

// Decompresses the zlib stream `data[0..size)`: the 2-byte RFC 1950 header, then RFC 1951 blocks up
// to the final one. Every byte after the header, the Adler-32 trailer included, is inflate input;
// the trailer is neither required nor checked, and bytes after the final block are ignored.
// The whole stream is inflated and checked, but `out` is replaced by its first `needed`
// decompressed bytes only: the bytes after them are counted (back-references must stay within
// what came out) and dropped, so that a small stream that inflates far beyond what the caller
// needs costs no more memory than what it needs, and `needed` = 0 checks a stream without
// holding any of it. `needed` also sizes the first allocation (capped by what `size` bytes can
// inflate to).
// Returns kPngOk or one of the zlib and inflate codes of PngDecodeResult (decode_png.h).
// May throw std::bad_alloc.
int ZlibDecompress(const uint8_t* data, size_t size, size_t needed, std::vector<uint8_t>& out);

}  // namespace nuvela::png_internal

#endif  // PNG_INFLATE_H_
