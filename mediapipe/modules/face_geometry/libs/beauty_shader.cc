#include "mediapipe/modules/face_geometry/libs/beauty_shader.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace mediapipe::face_geometry {
namespace {

struct FeatureDefine {
  BeautyFeature feature;
  const char* name;
};
constexpr FeatureDefine kFeatureDefines[] = {
    {kEffectMeshPass, "EFFECT_MESH_PASS"},
    {kSkinSmoothing, "SKIN_SMOOTHING"},
    {kSkinWhitening, "SKIN_WHITENING"},
    {kColorFilter, "COLOR_FILTER"},
    {kBrightness, "BRIGHTNESS"},
    {kContrast, "CONTRAST"},
    {kSaturation, "SATURATION"},
    {kVibrance, "VIBRANCE"},
    {kExposure, "EXPOSURE"},
    {kSharpness, "SHARPNESS"},
    {kHighlights, "HIGHLIGHTS"},
    {kShadows, "SHADOWS"},
    {kVignetteDarken, "VIGNETTE_DARKEN"},
    {kVignetteLighten, "VIGNETTE_LIGHTEN"},
};

// The range sigma of the skin filter for the converted smoothing level.
float SmoothingSigma(const VKEffect& effect) {
  return 0.006f * (effect.skinSmoothLevel * 40 / 100 + 12);
}

// The base b of the whitening curve v -> ln(1 + v (b - 1)) / ln b.
float WhiteningBase(const VKEffect& effect) {
  return effect.skinSmoothBright > 0 ? effect.skinSmoothBright + 1.1f : effect.skinSmoothBright;
}

constexpr char kPrecision[] = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#define LOWP highp
#else
precision mediump float;
#define LOWP lowp
#endif
)";

// The skin filter samples a sparse cross: seven samples per arm, 4 pixels apart, the centre
// in both arms. Its spatial weight exp(-2 d^2 / 6401.601) takes four values, and the Gaussian
// normalisations of both weights cancel in sum / norm.
std::string SpatialWeightConstants() {
  std::string constants;
  for (int distance : {4, 8, 12}) {
    absl::StrAppendFormat(&constants, "const float kSpatialWeight%d = %.9g;\n", distance,
                          std::exp(-2.0 * distance * distance / 6401.601));
  }
  return constants;
}

constexpr char kBody[] = R"(
varying vec2 v_tex_coord;
uniform sampler2D texture;

#ifdef EFFECT_MESH_PASS
uniform float lipLevel;
#endif

#ifdef SKIN_SMOOTHING
uniform vec2 faceLeftTop;
uniform vec2 faceRightBottom;
uniform vec2 texelSize;   // 1 / frame size
uniform float rangeScale; // 2 / sigma^2

bool InFaceBox() {
  return all(greaterThan(v_tex_coord, faceLeftTop)) &&
         all(lessThan(v_tex_coord, faceRightBottom));
}

void Accumulate(vec2 offset, float spatial_weight, LOWP vec3 centre,
                inout LOWP vec3 sum, inout LOWP float norm) {
  LOWP vec3 s = texture2D(texture, v_tex_coord + offset * texelSize).rgb;
  LOWP vec3 d = s - centre;
  LOWP float w = exp(-dot(d, d) * rangeScale) * spatial_weight;
  sum += w * s;
  norm += w;
}

LOWP vec4 Smoothed(LOWP vec3 centre) {
  // The centre sample of both arms: distance 0, colour distance 0, weight 1 each.
  LOWP vec3 sum = 2.0 * centre;
  LOWP float norm = 2.0;
  Accumulate(vec2(-12.0, 0.0), kSpatialWeight12, centre, sum, norm);
  Accumulate(vec2(-8.0, 0.0), kSpatialWeight8, centre, sum, norm);
  Accumulate(vec2(-4.0, 0.0), kSpatialWeight4, centre, sum, norm);
  Accumulate(vec2(4.0, 0.0), kSpatialWeight4, centre, sum, norm);
  Accumulate(vec2(8.0, 0.0), kSpatialWeight8, centre, sum, norm);
  Accumulate(vec2(12.0, 0.0), kSpatialWeight12, centre, sum, norm);
  Accumulate(vec2(0.0, -12.0), kSpatialWeight12, centre, sum, norm);
  Accumulate(vec2(0.0, -8.0), kSpatialWeight8, centre, sum, norm);
  Accumulate(vec2(0.0, -4.0), kSpatialWeight4, centre, sum, norm);
  Accumulate(vec2(0.0, 4.0), kSpatialWeight4, centre, sum, norm);
  Accumulate(vec2(0.0, 8.0), kSpatialWeight8, centre, sum, norm);
  Accumulate(vec2(0.0, 12.0), kSpatialWeight12, centre, sum, norm);
  return vec4(sum / norm, 1.0);
}
#endif

#ifdef SKIN_WHITENING
uniform vec2 whitening;  // (b - 1, 1 / ln b)
#endif

#ifdef COLOR_FILTER
uniform float colorBrightness;
uniform float contrastScale;   // 1 + contrast
uniform float colorSaturation;
uniform float vibranceScale;   // -3 vibrance
uniform float exposureScale;   // 2^exposure
uniform vec2 sharpStep;        // 3 pixels
uniform float colorSharpeness;
uniform float colorHighlights;
uniform float colorShadows;
uniform float colorVignette;

LOWP vec3 Filtered(LOWP vec3 rgb) {
  // One luminance, of the colour entering the chain, serves every step that needs it.
  LOWP float lum = dot(rgb, vec3(0.2125, 0.7154, 0.0721));
#ifdef BRIGHTNESS
  rgb += lum * colorBrightness;
#endif
#ifdef CONTRAST
  rgb = (rgb - 0.5) * contrastScale + 0.5;
#endif
#ifdef SATURATION
  rgb = mix(vec3(lum), rgb, colorSaturation);
#endif
#ifdef VIBRANCE
  LOWP float max_channel = max(rgb.r, max(rgb.g, rgb.b));
  LOWP float mean = (rgb.r + rgb.g + rgb.b) / 3.0;
  // At most 1: beyond it, strong negative vibrance would push channels past the maximum and
  // reverse the hue, where it means pulling them towards it.
  rgb = mix(rgb, vec3(max_channel), min((max_channel - mean) * vibranceScale, 1.0));
#endif
#ifdef EXPOSURE
  rgb *= exposureScale;
#endif
#ifdef SHARPNESS
  // Raw neighbours of the bound texture against the colour processed so far.
  LOWP vec3 neighbours =
      texture2D(texture, v_tex_coord - vec2(sharpStep.x, 0.0)).rgb +
      texture2D(texture, v_tex_coord + vec2(sharpStep.x, 0.0)).rgb +
      texture2D(texture, v_tex_coord + vec2(0.0, sharpStep.y)).rgb +
      texture2D(texture, v_tex_coord - vec2(0.0, sharpStep.y)).rgb;
  rgb += (4.0 * rgb - neighbours) * colorSharpeness;
#endif
#ifdef HIGHLIGHTS
  rgb *= 1.0 - lum * lum * colorHighlights;
#endif
#ifdef SHADOWS
  rgb *= 1.0 - (1.0 - lum) * (1.0 - lum) * colorShadows;
#endif
#if defined(VIGNETTE_DARKEN) || defined(VIGNETTE_LIGHTEN)
  LOWP float strength = smoothstep(0.5, 0.8, length(v_tex_coord - vec2(0.5)));
#ifdef VIGNETTE_DARKEN
  rgb *= 1.0 - colorVignette * strength;
#else
  rgb = mix(rgb, vec3(1.0), -colorVignette * strength);
#endif
#endif
  return clamp(rgb, 0.0, 1.0);
}
#endif

void main() {
  LOWP vec4 c = texture2D(texture, v_tex_coord);
#ifdef EFFECT_MESH_PASS
  c.a *= lipLevel;
#else
#ifdef SKIN_SMOOTHING
  if (InFaceBox()) c = Smoothed(c.rgb);
#endif
#ifdef SKIN_WHITENING
  c.rgb = log(c.rgb * whitening.x + 1.0) * whitening.y;
#endif
#endif
#ifdef COLOR_FILTER
  c.rgb = Filtered(c.rgb);
#endif
  gl_FragColor = c;
}
)";

void SetFloat(GLuint program, const char* name, float value) {
  glUniform1f(glGetUniformLocation(program, name), value);
}

void SetVec2(GLuint program, const char* name, float x, float y) {
  glUniform2f(glGetUniformLocation(program, name), x, y);
}

}  // namespace

const char kBeautyVertexShader[] = R"(
uniform mat4 projection_mat;
uniform mat4 model_mat;
attribute vec4 position;
attribute vec4 tex_coord;
varying vec2 v_tex_coord;
void main() {
  v_tex_coord = tex_coord.xy;
  gl_Position = projection_mat * model_mat * position;
}
)";

uint32_t BeautyFeatures(const VKEffect& effect, BeautyPass pass) {
  uint32_t features = 0;
  if (pass == BeautyPass::kEffectMesh) {
    features |= kEffectMeshPass;
  } else if (effect.skinSmoothEnable) {
    if (SmoothingSigma(effect) > 0) features |= kSkinSmoothing;
    if (WhiteningBase(effect) > 0) features |= kSkinWhitening;
  }
  if (effect.colorFilterEnable) {
    features |= kColorFilter;
    if (effect.colorBrightness != 0) features |= kBrightness;
    if (effect.colorContrast != 0) features |= kContrast;
    if (effect.colorSaturation != 1) features |= kSaturation;
    if (effect.colorVibrance != 0) features |= kVibrance;
    if (effect.colorExposure != 0) features |= kExposure;
    if (effect.colorSharpness != 0) features |= kSharpness;
    if (effect.colorHighlights != 0) features |= kHighlights;
    if (effect.colorShadows != 0) features |= kShadows;
    if (effect.colorVignette > 0) features |= kVignetteDarken;
    if (effect.colorVignette < 0) features |= kVignetteLighten;
  }
  return features;
}

std::string BeautyFragmentShader(uint32_t features) {
  std::string defines;
  for (const FeatureDefine& define : kFeatureDefines) {
    if (features & define.feature) absl::StrAppend(&defines, "#define ", define.name, "\n");
  }
  return absl::StrCat(kPrecision, defines, SpatialWeightConstants(), kBody);
}

void SetBeautyUniforms(GLuint program, uint32_t features, const VKEffect& effect, int frame_width,
                       int frame_height) {
  const float width = static_cast<float>(frame_width);
  const float height = static_cast<float>(frame_height);
  if (features & kEffectMeshPass) SetFloat(program, "lipLevel", effect.lipLevel);
  if (features & kSkinSmoothing) {
    const float sigma = SmoothingSigma(effect);
    SetVec2(program, "texelSize", 1 / width, 1 / height);
    SetFloat(program, "rangeScale", 2 / (sigma * sigma));
  }
  if (features & kSkinWhitening) {
    const float base = WhiteningBase(effect);
    SetVec2(program, "whitening", base - 1, 1 / std::log(base));
  }
  if (features & kBrightness) SetFloat(program, "colorBrightness", effect.colorBrightness);
  if (features & kContrast) SetFloat(program, "contrastScale", 1 + effect.colorContrast);
  if (features & kSaturation) SetFloat(program, "colorSaturation", effect.colorSaturation);
  if (features & kVibrance) SetFloat(program, "vibranceScale", -effect.colorVibrance * 3);
  if (features & kExposure) SetFloat(program, "exposureScale", std::exp2(effect.colorExposure));
  if (features & kSharpness) {
    SetVec2(program, "sharpStep", 3 / width, 3 / height);
    SetFloat(program, "colorSharpeness", effect.colorSharpness);
  }
  if (features & kHighlights) SetFloat(program, "colorHighlights", effect.colorHighlights);
  if (features & kShadows) SetFloat(program, "colorShadows", effect.colorShadows);
  if (features & (kVignetteDarken | kVignetteLighten)) {
    SetFloat(program, "colorVignette", effect.colorVignette);
  }
}

}  // namespace mediapipe::face_geometry
