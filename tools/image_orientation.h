// File: tools/image_orientation.h
//
// Pictures stored sideways or mirrored, as phones store them, turned upright. A phone writes the
// sensor's pixels as they come and tags the file with how to show them: a JPEG's EXIF
// orientation (1 to 8), a video's rotation (display matrix or "rotate" tag, in degrees). The
// tools read every photo and frame upright, so that faces are tracked the way the picture is
// seen, and write their results upright with no tag.
//
//   const int orientation = ExifOrientation(app1.data(), app1.size());  // 6: turn 90° clockwise
//   absl::StatusOr<mediapipe::PixelBuffer> upright = Reorient(stored, orientation);
#ifndef TOOLS_IMAGE_ORIENTATION_H_
#define TOOLS_IMAGE_ORIENTATION_H_

#include <cstddef>
#include <cstdint>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace nuvela::tools {

// The orientation tag (0x0112) of the first image directory of a JPEG's APP1 "Exif" segment
// (`data` starts after the marker's length field), 1 to 8; 1 (as stored) when the segment is
// not EXIF, has no such tag or is damaged.
int ExifOrientation(const uint8_t* data, size_t size);

// The EXIF orientation that shows a video whose frames are to be turned `degrees` clockwise:
// 6 for 90, 3 for 180, 8 for 270 (any multiple of 360 apart, within a degree), else 1.
int OrientationOfClockwiseRotation(double degrees);

// True for orientations 5 to 8, which swap width and height.
inline bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The 32-bit `image`, stored with EXIF `orientation`, as it is to be shown: orientation 1 (or
// any value outside 2..8) gives `image` itself, the others a new buffer of the same format.
absl::StatusOr<mediapipe::PixelBuffer> Reorient(const mediapipe::PixelBuffer& image,
                                                int orientation);

}  // namespace nuvela::tools

#endif  // TOOLS_IMAGE_ORIENTATION_H_
