/*
 * Compiles GLSL shaders and links them into programs on the thread whose GL context is current.
 * Each failure is logged, and a failed shader's info log also goes to an optional process-wide
 * hook. CompileShader and InfoLog do the work behind GlhCompileShader and GlhCreateProgram, and
 * GlhLinkProgram reads its link log through the same InfoLog. The hook sits behind hook_mutex as a
 * shared pointer, so SetShaderCompileErrorHook can swap it from any thread while a compile copies
 * the current one under the lock and calls it after the lock is released.
 * DriverCachesCompiledShaders only reads an environment variable and needs no context.
 */
#include "mediapipe/gpu/shader_util.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "absl/base/const_init.h"
#include "absl/strings/match.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "glog/logging.h"
#include "mediapipe/gpu/gl_names.h"

namespace mediapipe {
namespace {

using CompileErrorHook = std::function<void(absl::string_view)>;

ABSL_CONST_INIT absl::Mutex hook_mutex(absl::kConstInit);
// Shared so that a caller can run the hook outside the lock while another thread replaces it.
std::shared_ptr<const CompileErrorHook>* hook ABSL_GUARDED_BY(hook_mutex) = nullptr;

// Returns a copy of the installed hook, or null when none was ever set or it was cleared. The copy
// keeps the function alive even if the hook is replaced before the caller runs it.
std::shared_ptr<const CompileErrorHook> CurrentHook() {
  absl::MutexLock lock(&hook_mutex);
  return hook != nullptr ? *hook : nullptr;
}

// The info log of a shader (glGetShaderiv, glGetShaderInfoLog) or a program (glGetProgramiv,
// glGetProgramInfoLog).
std::string InfoLog(GLuint object, decltype(&glGetShaderiv) get_iv,
                    decltype(&glGetShaderInfoLog) get_info_log) {
  GLint length = 0;
  get_iv(object, GL_INFO_LOG_LENGTH, &length);
  // A zero length means the driver has no log, so no buffer is allocated.
  if (length <= 0) return "";
  // For example, a reported length of 6 for the log "error" gives six characters, and the last one
  // is the null dropped below.
  std::string log(length, '\0');
  get_info_log(object, length, nullptr, log.data());
  // GL counts the terminating null.
  if (log.back() == '\0') log.pop_back();
  return log;
}

UniqueShader CompileShader(GLenum target, const GLchar* source) {
  DCHECK(eglGetCurrentContext() != EGL_NO_CONTEXT) << "Shader compiled off the GL thread";
  UniqueShader shader(glCreateShader(target));
  // glCreateShader returns 0 on failure, which leaves the handle empty, and that empty handle is
  // what the caller receives.
  if (!shader) {
    LOG(ERROR) << "glCreateShader failed for shader type 0x" << std::hex << target;
    return shader;
  }
  glShaderSource(shader.get(), 1, &source, nullptr);
  glCompileShader(shader.get());
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;

  const std::string log = InfoLog(shader.get(), glGetShaderiv, glGetShaderInfoLog);
  LOG(ERROR) << "Failed to compile shader:\n" << source << "\n" << log;
  // The hook runs after the log line and outside hook_mutex, so a hook that calls
  // SetShaderCompileErrorHook does not deadlock.
  if (std::shared_ptr<const CompileErrorHook> current = CurrentHook()) (*current)(log);
  // Returning an empty handle lets `shader` go out of scope, which deletes the rejected shader.
  return UniqueShader();
}

}  // namespace

void SetShaderCompileErrorHook(CompileErrorHook new_hook) {
  // An empty function is stored as null so that CurrentHook reports no hook, instead of returning
  // a callable that would throw std::bad_function_call. The allocation happens before the lock is
  // taken.
  auto replacement =
      new_hook ? std::make_shared<const CompileErrorHook>(std::move(new_hook)) : nullptr;
  absl::MutexLock lock(&hook_mutex);
  // The holder is allocated once and never freed, so that no destructor runs at process exit
  // while a GL thread may still compile.
  if (hook == nullptr) hook = new std::shared_ptr<const CompileErrorHook>();
  *hook = std::move(replacement);
}

GLint GlhCompileShader(GLenum target, const GLchar* source, GLuint* shader) {
  UniqueShader compiled = CompileShader(target, source);
  *shader = compiled.release();
  return *shader != 0 ? GL_TRUE : GL_FALSE;
}

GLint GlhLinkProgram(GLuint program) {
  DCHECK(eglGetCurrentContext() != EGL_NO_CONTEXT) << "Program linked off the GL thread";
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE)
    LOG(ERROR) << "Failed to link program:\n"
               << InfoLog(program, glGetProgramiv, glGetProgramInfoLog);
  // Any status other than GL_TRUE is reported as GL_FALSE.
  return linked == GL_TRUE ? GL_TRUE : GL_FALSE;
}

GLint GlhCreateProgram(const GLchar* vert_src, const GLchar* frag_src, GLsizei attr_count,
                       const GLchar* const* attr_names, const GLint* attr_locations,
                       GLuint* program) {
  *program = 0;
  // `*program` is already 0 here, so every early return reports no program. Both shaders are
  // compiled before either is checked, so a failure in each one reaches the log and the hook.
  UniqueShader vertex_shader = CompileShader(GL_VERTEX_SHADER, vert_src);
  UniqueShader fragment_shader = CompileShader(GL_FRAGMENT_SHADER, frag_src);
  if (!vertex_shader || !fragment_shader) return GL_FALSE;

  UniqueProgram linked(glCreateProgram());
  if (!linked) {
    LOG(ERROR) << "glCreateProgram failed";
    return GL_FALSE;
  }
  glAttachShader(linked.get(), vertex_shader.get());
  glAttachShader(linked.get(), fragment_shader.get());
  // Bindings take effect only at the next link, so they must come before GlhLinkProgram. When
  // attr_count is 0, no attributes are bound.
  for (GLsizei i = 0; i < attr_count; ++i) {
    glBindAttribLocation(linked.get(), attr_locations[i], attr_names[i]);
  }
  // On link failure, the handles' destructors delete the program and both shaders.
  if (GlhLinkProgram(linked.get()) != GL_TRUE) return GL_FALSE;
  // Detached shaders are deleted with their owners below; the program keeps its binary.
  glDetachShader(linked.get(), vertex_shader.get());
  glDetachShader(linked.get(), fragment_shader.get());
  *program = linked.release();
  return GL_TRUE;
}

bool DriverCachesCompiledShaders() {
  const char* disable = std::getenv("MESA_SHADER_CACHE_DISABLE");
  // When the variable is unset, Mesa keeps its cache on.
  if (disable == nullptr) return true;
  // Mesa reads the variable as a boolean.
  for (absl::string_view yes : {"1", "true", "y", "yes"}) {
    // The comparison ignores case, so "YES" turns caching off, while "false", "0" or an empty
    // value leaves it on.
    if (absl::EqualsIgnoreCase(disable, yes)) return false;
  }
  return true;
}

}  // namespace mediapipe
