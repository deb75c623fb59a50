#include "framework/RenderTargetPool.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ffgl/CurrentContext.h"

namespace qfx {
namespace RenderTargetPool {
namespace {

std::vector<PooledTarget*>& Pool() {
  static std::vector<PooledTarget*> pool;
  return pool;
}

// Drops the holder's reference; the last one takes the entry out of the pool and deletes it,
// releasing its GL objects only when asked (the destructor makes no GL call).
void Drop(PooledTarget*& holder, bool releaseGL) {
  PooledTarget* entry = holder;
  holder = nullptr;
  if (!entry) return;
  if (--entry->refs > 0) return;
  auto& pool = Pool();
  auto it = std::find(pool.begin(), pool.end(), entry);
  if (it != pool.end()) pool.erase(it);
  if (releaseGL) entry->target.Release();
  delete entry;
}

}  // namespace

bool acquire(PooledTarget*& holder, int width, int height) {
  void* context = ffglex::CurrentGLContext();
  if (holder && holder->context == context && holder->width == width && holder->height == height &&
      holder->format == GL_RGBA8 && holder->target.GetFBOID() != 0)
    return true;
  release(holder);
  for (PooledTarget* entry : Pool()) {
    if (entry->context == context && entry->width == width && entry->height == height && entry->format == GL_RGBA8 &&
        entry->target.GetFBOID() != 0) {
      ++entry->refs;
      holder = entry;
      return true;
    }
  }
  auto entry = std::make_unique<PooledTarget>();
  entry->context = context;
  entry->width = width;
  entry->height = height;
  entry->format = GL_RGBA8;
  entry->refs = 1;
  if (!entry->target.Create(width, height, GL_RGBA8)) {
    entry->target.Release();
    return false;
  }
  Pool().push_back(entry.get());
  holder = entry.release();
  return true;
}

void release(PooledTarget*& holder) { Drop(holder, true); }

void abandon(PooledTarget*& holder) { Drop(holder, false); }

size_t EntryCount() { return Pool().size(); }

const PooledTarget* EntryAt(size_t index) { return index < Pool().size() ? Pool()[index] : nullptr; }

}  // namespace RenderTargetPool
}  // namespace qfx
