/*
 * Checks the GL objects declared in render_objects.h against one shared GL context, reading pixels
 * back and comparing them byte for byte. Each test that touches GL runs its body through RunGl.
 * ReportedSubCmds puts a recording QoS receiver around a body and returns the sub_cmds of the
 * renderer command only. DrawCopy builds a target, a quad and a copy program, then hands the draw
 * to a callback, so a test can set scoped state around it or inspect the state after it.
 * ChooseSampling, CoveringPixelRect and PixelRectsAround need no GL and are checked directly.
 */
#include "mediapipe/modules/face_geometry/libs/render_objects.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/gpu/gl_test_util.h"
#include "mediapipe/gpu/shader_util.h"
#include "mediapipe/modules/face_geometry/libs/beauty_shader.h"
#include "mediapipe/modules/face_geometry/libs/effect_renderer.h"
#include "mediapipe/modules/face_geometry/libs/renderer_qos.h"
#include "mediapipe/modules/face_geometry/libs/testing/render_test_util.h"
#include "mediapipe/modules/face_geometry/libs/vline_shader.h"
#include "session/qos_receiver.h"
#include "session/testing/recording_qos_receiver.h"
#include "session/vqos.h"

namespace mediapipe::face_geometry {
namespace {

using ::mediapipe::face_geometry::testing::EmptyTexture;
using ::mediapipe::face_geometry::testing::ReadTexture;
using ::mediapipe::face_geometry::testing::RgbaImage;
using ::mediapipe::face_geometry::testing::SharedGlContext;
using ::nuvela::testing::RecordingQosReceiver;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

// Every GL call in these tests goes through here, because the objects under test need a context
// current.
absl::Status RunGl(absl::FunctionRef<absl::Status()> gl_func) {
  return SharedGlContext().Run(gl_func);
}

// The sub_cmds of the QoS events reported while `body` runs.
std::vector<int32_t> ReportedSubCmds(absl::FunctionRef<void()> body) {
  // The receiver is set only around `body`, so events raised before or after it are not recorded.
  auto receiver = std::make_shared<RecordingQosReceiver>();
  nuvela::SetQosReceiver(receiver);
  body();
  // Waits for the QoS instance to go idle before detaching the receiver, so events that `body`
  // left pending are still recorded.
  VQOS::GetInstance()->WaitUntilIdle();
  nuvela::SetQosReceiver(nullptr);
  std::vector<int32_t> sub_cmds;
  for (const auto& record : receiver->records()) {
    // Events of other commands are dropped, so expectations list only the renderer's sub_cmds.
    if (record.cmd == kRendererQosCmd) sub_cmds.push_back(record.sub_cmd);
  }
  return sub_cmds;
}

// With npot false, mipmaps come only when both sides are powers of two: 256x128 and 1x1 (2^0 by
// 2^0) get them. 300x128 and 256x100 each have one side that is not a power of two, so they fall
// back to GL_LINEAR without mipmaps. With npot true, even 300x100 gets mipmaps.
TEST(ChooseSamplingTest, MipmapsOnlyWhereTheyComplete) {
  struct Case {
    int width, height;
    bool npot;
    GLenum min_filter;
    bool mipmaps;
  };
  for (const Case& c :
       {Case{256, 128, false, GL_NEAREST_MIPMAP_LINEAR, true},
        Case{1, 1, false, GL_NEAREST_MIPMAP_LINEAR, true}, Case{300, 128, false, GL_LINEAR, false},
        Case{256, 100, false, GL_LINEAR, false},
        Case{300, 100, true, GL_NEAREST_MIPMAP_LINEAR, true}}) {
    const TextureSampling sampling = ChooseSampling(c.width, c.height, c.npot);
    EXPECT_EQ(sampling.min_filter, c.min_filter) << c.width << "x" << c.height << " " << c.npot;
    EXPECT_EQ(sampling.generate_mipmaps, c.mipmaps) << c.width << "x" << c.height;
  }
}

// Draws `texture` over a width x height target with a copy shader and reads it back.
absl::StatusOr<RgbaImage> DrawnCopy(const Texture& texture, int width, int height) {
  // Draws with its own QuadProgram and framebuffer rather than RenderTarget and Render, so an
  // upload is checked by a path that doesn't depend on the code under test.
  ASSIGN_OR_RETURN(std::unique_ptr<QuadProgram> copy, QuadProgram::Create(kCopyFragmentShader));
  UniqueTexture target = EmptyTexture(width, height);
  UniqueFramebuffer framebuffer = GenFramebuffer();
  MP_RETURN_IF_ERROR(BindFramebufferTo(framebuffer.get(), target.get(), width, height));
  MP_RETURN_IF_ERROR(copy->Draw(texture.name()));
  // Rebinds the default framebuffer, so later GL calls don't draw into `target`.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return ReadTexture(target.get(), width, height);
}

TEST(TextureTest, UploadsThreeAndFourChannelFramesOfAnyRowPadding) {
  // 20 SRGB pixels make 60-byte rows in GL but 64-byte rows in a 16-byte aligned frame.
  for (const auto& [format, width, alignment] :
       {std::tuple{ImageFormat::SRGB, 20, 16u}, std::tuple{ImageFormat::SRGB, 5, 4u},
        std::tuple{ImageFormat::SRGBA, 7, 16u}, std::tuple{ImageFormat::SRGBA, 1, 4u}}) {
    // The one-pixel SRGBA case stays 1x1. The other cases get 6 rows, so a wrong row stride would
    // shift every row after the first.
    const int height = width == 1 ? 1 : 6;
    ImageFrame frame(format, width, height, alignment);
    const int channels = frame.NumberOfChannels();
    for (int y = 0; y < height; ++y) {
      // WidthStep is the padded row length. For example, 20 SRGB pixels at 16-byte alignment give
      // 60 bytes of pixels in a 64-byte row.
      uint8_t* row = frame.MutablePixelData() + y * frame.WidthStep();
      // Each byte is y*31 + i*7, truncated to 8 bits, so neighbouring rows, pixels and channels
      // differ. A wrong stride or channel order therefore changes the bytes read back.
      for (int i = 0; i < width * channels; ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7);
    }
    absl::StatusOr<RgbaImage> drawn;
    ASSERT_TRUE(RunGl([&]() -> absl::Status {
                  ASSIGN_OR_RETURN(Texture texture, Texture::CreateFromImageFrame(frame));
                  EXPECT_EQ(texture.width(), width);
                  EXPECT_EQ(texture.target(), static_cast<GLenum>(GL_TEXTURE_2D));
                  drawn = DrawnCopy(texture, width, height);
                  return absl::OkStatus();
                }).ok());
    ASSERT_TRUE(drawn.ok()) << drawn.status();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
          // A missing alpha channel reads back as 255. For example, channel 0 of pixel (2, 1) in
          // an SRGB frame expects 31 + (2*3 + 0)*7 = 73.
          const int expected =
              c < channels ? static_cast<uint8_t>(y * 31 + (x * channels + c) * 7) : 255;
          ASSERT_EQ(drawn->at(x, y)[c], expected) << width << " wide, " << x << "," << y;
        }
      }
    }
  }
}

TEST(TextureTest, RejectsUnusableFramesWithTheirQosCodes) {
  // A GRAY8 frame is neither SRGB nor SRGBA, so it is expected to fail with 412.
  ImageFrame gray(ImageFormat::GRAY8, 4, 4, 4);
  ImageFrame empty;
  // One byte past a 16-aligned buffer gives pixel data that is off the 8-byte alignment the frame
  // claims. The no-op deleter leaves the static buffer alone.
  alignas(16) static uint8_t unaligned_pixels[64 + 1];
  ImageFrame unaligned(ImageFormat::SRGBA, 2, 2, 8, unaligned_pixels + 1, [](uint8_t*) {});
  struct Case {
    ImageFrame* frame;
    int32_t sub_cmd;
    const char* text;
  };
  for (const Case& c :
       {Case{&unaligned, 410, "must be aligned"}, Case{&empty, 411, "positive dimensions"},
        Case{&gray, 412, "either SRGB or SRGBA"}}) {
    absl::Status status;
    // Each bad frame must raise exactly one event with its own sub_cmd, and fail with the matching
    // text.
    EXPECT_THAT(ReportedSubCmds([&] {
                  status = RunGl([&] { return Texture::CreateFromImageFrame(*c.frame).status(); });
                }),
                ElementsAre(c.sub_cmd));
    EXPECT_THAT(status.message(), HasSubstr(c.text));
  }
}

TEST(TextureTest, WrappingNameZeroFails) {
  ASSERT_TRUE(RunGl([&] {
                EXPECT_THAT(Texture::WrapExternal(0, GL_TEXTURE_2D, 4, 4).status().message(),
                            HasSubstr("External texture must have a non-null handle!"));
                // A nonzero name is accepted here without this test creating texture 7 first.
                EXPECT_TRUE(Texture::WrapExternal(7, GL_TEXTURE_2D, 4, 4).ok());
                return absl::OkStatus();
              }).ok());
}

TEST(TextureTest, OnlyOwnedTexturesAreDeleted) {
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                UniqueTexture external = EmptyTexture(2, 2);
                ImageFrame frame(ImageFormat::SRGBA, 2, 2, 4);
                // Counted after `external` exists, so only the upload below can raise the count.
                const int64_t before = LiveGlObjectCount(GlObjectKind::kTexture);
                {
                  ASSIGN_OR_RETURN(Texture wrapped,
                                   Texture::WrapExternal(external.get(), GL_TEXTURE_2D, 2, 2));
                  ASSIGN_OR_RETURN(Texture owned, Texture::CreateFromImageFrame(frame));
                  // Wrapping adds no texture; only the upload does.
                  EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kTexture), before + 1);
                }
                // Leaving the scope deletes the uploaded texture but not the wrapped name, which
                // is still a texture afterwards.
                EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kTexture), before);
                EXPECT_TRUE(glIsTexture(external.get()));
                return absl::OkStatus();
              }).ok());
}

GLint RenderbufferWidth(GLuint renderbuffer) {
  GLint width = 0;
  // Rebinds renderbuffer 0 afterwards, so the query leaves no renderbuffer bound.
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  return width;
}

TEST(RenderTargetTest, KeepsTheDepthBufferWhileTheSizeStays) {
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(RenderTarget target, RenderTarget::Create());
                // There is no depth renderbuffer until a colour buffer has been set.
                EXPECT_EQ(target.depth_renderbuffer(), 0u);
                UniqueTexture small = EmptyTexture(16, 8);
                UniqueTexture large = EmptyTexture(32, 8);
                ASSIGN_OR_RETURN(Texture small_texture,
                                 Texture::WrapExternal(small.get(), GL_TEXTURE_2D, 16, 8));
                ASSIGN_OR_RETURN(Texture large_texture,
                                 Texture::WrapExternal(large.get(), GL_TEXTURE_2D, 32, 8));
                const int64_t before = LiveGlObjectCount(GlObjectKind::kRenderbuffer);

                MP_RETURN_IF_ERROR(target.SetColorbuffer(small_texture));
                const GLuint first = target.depth_renderbuffer();
                EXPECT_NE(first, 0u);
                // Setting the same 16x8 size again keeps both the renderbuffer name and the count.
                MP_RETURN_IF_ERROR(target.SetColorbuffer(small_texture));
                EXPECT_EQ(target.depth_renderbuffer(), first);
                EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kRenderbuffer), before + 1);
                EXPECT_EQ(RenderbufferWidth(first), 16);

                // The 32x8 buffer forces a new depth renderbuffer, but the count stays at before +
                // 1, so the 16-wide one has been deleted.
                MP_RETURN_IF_ERROR(target.SetColorbuffer(large_texture));
                EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kRenderbuffer), before + 1);
                EXPECT_EQ(RenderbufferWidth(target.depth_renderbuffer()), 32);
                return absl::OkStatus();
              }).ok());
}

TEST(RenderTargetTest, ClearDepthKeepsTheColours) {
  absl::StatusOr<RgbaImage> cleared;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(RenderTarget target, RenderTarget::Create());
                // The colour texture starts all 255, so any clear of the colour buffer would show
                // as changed bytes.
                RgbaImage white{5, 3, std::vector<uint8_t>(5 * 3 * 4, 255)};
                UniqueTexture texture = testing::UploadTexture(white);
                ASSIGN_OR_RETURN(Texture wrapped,
                                 Texture::WrapExternal(texture.get(), GL_TEXTURE_2D, 5, 3));
                MP_RETURN_IF_ERROR(target.SetColorbuffer(wrapped));
                target.ClearDepth();
                cleared = ReadTexture(texture.get(), 5, 3);
                return absl::OkStatus();
              }).ok());
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->pixels, std::vector<uint8_t>(5 * 3 * 4, 255));
}

TEST(RenderableMeshTest, IndicesMustFitSixteenBitsAndNameAVertex) {
  Mesh3d mesh = CreateQuadMesh();
  absl::StatusOr<RenderableMesh> quad = CreateRenderableMesh(mesh);
  ASSERT_TRUE(quad.ok());
  // The vertex floats are taken over unchanged and in order.
  EXPECT_THAT(quad->vertex_buffer, ::testing::ElementsAreArray(mesh.vertex_buffer()));
  // The quad's four vertices make the triangles (0, 1, 2) and (1, 3, 2).
  EXPECT_THAT(quad->index_buffer, ElementsAre(0, 1, 2, 1, 3, 2));
  EXPECT_EQ(quad->primitive_type, static_cast<GLenum>(GL_TRIANGLES));

  // The quad's vertices are 0 to 3, so index 4 names no vertex.
  mesh.set_index_buffer(0, 4);
  EXPECT_THAT(CreateRenderableMesh(mesh).status().message(),
              HasSubstr("Index buffer elements must name a vertex!"));

  // 65537 vertices, so that only the 16-bit limit decides.
  for (int i = 20; i < 65537 * 5; ++i) mesh.add_vertex_buffer(0);
  // 65535 is the largest uint16 value and names an existing vertex, so the mesh is accepted.
  mesh.set_index_buffer(0, 65535);
  absl::StatusOr<RenderableMesh> widest = CreateRenderableMesh(mesh);
  ASSERT_TRUE(widest.ok());
  EXPECT_EQ(widest->index_buffer[0], 65535);
  // Vertex 65536 exists among the 65537, so only the 16-bit limit can reject this index.
  mesh.set_index_buffer(0, 65536);
  EXPECT_THAT(CreateRenderableMesh(mesh).status().message(),
              HasSubstr("Index buffer elements must fit into the `uint16` type"));
}

// A program of the renderers' convention that copies "texture".
UniqueProgram CopyProgram() {
  // Positions pass through unchanged, so the quad's corners are clip-space corners and the copy
  // covers the whole viewport.
  constexpr char kVertex[] = R"(
    attribute vec4 position;
    attribute vec4 tex_coord;
    varying vec2 coord;
    void main() { gl_Position = position; coord = tex_coord.xy; })";
  constexpr char kFragment[] = R"(
    precision highp float;
    varying vec2 coord;
    uniform sampler2D texture;
    void main() { gl_FragColor = texture2D(texture, coord); })";
  // Gives the attributes the header's locations 0 and 1, which Render relies on.
  const GLchar* attributes[] = {"position", "tex_coord"};
  const GLint locations[] = {kPositionAttribute, kTexCoordAttribute};
  GLuint program = 0;
  GlhCreateProgram(kVertex, kFragment, 2, attributes, locations, &program);
  return UniqueProgram(program);
}

// Copies `source` with the copy program onto a cleared target of its size and reads the target
// back. `draw` runs the draw, given the source texture, so that a test can wrap it. GL thread.
absl::StatusOr<RgbaImage> DrawCopy(
    const RgbaImage& source,
    absl::FunctionRef<void(const Texture&, absl::FunctionRef<void()>)> draw) {
  ASSIGN_OR_RETURN(RenderTarget target, RenderTarget::Create());
  ASSIGN_OR_RETURN(RenderableMesh quad, CreateRenderableMesh(CreateQuadMesh()));
  UniqueTexture src = testing::UploadTexture(source);
  // The destination starts as all zero bytes, so a pixel the draw skips reads back as 0, 0, 0, 0.
  UniqueTexture dst = testing::UploadTexture(
      {source.width, source.height, std::vector<uint8_t>(source.pixels.size(), 0)});
  ASSIGN_OR_RETURN(Texture src_texture,
                   Texture::WrapExternal(src.get(), GL_TEXTURE_2D, source.width, source.height));
  ASSIGN_OR_RETURN(Texture dst_texture,
                   Texture::WrapExternal(dst.get(), GL_TEXTURE_2D, source.width, source.height));
  MP_RETURN_IF_ERROR(target.SetColorbuffer(dst_texture));
  const UniqueProgram program = CopyProgram();
  // The callback receives the source texture and a closure that performs the draw. It decides when
  // to draw and what to check around the draw.
  draw(src_texture, [&] {
    // No matrices are passed, because the copy program declares neither projection_mat nor
    // model_mat.
    Render(program.get(), glGetUniformLocation(program.get(), "texture"), nullptr, target,
           src_texture, quad, RenderMode::kOverwrite);
  });
  return ReadTexture(dst.get(), source.width, source.height);
}

TEST(RenderTest, QuadCopiesTheTextureAndRestoresTheState) {
  const RgbaImage source = testing::SyntheticPattern(9, 7);
  absl::StatusOr<RgbaImage> drawn;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                drawn = DrawCopy(source, [](const Texture&, absl::FunctionRef<void()> render) {
                  render();
                  // Starts at -1, so a query that writes nothing still fails the expectation.
                  GLint value = -1;
                  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
                  // After Render, the program and framebuffer bindings are back at 0, and blending
                  // and depth testing are off again, as in a fresh context.
                  EXPECT_EQ(value, 0);
                  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
                  EXPECT_EQ(value, 0);
                  EXPECT_FALSE(glIsEnabled(GL_BLEND));
                  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
                });
                return absl::OkStatus();
              }).ok());
  ASSERT_TRUE(drawn.ok()) << drawn.status();
  // kOverwrite replaces rather than blends, so a same-size copy must reproduce every byte, alpha
  // included.
  EXPECT_EQ(drawn->pixels, source.pixels);
}

// A program of the renderers' convention with no uniform at all.
UniqueProgram BlankProgram() {
  constexpr char kVertex[] = R"(
    attribute vec4 position;
    attribute vec4 tex_coord;
    void main() { gl_Position = position + tex_coord * 0.0; })";
  constexpr char kFragment[] = R"(
    precision mediump float;
    void main() { gl_FragColor = vec4(1.0); })";
  const GLchar* attributes[] = {"position", "tex_coord"};
  const GLint locations[] = {kPositionAttribute, kTexCoordAttribute};
  GLuint program = 0;
  GlhCreateProgram(kVertex, kFragment, 2, attributes, locations, &program);
  return UniqueProgram(program);
}

TEST(ReportMissingUniformsTest, ReportsEachMissingUniformInOrderWithoutFailing) {
  struct Case {
    const char* name;
    UniqueProgram (*program)();
    absl::Span<const RequiredUniform> uniforms;
    std::vector<int32_t> expected;
  };
  // The copy program lacks the two beauty uniforms with sub_cmds 425 and 426 and none of V-line's.
  // The blank program lacks every uniform, and the events come in the list's order.
  const Case cases[] = {
      {"copy as beauty", CopyProgram, kBeautyRequiredUniforms, {425, 426}},
      {"copy as V-line", CopyProgram, kVlineRequiredUniforms, {}},
      {"blank as beauty", BlankProgram, kBeautyRequiredUniforms, {425, 426, 423}},
      {"blank as V-line", BlankProgram, kVlineRequiredUniforms, {424}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportedSubCmds([&] {
                // An ASSERT inside this lambda ends only the lambda, and the sub_cmds recorded so
                // far are still compared.
                ASSERT_TRUE(RunGl([&] {
                              const UniqueProgram program = c.program();
                              EXPECT_NE(program.get(), 0u);
                              ReportMissingUniforms(program.get(), c.uniforms);
                              return absl::OkStatus();
                            }).ok());
              }),
              c.expected)
        << c.name;
  }
  // The renderers' own programs have all they need.
  EXPECT_THAT(
      ReportedSubCmds([&] {
        ASSERT_TRUE(RunGl([&]() -> absl::Status {
                      Environment environment;
                      // The camera values only need to form a usable environment. The renderers
                      // are dropped once made, since only events raised while creating them are
                      // checked.
                      environment.mutable_perspective_camera()->set_vertical_fov_degrees(63);
                      environment.mutable_perspective_camera()->set_near(1);
                      environment.mutable_perspective_camera()->set_far(10000);
                      ASSIGN_OR_RETURN(auto beauty,
                                       CreateEffectRenderer(
                                           environment, std::nullopt,
                                           testing::ToImageFrame(testing::SyntheticPattern(4, 4))));
                      ASSIGN_OR_RETURN(auto vline, CreateVlineEffectRenderer(environment));
                      return absl::OkStatus();
                    }).ok());
      }),
      ::testing::IsEmpty());
}

// One box on a 1280x720 target, with the rectangle expected for it.
struct CoveringCase {
  const char* name;
  float left, top, right, bottom;
  PixelRect expected;
};

TEST(CoveringPixelRectTest, CoversTheBoxWithAPixelToSpare) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  // Edges widen to floor(left) - 1 and ceil(right) + 1, then are clamped to the target. So 10.5 to
  // 30.75 gives 9 up to 32, width 23, and 320 to 960 gives 319 up to 961, width 642. Infinite and
  // 1e30 edges must clamp to the target rather than overflow an int.
  const CoveringCase cases[] = {
      {"inside", 320, 180, 960, 540, {319, 179, 642, 362}},
      {"fractional edges", 10.5f, 20.25f, 30.75f, 40.5f, {9, 19, 23, 23}},
      {"over the first corner", -50, -50, 10, 10, {0, 0, 11, 11}},
      {"over the last corner", 1270, 710, 1400, 800, {1269, 709, 11, 11}},
      {"the whole target", 0, 0, 1280, 720, {0, 0, 1280, 720}},
      {"beyond float's ints", -kInf, -1e30f, kInf, 1e30f, {0, 0, 1280, 720}},
      {"outside", 1300, 100, 1400, 200, {}},
      {"zero width", 100, 100, 100, 200, {}},
      {"inverted", 200, 100, 100, 200, {}},
      {"not a number", kNan, 100, 200, 200, {}},
  };
  for (const CoveringCase& c : cases) {
    const PixelRect rect = CoveringPixelRect(c.left, c.top, c.right, c.bottom, 1280, 720);
    // Empty results are compared only for emptiness, because their x and y are not expected to
    // hold any particular values.
    if (c.expected.empty()) {
      EXPECT_TRUE(rect.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(rect.x, c.expected.x) << c.name;
    EXPECT_EQ(rect.y, c.expected.y) << c.name;
    EXPECT_EQ(rect.width, c.expected.width) << c.name;
    EXPECT_EQ(rect.height, c.expected.height) << c.name;
  }
}

TEST(PixelRectsAroundTest, TileTheTargetWithTheRect) {
  constexpr int kWidth = 12;
  constexpr int kHeight = 8;
  const struct {
    const char* name;
    PixelRect rect;
    size_t parts;
  } cases[] = {
      {"inside", {3, 2, 4, 3}, 4},
      {"at the first corner", {0, 0, 5, 4}, 2},
      {"at the last corner", {7, 4, 5, 4}, 2},
      {"a full-width band", {0, 3, kWidth, 2}, 2},
      {"a full-height band", {5, 0, 3, kHeight}, 2},
      {"the whole target", {0, 0, kWidth, kHeight}, 0},
  };
  for (const auto& c : cases) {
    const absl::InlinedVector<PixelRect, 4> parts = PixelRectsAround(c.rect, kWidth, kHeight);
    EXPECT_EQ(parts.size(), c.parts) << c.name;
    // Every pixel lies in exactly one of the parts and the rect.
    std::vector<int> covered(kWidth * kHeight, 0);
    std::vector<PixelRect> all(parts.begin(), parts.end());
    all.push_back(c.rect);
    for (const PixelRect& part : all) {
      // No part may be empty, so a rect touching an edge yields fewer parts rather than zero-size
      // ones.
      EXPECT_FALSE(part.empty()) << c.name;
      for (int y = part.y; y < part.y + part.height; ++y) {
        for (int x = part.x; x < part.x + part.width; ++x) ++covered[y * kWidth + x];
      }
    }
    EXPECT_THAT(covered, ::testing::Each(1)) << c.name;
  }
}

TEST(TextureCopierTest, CopiesExactlyOrRefusesLeavingTheTargetAndNoError) {
  const RgbaImage source = testing::SyntheticPattern(9, 7);
  const RgbaImage initial = {9, 7, std::vector<uint8_t>(9 * 7 * 4, 17)};
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(const TextureCopier copier, TextureCopier::Create());
                const auto wrap = [](const UniqueTexture& texture) {
                  // Every name wrapped here is generated and nonzero, so WrapExternal returns a
                  // texture.
                  return *Texture::WrapExternal(texture.get(), GL_TEXTURE_2D, 9, 7);
                };
                UniqueTexture rgba = testing::UploadTexture(source);
                UniqueTexture copied = testing::UploadTexture(initial);
                // A same-size copy from RGBA into RGBA reproduces every byte.
                EXPECT_TRUE(copier.Copy(wrap(rgba), wrap(copied)));
                ASSIGN_OR_RETURN(const RgbaImage copied_pixels, ReadTexture(copied.get(), 9, 7));
                EXPECT_EQ(copied_pixels.pixels, source.pixels);

                // A luminance source cannot be read as a framebuffer.
                UniqueTexture luminance = testing::UploadLuminanceTexture(source);
                UniqueTexture untouched = testing::UploadTexture(initial);
                // Copy returns false and leaves the target at its initial 17s.
                EXPECT_FALSE(copier.Copy(wrap(luminance), wrap(untouched)));
                ASSIGN_OR_RETURN(const RgbaImage untouched_pixels,
                                 ReadTexture(untouched.get(), 9, 7));
                EXPECT_EQ(untouched_pixels.pixels, initial.pixels);

                // A target without storage makes GL refuse the copy itself.
                UniqueTexture no_storage = GenTexture();
                EXPECT_FALSE(copier.Copy(wrap(rgba), wrap(no_storage)));
                // A refused copy leaves no GL error pending for later checks to find.
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
                return absl::OkStatus();
              }).ok());
}

// The minifying and magnifying filters of `texture`.
std::pair<GLint, GLint> Filters(const Texture& texture) {
  GLint filters[2] = {0, 0};
  // Reads the parameters through the active unit's GL_TEXTURE_2D binding, then unbinds it.
  glBindTexture(GL_TEXTURE_2D, texture.name());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filters[0]);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filters[1]);
  glBindTexture(GL_TEXTURE_2D, 0);
  return {filters[0], filters[1]};
}

TEST(RenderTest, ScissorConfinesTheDrawAndNearestSamplingRestoresTheFilters) {
  const RgbaImage source = testing::SyntheticPattern(9, 7);
  const PixelRect rect = {2, 1, 4, 3};
  absl::StatusOr<RgbaImage> drawn;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                drawn = DrawCopy(source, [&](const Texture& src, absl::FunctionRef<void()> render) {
                  // Linear filters are set first, so the restored filters can be told apart from
                  // the nearest ones the scoped object sets.
                  glBindTexture(GL_TEXTURE_2D, src.name());
                  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                  {
                    // Declared before the scissor, so the scissor is undone first; both are undone
                    // when the block ends.
                    const ScopedNearestSampling nearest(src);
                    const ScopedScissor scissor(rect);
                    render();
                    EXPECT_EQ(Filters(src), std::make_pair(GL_NEAREST, GL_NEAREST));
                  }
                  // After the block, scissoring is off and the linear filters set above are back.
                  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
                  EXPECT_EQ(Filters(src), std::make_pair(GL_LINEAR, GL_LINEAR));
                });
                return absl::OkStatus();
              }).ok());
  ASSERT_TRUE(drawn.ok()) << drawn.status();
  // Pixels in columns 2 to 5 of rows 1 to 3 must match the source. Every other pixel keeps the
  // target's initial zeros.
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      const bool inside =
          x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      const size_t at = (y * 9 + x) * 4;
      const std::vector<uint8_t> pixel(drawn->pixels.begin() + at, drawn->pixels.begin() + at + 4);
      const std::vector<uint8_t> expected =
          inside ? std::vector<uint8_t>(source.pixels.begin() + at, source.pixels.begin() + at + 4)
                 : std::vector<uint8_t>(4, 0);
      EXPECT_EQ(pixel, expected) << "pixel " << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace mediapipe::face_geometry
