#include "mediapipe/gpu/egl_context.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "glog/logging.h"

namespace mediapipe {
namespace {

bool HasExtension(const char* extensions, absl::string_view name) {
  if (extensions == nullptr) return false;
  for (absl::string_view extension : absl::StrSplit(extensions, ' ')) {
    if (extension == name) return true;
  }
  return false;
}

absl::Status EglError(absl::string_view what) {
  return absl::InternalError(
      absl::StrCat(what, " failed with EGL error 0x", absl::Hex(eglGetError()), "."));
}

EGLDisplay Initialized(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  return eglInitialize(display, nullptr, nullptr) ? display : EGL_NO_DISPLAY;
}

// The first EGL device that is not Mesa's software device: without it a machine with a GPU
// would get llvmpipe from vendors (such as NVIDIA's) that lack the surfaceless platform.
EGLDisplay HardwareDeviceDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC get_platform_display) {
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_device_string == nullptr) return EGL_NO_DISPLAY;
  constexpr int kMaxDevices = 16;
  EGLDeviceEXT devices[kMaxDevices];
  EGLint count = 0;
  if (!query_devices(kMaxDevices, devices, &count)) return EGL_NO_DISPLAY;
  for (int i = 0; i < count; ++i) {
    if (HasExtension(query_device_string(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software")) {
      continue;
    }
    EGLDisplay display =
        Initialized(get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
    if (display != EGL_NO_DISPLAY) return display;
  }
  return EGL_NO_DISPLAY;
}

absl::StatusOr<EGLDisplay> OpenHeadlessDisplay() {
  // Null when EGL lacks client extensions altogether.
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display != nullptr && HasExtension(client_extensions, "EGL_EXT_platform_base")) {
    if (HasExtension(client_extensions, "EGL_EXT_platform_device")) {
      EGLDisplay display = HardwareDeviceDisplay(get_platform_display);
      if (display != EGL_NO_DISPLAY) return display;
    }
    if (HasExtension(client_extensions, "EGL_MESA_platform_surfaceless")) {
      EGLDisplay display = Initialized(
          get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
      if (display != EGL_NO_DISPLAY) return display;
    }
  }
  // Needs a window system on Mesa; kept for EGL implementations without platform extensions.
  EGLDisplay display = Initialized(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  if (display != EGL_NO_DISPLAY) return display;
  return absl::UnavailableError(
      "No EGL display: found no EGL device, no Mesa surfaceless platform and no default "
      "display that initialises.");
}

// Opened once per process and never terminated: EGL returns the same display to every caller
// for the same platform, so eglTerminate would pull it from under every other context.
const absl::StatusOr<EGLDisplay>& HeadlessDisplay() {
  static const auto* display = new absl::StatusOr<EGLDisplay>(OpenHeadlessDisplay());
  return *display;
}

}  // namespace

absl::StatusOr<std::unique_ptr<EglContext>> EglContext::CreateCurrent() {
  return CreateCurrent(EGL_NO_CONTEXT);
}

absl::StatusOr<std::unique_ptr<EglContext>> EglContext::CreateCurrent(EGLContext share_with) {
  const absl::StatusOr<EGLDisplay>& display = HeadlessDisplay();
  if (!display.ok()) return display.status();
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return EglError("eglBindAPI(EGL_OPENGL_ES_API)");

  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                      EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config;
  EGLint config_count = 0;
  if (!eglChooseConfig(*display, config_attributes, &config, 1, &config_count)) {
    return EglError("eglChooseConfig");
  }
  if (config_count == 0) {
    return absl::UnavailableError("The EGL display has no config for OpenGL ES 2.0 pbuffers.");
  }

  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(*display, config, share_with, context_attributes);
  if (context == EGL_NO_CONTEXT) return EglError("eglCreateContext");

  EGLSurface surface = EGL_NO_SURFACE;
  if (!HasExtension(eglQueryString(*display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
    const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(*display, config, pbuffer_attributes);
    if (surface == EGL_NO_SURFACE) {
      absl::Status status = EglError("eglCreatePbufferSurface");
      eglDestroyContext(*display, context);
      return status;
    }
  }
  // Owns context and surface from here on, so that a failure below releases them.
  std::unique_ptr<EglContext> egl_context(new EglContext(*display, context, surface));
  if (!eglMakeCurrent(*display, surface, surface, context)) return EglError("eglMakeCurrent");
  return egl_context;
}

EglContext::~EglContext() {
  DCHECK(eglGetCurrentContext() == context_ || eglGetCurrentContext() == EGL_NO_CONTEXT)
      << "EglContext destroyed on a thread where another context is current";
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  eglDestroyContext(display_, context_);
  // Frees the calling thread's EGL state; the GL thread ends right after.
  eglReleaseThread();
}

}  // namespace mediapipe
