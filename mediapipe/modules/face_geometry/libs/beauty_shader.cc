/*
 * Builds the GLSL ES fragment shaders of the beauty passes and sets their uniforms. ShaderText
 * joins a precision header, one switch line per entry of kFeatureSwitches (a constant bool in a
 * variant, a uniform bool in a general program), the skin filter's spatial weights computed on the
 * CPU, and kBody. BeautyFeatures picks the bits from the converted effect, and SetBeautyUniforms
 * sets only the uniforms those bits read, so it needs the same features the shader was built from
 * and the program in use. SetBeautySwitches fills a general program's switch uniforms with the
 * variant's bits.
 */
#include "mediapipe/modules/face_geometry/libs/beauty_shader.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace mediapipe::face_geometry {
namespace {

// The name each feature's switch has in the shader text: a constant in a variant, a uniform in
// a general program.
struct FeatureSwitch {
  // ShaderText declares a switch only for the bits listed in kFeatureSwitches, so a bit that kBody
  // tests but this table lacks would leave its name undeclared and the shader would not compile.
  BeautyFeature feature;
  const char* name;
};
constexpr FeatureSwitch kFeatureSwitches[] = {
    {kEffectMeshPass, "hasEffectMeshPass"},
    {kSkinSmoothing, "hasSkinSmoothing"},
    {kSkinWhitening, "hasSkinWhitening"},
    {kColorFilter, "hasColorFilter"},
    {kBrightness, "hasBrightness"},
    {kContrast, "hasContrast"},
    {kSaturation, "hasSaturation"},
    {kVibrance, "hasVibrance"},
    {kExposure, "hasExposure"},
    {kSharpness, "hasSharpness"},
    {kHighlights, "hasHighlights"},
    {kShadows, "hasShadows"},
    {kVignetteDarken, "hasVignetteDarken"},
    {kVignetteLighten, "hasVignetteLighten"},
};

// The range sigma of the skin filter for the converted smoothing level.
float SmoothingSigma(const VKEffect& effect) {
  // Example: level 100 gives 0.006 * (40 + 12) = 0.312 and level 0 gives 0.072; a level of -30
  // makes the factor 0 and lower levels make it negative, which BeautyFeatures treats as smoothing
  // off.
  return 0.006f * (effect.skinSmoothLevel * 40 / 100 + 12);
}

// The base b of the whitening curve v -> ln(1 + v (b - 1)) / ln b.
float WhiteningBase(const VKEffect& effect) {
  // Positive levels are shifted up by 1.1, so the base exceeds 1.1 and ln b is positive; zero or
  // negative levels come back unchanged and switch whitening off. Example: b = 2.1 maps 0 to 0 and
  // 1 to ln 2.1 / ln 2.1 = 1, lifting the values between.
  return effect.skinSmoothBright > 0 ? effect.skinSmoothBright + 1.1f : effect.skinSmoothBright;
}

// GLSL ES 1.00 fragment shaders have no default float precision, so one is declared; LOWP keeps
// colours at highp where the stage supports it and lowp otherwise.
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
  // Example: distance 4 gives exp(-32 / 6401.601), about 0.99501; %.9g writes enough digits for
  // the shader's float to match the double.
  std::string constants;
  for (int distance : {4, 8, 12}) {
    absl::StrAppendFormat(&constants, "const float kSpatialWeight%d = %.9g;\n", distance,
                          std::exp(-2.0 * distance * distance / 6401.601));
  }
  return constants;
}

// Smoothed weights each sample by exp(-|d|^2 * rangeScale) times its spatial weight, so colours
// near the centre's count most; dividing by norm keeps a flat region unchanged.
constexpr char kBody[] = R"(
varying vec2 v_tex_coord;
uniform sampler2D texture;

uniform float lipLevel;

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

uniform vec2 whitening;  // (b - 1, 1 / ln b)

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
  if (hasBrightness) {
    rgb += lum * colorBrightness;
  }
  if (hasContrast) {
    rgb = (rgb - 0.5) * contrastScale + 0.5;
  }
  if (hasSaturation) {
    rgb = mix(vec3(lum), rgb, colorSaturation);
  }
  if (hasVibrance) {
    LOWP float max_channel = max(rgb.r, max(rgb.g, rgb.b));
    LOWP float mean = (rgb.r + rgb.g + rgb.b) / 3.0;
    // At most 1: beyond it, strong negative vibrance would push channels past the maximum and
    // reverse the hue, where it means pulling them towards it.
    rgb = mix(rgb, vec3(max_channel), min((max_channel - mean) * vibranceScale, 1.0));
  }
  if (hasExposure) {
    rgb *= exposureScale;
  }
  if (hasSharpness) {
    // Raw neighbours of the bound texture against the colour processed so far.
    LOWP vec3 neighbours =
        texture2D(texture, v_tex_coord - vec2(sharpStep.x, 0.0)).rgb +
        texture2D(texture, v_tex_coord + vec2(sharpStep.x, 0.0)).rgb +
        texture2D(texture, v_tex_coord + vec2(0.0, sharpStep.y)).rgb +
        texture2D(texture, v_tex_coord - vec2(0.0, sharpStep.y)).rgb;
    rgb += (4.0 * rgb - neighbours) * colorSharpeness;
  }
  if (hasHighlights) {
    rgb *= 1.0 - lum * lum * colorHighlights;
  }
  if (hasShadows) {
    rgb *= 1.0 - (1.0 - lum) * (1.0 - lum) * colorShadows;
  }
  if (hasVignetteDarken || hasVignetteLighten) {
    LOWP float strength = smoothstep(0.5, 0.8, length(v_tex_coord - vec2(0.5)));
    if (hasVignetteDarken) {
      rgb *= 1.0 - colorVignette * strength;
    } else {
      rgb = mix(rgb, vec3(1.0), -colorVignette * strength);
    }
  }
  return clamp(rgb, 0.0, 1.0);
}

void main() {
  LOWP vec4 c = texture2D(texture, v_tex_coord);
  if (hasEffectMeshPass) {
    c.a *= lipLevel;
  } else {
    if (hasSkinSmoothing && InFaceBox()) c = Smoothed(c.rgb);
    if (hasSkinWhitening) c.rgb = log(c.rgb * whitening.x + 1.0) * whitening.y;
  }
  if (hasColorFilter) c.rgb = Filtered(c.rgb);
  gl_FragColor = c;
}
)";

// glGetUniformLocation returns -1 for a name the program lacks, including one its compiler
// dropped, and glUniform calls with location -1 do nothing.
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

// The effect mesh pass never takes smoothing or whitening; the colour steps are chosen the same
// way for both passes. Each step bit is set only where its parameter differs from the value that
// leaves colours unchanged (1 for saturation, 0 for the rest), and the vignette's sign picks
// darken or lighten, zero neither.
uint32_t BeautyFeatures(const VKEffect& effect, BeautyPass pass) {
  uint32_t features = 0;
  if (pass == BeautyPass::kEffectMesh) {
    features |= kEffectMeshPass;
  } else if (effect.skinSmoothEnable) {
    if (SmoothingSigma(effect) > 0) features |= kSkinSmoothing;
    if (WhiteningBase(effect) > 0) features |= kSkinWhitening;
  }
  if (effect.colorFilterEnable) {
    // kColorFilter is set even when every step is off, so the chain then only clamps. Example:
    // only contrast 0.7 gives 0x08 | 0x20 = 0x28.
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

namespace {

// The shader of variant `features`, with the features in `switched` left to uniforms.
std::string ShaderText(uint32_t features, uint32_t switched) {
  // Example: features 0x28 with switched 0 declares hasColorFilter and hasContrast true and the
  // other twelve false; with kSwitchedFeatures every name but hasEffectMeshPass and
  // hasSkinSmoothing becomes a uniform bool.
  std::string switches;
  for (const FeatureSwitch& feature : kFeatureSwitches) {
    if (switched & feature.feature) {
      absl::StrAppend(&switches, "uniform bool ", feature.name, ";\n");
    } else {
      absl::StrAppend(&switches, "const bool ", feature.name, " = ",
                      (features & feature.feature) ? "true" : "false", ";\n");
    }
  }
  return absl::StrCat(kPrecision, switches, SpatialWeightConstants(), kBody);
}

}  // namespace

std::string BeautyFragmentShader(uint32_t features) { return ShaderText(features, 0); }

uint32_t GeneralBeautyProgram(uint32_t features) {
  // Keeps only the pass and smoothing bits, so at most four general programs exist; e.g. 0x2A
  // (smoothing, colour filter, contrast) maps to 0x02.
  return features & (kEffectMeshPass | kSkinSmoothing);
}

std::string GeneralBeautyFragmentShader(uint32_t general) {
  // Only the pass and smoothing bits of `general` become constants; every switched bit becomes a
  // uniform, so its value in `general` is not read.
  return ShaderText(general, kSwitchedFeatures);
}

void SetBeautySwitches(GLuint program, uint32_t features) {
  for (const FeatureSwitch& feature : kFeatureSwitches) {
    if (kSwitchedFeatures & feature.feature) {
      // GLSL ES bool uniforms are set with glUniform1i; e.g. features 0x28 sets hasColorFilter and
      // hasContrast to 1 and the other ten switched names to 0.
      glUniform1i(glGetUniformLocation(program, feature.name), (features & feature.feature) != 0);
    }
  }
}

void SetBeautyUniforms(GLuint program, uint32_t features, const VKEffect& effect, int frame_width,
                       int frame_height) {
  // Float sizes make 1/width and 3/width divide in floating point: width 96 gives a texel of about
  // 0.0104 and a sharpening step of 0.03125.
  const float width = static_cast<float>(frame_width);
  const float height = static_cast<float>(frame_height);
  if (features & kEffectMeshPass) SetFloat(program, "lipLevel", effect.lipLevel);
  if (features & kSkinSmoothing) {
    const float sigma = SmoothingSigma(effect);
    SetVec2(program, "texelSize", 1 / width, 1 / height);
    // Example: sigma 0.312 (level 100) gives 2 / 0.0973, about 20.5.
    SetFloat(program, "rangeScale", 2 / (sigma * sigma));
  }
  if (features & kSkinWhitening) {
    const float base = WhiteningBase(effect);
    // Example: b = 2.1 gives (1.1, 1 / ln 2.1), about (1.1, 1.348); a base set here always exceeds
    // 1.1 when features came from BeautyFeatures, so the logarithm is positive.
    SetVec2(program, "whitening", base - 1, 1 / std::log(base));
  }
  if (features & kBrightness) SetFloat(program, "colorBrightness", effect.colorBrightness);
  // Example: contrast 0.7 gives 1.7, so 0.6 becomes (0.6 - 0.5) * 1.7 + 0.5 = 0.67.
  if (features & kContrast) SetFloat(program, "contrastScale", 1 + effect.colorContrast);
  if (features & kSaturation) SetFloat(program, "colorSaturation", effect.colorSaturation);
  // Example: vibrance -1 gives 3, so a pixel whose highest channel exceeds its mean by a third or
  // more is moved fully to that channel, the shader capping the mix at 1.
  if (features & kVibrance) SetFloat(program, "vibranceScale", -effect.colorVibrance * 3);
  // Exposure 1 doubles each channel, -1 halves it.
  if (features & kExposure) SetFloat(program, "exposureScale", std::exp2(effect.colorExposure));
  if (features & kSharpness) {
    SetVec2(program, "sharpStep", 3 / width, 3 / height);
    SetFloat(program, "colorSharpeness", effect.colorSharpness);
  }
  if (features & kHighlights) SetFloat(program, "colorHighlights", effect.colorHighlights);
  if (features & kShadows) SetFloat(program, "colorShadows", effect.colorShadows);
  if (features & (kVignetteDarken | kVignetteLighten)) {
    // One uniform serves both directions: its sign selects the branch, and the lighten branch
    // negates it so its mix weight is positive.
    SetFloat(program, "colorVignette", effect.colorVignette);
  }
}

}  // namespace mediapipe::face_geometry
