// File: beauty_shader.h
//
// The beauty program's shaders and uniforms. One fragment shader text serves both passes of the
// beauty renderer: the source pass (skin smoothing inside the face box, whitening, colour
// filter) and the effect mesh pass (the effect texture with its alpha scaled by the lip level,
// colour filter). Each pass is compiled into a variant per set of effects the frame uses, so
// that an effect that is off costs nothing (a uniform-guarded branch still costs its full price
// on software rasterisers), and every per-frame constant is folded on the CPU:
//
//   const uint32_t features = BeautyFeatures(effect, BeautyPass::kSource);
//   std::string source = BeautyFragmentShader(features);      // compile once per `features`
//   glUseProgram(program);
//   SetBeautyUniforms(program, features, effect, width, height);
//
// Until a variant is linked, the general program of its pass draws it (beauty_programs.h):
//
//   std::string general = GeneralBeautyFragmentShader(GeneralBeautyProgram(features));
//   glUseProgram(general_program);
//   SetBeautySwitches(general_program, features);
//   SetBeautyUniforms(general_program, features, effect, width, height);
//
// Precision: the shaders compute in highp wherever the fragment stage has it. In mediump,
// pixel positions and texture coordinates of HD frames lose up to half a pixel and colours
// drift visibly; mediump (with lowp colours) is the fallback only where highp is missing.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BEAUTY_SHADER_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BEAUTY_SHADER_H_

#include <cstdint>
#include <string>

#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/modules/face_geometry/effect_params.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"

namespace mediapipe::face_geometry {

enum class BeautyPass { kSource, kEffectMesh };

// Bits of a shader variant: what the fragment shader does. Each variant compiles its switches
// in as constants, so that the compiler drops the steps it does not use.
enum BeautyFeature : uint32_t {
  kEffectMeshPass = 1u << 0,  // else the source pass
  kSkinSmoothing = 1u << 1,   // bilateral filter inside the face box
  kSkinWhitening = 1u << 2,   // logarithmic curve over the whole frame
  kColorFilter = 1u << 3,     // the colour chain's clamp; the steps below need it
  kBrightness = 1u << 4,
  kContrast = 1u << 5,
  kSaturation = 1u << 6,
  kVibrance = 1u << 7,
  kExposure = 1u << 8,
  kSharpness = 1u << 9,
  kHighlights = 1u << 10,
  kShadows = 1u << 11,
  kVignetteDarken = 1u << 12,   // positive vignette
  kVignetteLighten = 1u << 13,  // negative vignette
};

// The variant that draws `pass` for the converted `effect`. Skin smoothing needs a positive
// range sigma and whitening a positive curve base: other values (reachable with negative
// levels) would divide by zero or take the logarithm of a negative number, so they switch the
// step off instead.
uint32_t BeautyFeatures(const VKEffect& effect, BeautyPass pass);

// GLSL ES 1.00 source of the fragment shader of variant `features`.
std::string BeautyFragmentShader(uint32_t features);

// The features a general program switches with uniforms ("hasContrast", ...): everything but
// the pass and skin smoothing, which take a general program each. On a software rasteriser a
// switched-off step still costs its full price, and smoothing's price is by far the highest.
inline constexpr uint32_t kAllBeautyFeatures = (uint32_t{kVignetteLighten} << 1) - 1;
inline constexpr uint32_t kSwitchedFeatures =
    kAllBeautyFeatures & ~(kEffectMeshPass | kSkinSmoothing);

// The general program that draws variant `features`: `features` without the switched ones.
uint32_t GeneralBeautyProgram(uint32_t features);

// The fragment shader of general program `general` (a GeneralBeautyProgram result). It draws
// every variant of its pass and smoothing with the variant's own formulas once SetBeautySwitches
// has set the variant's switches; compiled apart, a value may come out one level off (on
// llvmpipe about 1% of them do).
std::string GeneralBeautyFragmentShader(uint32_t general);

// Sets the switches of general program `program` (in use) to draw variant `features`.
void SetBeautySwitches(GLuint program, uint32_t features);

// The vertex shader: `projection_mat * model_mat * position`, passing `tex_coord.xy` on.
extern const char kBeautyVertexShader[];

// The uniforms every variant has, with the events reported when a program lacks one.
inline constexpr RequiredUniform kBeautyRequiredUniforms[] = {
    {"projection_mat", 425, "Failed to find `projection_mat` uniform!"},
    {"model_mat", 426, "Failed to find `model_mat` uniform!"},
    {"texture", 423, "Failed to find `texture` uniform!"},
};

// Sets the uniforms that variant `features` reads, on its program `program` (in use), from the
// converted `effect` and the frame size. The face box ("faceLeftTop", "faceRightBottom") is
// set apart, per face.
void SetBeautyUniforms(GLuint program, uint32_t features, const VKEffect& effect, int frame_width,
                       int frame_height);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BEAUTY_SHADER_H_
