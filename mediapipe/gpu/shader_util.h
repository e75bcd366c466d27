// File: shader_util.h
//
// Compiling and linking GLSL ES programs.
//
//   const GLchar* attributes[] = {"position", "tex_coord"};
//   const GLint locations[] = {0, 1};
//   GLuint program = 0;
//   GlhCreateProgram(vertex_source, fragment_source, 2, attributes, locations, &program);
//   if (program == 0) ...   // the compiler's log went to the compile error hook
//
// The GL context must be current for every function but SetShaderCompileErrorHook.

#ifndef MEDIAPIPE_GPU_SHADER_UTIL_H_
#define MEDIAPIPE_GPU_SHADER_UTIL_H_

#include <functional>

#include "absl/strings/string_view.h"
#include "mediapipe/gpu/gl_base.h"

namespace mediapipe {

// Installs the one process-wide function that receives the info log of every shader that
// fails to compile; nullptr removes it. The hook runs on the GL thread that compiled, inside
// the compile call, so it must not wait for that thread. Any thread; replacing the hook while
// another thread calls it is safe (that call finishes with the old hook).
void SetShaderCompileErrorHook(std::function<void(absl::string_view info_log)> hook);

// Compiles `source` as a shader of `target` (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER). On
// success stores the new shader in `*shader` and returns GL_TRUE; on failure hands the info
// log to the compile error hook, logs it, stores 0 and returns GL_FALSE.
GLint GlhCompileShader(GLenum target, const GLchar* source, GLuint* shader);

// Links `program`; returns GL_TRUE on success, else logs the info log and returns GL_FALSE.
GLint GlhLinkProgram(GLuint program);

// Compiles both shaders, binds attribute `attr_names[i]` to location `attr_locations[i]` for
// each of the `attr_count` attributes, and links. On success stores the program in `*program`
// and returns GL_TRUE; on any failure stores 0 and returns GL_FALSE. The shaders are deleted
// either way (a linked program keeps what it needs); the caller owns the program.
GLint GlhCreateProgram(const GLchar* vert_src, const GLchar* frag_src, GLsizei attr_count,
                       const GLchar* const* attr_names, const GLint* attr_locations,
                       GLuint* program);

// False where the driver keeps no compiled shaders from one context or run to the next: Mesa
// with its shader cache switched off (MESA_SHADER_CACHE_DISABLE). llvmpipe then compiles every
// program again for each context, at its first draw there. Any thread.
bool DriverCachesCompiledShaders();

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_SHADER_UTIL_H_
