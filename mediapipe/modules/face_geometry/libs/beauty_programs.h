// File: beauty_programs.h
//
// The beauty program's variants for the GL thread that draws with them, built so that no frame
// waits for a shader to be linked:
//
//   ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
//                    BeautyPrograms::Create(StartupVariants(), BeautyPrograms::Options()));
//   programs->AdoptLinked();                         // once per frame, before drawing
//   const BeautyProgram& program = programs->ForDraw(features);
//   glUseProgram(program.program.get());
//   if (program.general) SetBeautySwitches(program.program.get(), features);
//
// A variant is linked by a thread of its own, on a GL context in the drawing context's share
// group. Until it is linked, ForDraw gives the general program of its pass (beauty_shader.h),
// whose output is the variant's. A variant that cannot be built is reported once (30706, 421,
// with its features in the message) and drawn by the general program from then on. At most
// `Options::max_variants` variants are kept; the least recently drawn one goes first.
//
// A driver may still compile a linked program for the context that draws with it, at its first
// draw there: llvmpipe does, taking as long as the link took unless its shader cache holds the
// code. So at most one variant is drawn for the first time per frame; and where that cache is
// off (Options::use_variants false), no variant is linked at all: the general programs draw
// everything, slower but never waiting for a compile after their own first frame.
//
// Everything but the linking thread runs on the GL thread of the context current at Create;
// the destructor too.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BEAUTY_PROGRAMS_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BEAUTY_PROGRAMS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gl_names.h"

namespace mediapipe::face_geometry {

// One linked beauty program with the locations Render needs.
struct BeautyProgram {
  UniqueProgram program;
  GLint projection_mat_location = -1;
  GLint model_mat_location = -1;
  GLint texture_location = -1;
  // A general program: its switches must be set for the variant it draws.
  bool general = false;
};

class BeautyPrograms {
 public:
  struct Options {
    // The most variants kept linked at once.
    size_t max_variants = 32;
    // The fragment shader of a variant; BeautyFragmentShader unless a test says otherwise.
    std::function<std::string(uint32_t features)> variant_shader;
    // Whether variants are linked and drawn; false: the general programs draw everything.
    bool use_variants = true;
  };

  // Links the general programs on the calling thread, where a GL context must be current: a GL
  // that cannot build them fails here (421, then the missing uniforms of the source pass's
  // general program as 425, 426, 423). `startup` are linked in the background once the first
  // frame has been drawn (at the second AdoptLinked), so as not to hold up the first result.
  // Without a second context, variants are linked on the calling thread when first asked for,
  // and `startup` is not linked; without `options.use_variants`, nothing is linked.
  static absl::StatusOr<std::unique_ptr<BeautyPrograms>> Create(
      const std::vector<uint32_t>& startup, Options options);

  // Waits for the variant being linked, if any, and drops the rest.
  ~BeautyPrograms();

  BeautyPrograms(const BeautyPrograms&) = delete;
  BeautyPrograms& operator=(const BeautyPrograms&) = delete;

  // Takes the variants linked since the last call into the cache (reporting those that failed),
  // evicting the least recently drawn beyond the bound. Call it where no program returned by
  // ForDraw is still to be used.
  void AdoptLinked();

  // The program to draw variant `features` with now: the variant when it is linked (and may be
  // drawn for the first time, see above), else the general program of its pass, asking for the
  // variant to be linked first.
  const BeautyProgram& ForDraw(uint32_t features);

  // The number of variants linked and kept.
  size_t variant_count() const { return variants_.size(); }
  // Blocks until every variant asked for so far has been linked or has failed. For tests.
  void WaitForLinking() const;

 private:
  struct Linker;
  struct Variant {
    BeautyProgram program;
    uint64_t last_drawn = 0;
    bool drawn = false;  // drawn at least once
  };

  BeautyPrograms(std::map<uint32_t, BeautyProgram> general, std::vector<uint32_t> startup,
                 Options options, std::shared_ptr<Linker> linker);
  // Queues `features` for the linking thread, first when `urgent`.
  void Request(uint32_t features, bool urgent);

  const std::map<uint32_t, BeautyProgram> general_;  // by GeneralBeautyProgram
  const Options options_;
  std::vector<uint32_t> startup_;  // queued at the second AdoptLinked, then emptied
  int frames_ = 0;                 // AdoptLinked calls, counted up to 2
  std::map<uint32_t, Variant> variants_;
  std::set<uint32_t> requested_;  // queued or being linked
  std::set<uint32_t> failed_;
  uint64_t draws_ = 0;
  // Whether a variant has been given out for its first draw in this frame.
  bool first_draw_in_frame_ = false;
  // Shared with the linking thread's tasks, which may outlive this object briefly.
  std::shared_ptr<Linker> linker_;
};

// Links the beauty program of fragment shader `fragment_shader`; fails (RET_CHECK) when it cannot
// be built. Reports nothing itself. A GL context must be current.
absl::StatusOr<BeautyProgram> LinkBeautyProgram(const std::string& fragment_shader);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_BEAUTY_PROGRAMS_H_
