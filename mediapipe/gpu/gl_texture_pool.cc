/*
 * Holds idle textures in a bounded vector, oldest first. TakeIdle removes the newest entry with an
 * equal key; Keep appends, then evicts the front entry once the limit is passed.
 */
#include "mediapipe/gpu/gl_texture_pool.h"

#include <algorithm>

namespace mediapipe {

GlTexturePool::GlTexturePool(int max_idle_textures) : max_idle_textures_(max_idle_textures) {
  // One past the limit, because Keep appends before it evicts.
  idle_.reserve(max_idle_textures_ + 1);
}

UniqueTexture GlTexturePool::TakeIdle(const GlTextureKey& key) {
  auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                         [&key](const Entry& entry) { return entry.key == key; });
  if (it == idle_.rend()) return UniqueTexture();
  UniqueTexture texture = std::move(it->texture);
  idle_.erase(std::next(it).base());
  return texture;
}

void GlTexturePool::Keep(const GlTextureKey& key, UniqueTexture texture) {
  idle_.push_back({key, std::move(texture)});
  if (idle_count() > max_idle_textures_) idle_.erase(idle_.begin());
}

}  // namespace mediapipe
