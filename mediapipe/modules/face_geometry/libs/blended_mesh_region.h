// File: blended_mesh_region.h
//
// Where a blended draw of a textured mesh can change its target. A fragment whose sampled alpha
// is 0 leaves the target's pixel as it was (source-alpha blending keeps the destination
// exactly), so a texture that is transparent outside a small part (the lip texture) changes
// only the pixels of the triangles that sample that part. Drawing the whole mesh confined to
// those pixels by the scissor test gives the same picture: every triangle is still drawn there,
// in order, with its depth test.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BLENDED_MESH_REGION_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BLENDED_MESH_REGION_H_

#include <array>

#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"

namespace mediapipe::face_geometry {

// The texels of a texture whose alpha is not zero, as a box of level-0 texels.
struct AlphaFootprint {
  int texture_width = 0;
  int texture_height = 0;
  // [left, right) x [top, bottom), rows counted from the first uploaded; empty when no texel
  // has alpha.
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool empty() const { return right <= left || bottom <= top; }
};

// The footprint of an SRGB or SRGBA frame; an SRGB frame is opaque everywhere.
AlphaFootprint FindAlphaFootprint(const ImageFrame& texture);

// The pixels of a `target_width` x `target_height` target that drawing `mesh`, transformed by
// the column-major `projection` * `model`, can change when blended with the alpha of a texture
// of `footprint`, sampled with or without mipmaps and clamped to its edges. The whole target
// when a vertex lies behind the camera.
PixelRect BlendedMeshPixels(const RenderableMesh& mesh, const std::array<float, 16>& projection,
                            const std::array<float, 16>& model, const AlphaFootprint& footprint,
                            int target_width, int target_height);

// The smallest rectangle holding `a` and `b`.
PixelRect BoundingRect(const PixelRect& a, const PixelRect& b);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BLENDED_MESH_REGION_H_
