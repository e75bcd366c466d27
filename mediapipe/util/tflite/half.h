// File: mediapipe/util/tflite/half.h
//
// IEEE 754 binary16 to binary32 conversion, for the fp16 weights that models store behind
// DEQUANTIZE. Exact: every half value, subnormals, infinities and NaNs included, has a float.

#ifndef MEDIAPIPE_UTIL_TFLITE_HALF_H_
#define MEDIAPIPE_UTIL_TFLITE_HALF_H_

#include <cstdint>

#include "absl/base/casts.h"

namespace mediapipe::tflite {

inline float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {  // infinity or NaN: keep the payload
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {  // normal: rebias the exponent from 15 to 127
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {  // signed zero
    bits = sign;
  } else {  // subnormal half, normal float: shift the leading one into the implicit bit
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  return absl::bit_cast<float>(bits);
}

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_HALF_H_
