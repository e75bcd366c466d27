// The OpenGL ES 2.0 and EGL headers, with the extension enums the GPU code uses
// (GL_BGRA_EXT from GL_EXT_texture_format_BGRA8888 and GL_EXT_read_format_bgra).

#ifndef MEDIAPIPE_GPU_GL_BASE_H_
#define MEDIAPIPE_GPU_GL_BASE_H_

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#endif  // MEDIAPIPE_GPU_GL_BASE_H_
