// File: gl_texture_pool.h
//
// GlTexturePool: textures kept for reuse, so that a stream of equally sized frames allocates
// its textures once instead of once per frame. Each GlContext owns one; GpuBuffers give their
// texture back to it when their last reference drops.
//
//   UniqueTexture texture = pool.TakeIdle(key);   // empty when none is idle: make one
//   ...
//   pool.Keep(key, std::move(texture));           // when done with it
//
// The pool holds at most `max_idle_textures` idle textures; keeping one more deletes the one
// kept longest ago, so sizes that stop being used are released over time.
//
// GL thread only: every method, the destructor included (it deletes the idle textures).

#ifndef MEDIAPIPE_GPU_GL_TEXTURE_POOL_H_
#define MEDIAPIPE_GPU_GL_TEXTURE_POOL_H_

#include <vector>

#include "mediapipe/gpu/gl_names.h"
#include "mediapipe/gpu/gpu_buffer_format.h"

namespace mediapipe {

// What makes two pooled textures interchangeable.
struct GlTextureKey {
  int width = 0;
  int height = 0;
  GpuBufferFormat format = GpuBufferFormat::kUnknown;

  bool operator==(const GlTextureKey& other) const {
    return width == other.width && height == other.height && format == other.format;
  }
};

class GlTexturePool {
 public:
  // Enough for the few frames a graph has in flight, with their intermediate buffers.
  static constexpr int kDefaultMaxIdleTextures = 8;

  explicit GlTexturePool(int max_idle_textures = kDefaultMaxIdleTextures);

  GlTexturePool(const GlTexturePool&) = delete;
  GlTexturePool& operator=(const GlTexturePool&) = delete;

  // Removes and returns the most recently kept idle texture of `key`, or an empty one.
  UniqueTexture TakeIdle(const GlTextureKey& key);

  // Keeps `texture`, whose storage matches `key`, for a later TakeIdle.
  void Keep(const GlTextureKey& key, UniqueTexture texture);

  int idle_count() const { return static_cast<int>(idle_.size()); }

 private:
  struct Entry {
    GlTextureKey key;
    UniqueTexture texture;
  };

  const int max_idle_textures_;
  // Oldest first. A vector of reserved capacity, so that keeping and taking never allocate.
  std::vector<Entry> idle_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_TEXTURE_POOL_H_
