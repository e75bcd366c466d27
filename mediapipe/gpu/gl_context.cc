#include "mediapipe/gpu/gl_context.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "glog/logging.h"
#include "mediapipe/gpu/egl_context.h"

namespace mediapipe {

namespace {

// Set on each GL thread once its context exists. Weak: the thread may outlive its GlContext.
thread_local std::weak_ptr<GlContext> current_context;

// GL threads whose GlContext was destroyed on the thread itself, which cannot join itself.
// Each still tears its EGL context down, and must be done before EGL's own exit handler frees
// the display's state under it: they are joined at exit by a handler registered after EGL's
// (the display exists before any context can be destroyed), so run before it.
struct OrphanedThreads {
  absl::Mutex mutex;
  std::vector<std::thread> threads ABSL_GUARDED_BY(mutex);

  static OrphanedThreads& Get() {
    static auto* const orphans = [] {
      std::atexit(+[] { Get().JoinAll(); });
      return new OrphanedThreads();
    }();
    return *orphans;
  }

  void Adopt(std::thread thread) {
    absl::MutexLock lock(&mutex);
    threads.push_back(std::move(thread));
  }

  void JoinAll() {
    std::vector<std::thread> joining;
    {
      absl::MutexLock lock(&mutex);
      joining.swap(threads);
    }
    for (std::thread& thread : joining) {
      // An orphan may itself call exit; it cannot wait for its own end.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
};

}  // namespace

// Everything the GL thread touches. Shared between the GlContext and its thread, so that a
// thread left to finish on its own (see ~GlContext) never reads freed memory.
struct GlContext::ThreadState {
  absl::Mutex mutex;
  std::deque<absl::AnyInvocable<void() &&>> queue ABSL_GUARDED_BY(mutex);
  bool stopping ABSL_GUARDED_BY(mutex) = false;
  // Empty until the thread has tried to create the EGL context.
  std::optional<absl::Status> start_status ABSL_GUARDED_BY(mutex);
  // Written by the thread before it sets start_status, never afterwards.
  std::thread::id thread_id;

  // Written by the thread before it sets start_status, never afterwards; EGL_NO_CONTEXT
  // until then.
  EGLContext egl_handle = EGL_NO_CONTEXT;

  // GL thread only; destroyed there in this order, before the EGL context.
  std::unique_ptr<GlTexturePool> texture_pool;
  UniqueFramebuffer scratch_framebuffer;
  std::unique_ptr<EglContext> egl_context;
};

absl::StatusOr<std::shared_ptr<GlContext>> GlContext::Create() { return Create(EGL_NO_CONTEXT); }

absl::StatusOr<std::shared_ptr<GlContext>> GlContext::CreateShared(const GlContext& share_with) {
  return Create(share_with.state_->egl_handle);
}

absl::StatusOr<std::shared_ptr<GlContext>> GlContext::Create(EGLContext share_with) {
  auto state = std::make_shared<ThreadState>();
  std::shared_ptr<GlContext> context(new GlContext(state, share_with));
  absl::Status start_status;
  {
    absl::MutexLock lock(&state->mutex);
    state->mutex.Await(absl::Condition(
        +[](std::optional<absl::Status>* status) { return status->has_value(); },
        &state->start_status));
    start_status = *state->start_status;
  }
  if (!start_status.ok()) return start_status;
  context
      ->Run([&context]() {
        context->ReadCapabilities();
        current_context = context;
        return absl::OkStatus();
      })
      .IgnoreError();
  return context;
}

GlContext::GlContext(std::shared_ptr<ThreadState> state, EGLContext share_with)
    : state_(std::move(state)), thread_(&GlContext::ThreadMain, state_, share_with) {}

GlContext::~GlContext() {
  {
    absl::MutexLock lock(&state_->mutex);
    state_->stopping = true;
  }
  if (IsCurrent()) {
    OrphanedThreads::Get().Adopt(std::move(thread_));
  } else {
    thread_.join();
  }
}

void GlContext::ThreadMain(std::shared_ptr<ThreadState> state, EGLContext share_with) {
  state->thread_id = std::this_thread::get_id();
  absl::StatusOr<std::unique_ptr<EglContext>> egl_context = EglContext::CreateCurrent(share_with);
  if (egl_context.ok()) state->egl_handle = (*egl_context)->context();
  {
    absl::MutexLock lock(&state->mutex);
    state->start_status = egl_context.status();
  }
  if (!egl_context.ok()) return;
  state->egl_context = *std::move(egl_context);
  state->texture_pool = std::make_unique<GlTexturePool>();

  auto has_work = [](ThreadState* s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s->mutex) {
    return !s->queue.empty() || s->stopping;
  };
  while (true) {
    absl::AnyInvocable<void() &&> task;
    {
      absl::MutexLock lock(&state->mutex);
      state->mutex.Await(absl::Condition(+has_work, state.get()));
      // Stops only once the queue is empty: queued functions still give textures back.
      if (state->queue.empty()) break;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    std::move(task)();
  }

  state->texture_pool.reset();
  state->scratch_framebuffer.reset();
  state->egl_context.reset();
}

absl::Status GlContext::Run(absl::FunctionRef<absl::Status()> gl_func) {
  if (IsCurrent()) return gl_func();
  // Lives on this stack until `done`; the GL thread sets `status` and `done` under the mutex and
  // touches nothing afterwards. Passing one pointer keeps the task small enough for
  // AnyInvocable's inline storage, so that a call allocates nothing.
  struct Call {
    absl::FunctionRef<absl::Status()> gl_func;
    absl::Status status;
    bool done = false;
  } call{gl_func};
  absl::MutexLock lock(&state_->mutex);
  state_->queue.push_back([state = state_.get(), call = &call]() {
    absl::Status status = call->gl_func();
    absl::MutexLock lock(&state->mutex);
    call->status = std::move(status);
    call->done = true;
  });
  state_->mutex.Await(absl::Condition(&call.done));
  return std::move(call.status);
}

void GlContext::RunWithoutWaiting(absl::AnyInvocable<void() &&> gl_func) {
  if (IsCurrent()) {
    std::move(gl_func)();
    return;
  }
  absl::MutexLock lock(&state_->mutex);
  state_->queue.push_back(std::move(gl_func));
}

std::shared_ptr<GlContext> GlContext::GetCurrent() { return current_context.lock(); }

bool GlContext::IsCurrent() const { return std::this_thread::get_id() == state_->thread_id; }

bool GlContext::HasGlExtension(absl::string_view extension) const {
  for (absl::string_view name : absl::StrSplit(extensions_, ' ')) {
    if (name == extension) return true;
  }
  return false;
}

GlTexturePool& GlContext::texture_pool() {
  DCHECK(IsCurrent()) << "texture_pool() called off the GL thread";
  return *state_->texture_pool;
}

void GlContext::KeepTextureForReuse(const GlTextureKey& key, UniqueTexture texture) {
  // Holds the thread state rather than `this`: the queue may still run after the GlContext is
  // gone (see ~GlContext), never after the state.
  RunWithoutWaiting([state = state_, key, texture = std::move(texture)]() mutable {
    state->texture_pool->Keep(key, std::move(texture));
  });
}

GLuint GlContext::scratch_framebuffer() {
  DCHECK(IsCurrent()) << "scratch_framebuffer() called off the GL thread";
  if (!state_->scratch_framebuffer) state_->scratch_framebuffer = GenFramebuffer();
  return state_->scratch_framebuffer.get();
}

void GlContext::ReadCapabilities() {
  DCHECK(IsCurrent());
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  extensions_ = extensions != nullptr ? extensions : "";
  // GL_VERSION reads "OpenGL ES <major>.<minor> <vendor text>".
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version != nullptr && sscanf(version, "OpenGL ES %d.", &gl_major_version_) != 1) {
    gl_major_version_ = 0;
  }
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
  bgra_textures_ = HasGlExtension("GL_EXT_texture_format_BGRA8888");
  bgra_readback_ = HasGlExtension("GL_EXT_read_format_bgra");
}

}  // namespace mediapipe
