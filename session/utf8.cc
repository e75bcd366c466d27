#include "session/utf8.h"

#include <cstddef>
#include <cstdint>

namespace nuvela {
namespace {

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that `lead` starts, or 0 when `lead` cannot start one
// (continuation bytes, 0xC0/0xC1 which only start overlong forms, and 0xF5..0xFF).
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the second byte of a sequence; narrower than 0x80..0xBF exactly where a
// lead byte would otherwise admit overlong forms, surrogates or code points above U+10FFFF.
bool SecondByteInRange(uint8_t lead, uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;  // overlong below U+0800
    case 0xED: return second >= 0x80 && second <= 0x9F;  // surrogates
    case 0xF0: return second >= 0x90 && second <= 0xBF;  // overlong below U+10000
    case 0xF4: return second >= 0x80 && second <= 0x8F;  // above U+10FFFF
    default: return IsContinuation(second);
  }
}

}  // namespace

bool IsValidUtf8(absl::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    const size_t length = SequenceLength(lead);
    if (length == 0 || bytes.size() - i < length) return false;
    if (length > 1 && !SecondByteInRange(lead, static_cast<uint8_t>(bytes[i + 1]))) return false;
    for (size_t k = 2; k < length; ++k) {
      if (!IsContinuation(static_cast<uint8_t>(bytes[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace nuvela
