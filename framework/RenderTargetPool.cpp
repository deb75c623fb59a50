#include "framework/RenderTargetPool.h"

#include <algorithm>
#include <vector>

#include "ffgl/CurrentContext.h"

namespace qfx {
namespace RenderTargetPool {
namespace {

// Entries that still have holders. The pool holds no share of its own, so an entry's life is
// its holders'; one whose holders went without release or abandon is dropped here.
std::vector<std::weak_ptr<PooledTarget>>& Pool() {
  static std::vector<std::weak_ptr<PooledTarget>> pool;
  pool.erase(std::remove_if(pool.begin(), pool.end(), [](const std::weak_ptr<PooledTarget>& w) { return w.expired(); }),
             pool.end());
  return pool;
}

bool Matches(const PooledTarget& entry, void* context, int width, int height) {
  return entry.context == context && entry.width == width && entry.height == height && entry.format == GL_RGBA8 &&
         entry.target.IsReady();
}

// Empties the holder. The last holder of an entry takes it out of the pool and releases its GL
// objects, or, without a context, forgets them (the entry's destructor makes no GL call).
void Drop(PooledTargetRef& holder, bool releaseGL) {
  const PooledTargetRef entry = std::move(holder);
  holder.reset();
  if (!entry || entry.use_count() > 1) return;
  auto& pool = Pool();
  pool.erase(
      std::remove_if(pool.begin(), pool.end(), [&](const std::weak_ptr<PooledTarget>& w) { return w.lock() == entry; }),
      pool.end());
  if (releaseGL)
    entry->target.Release();
  else
    entry->target.Abandon();
}

}  // namespace

bool acquire(PooledTargetRef& holder, int width, int height) {
  void* context = ffglex::CurrentGLContext();
  if (holder && Matches(*holder, context, width, height)) return true;
  release(holder);
  for (const std::weak_ptr<PooledTarget>& w : Pool()) {
    PooledTargetRef entry = w.lock();
    if (entry && Matches(*entry, context, width, height)) {
      holder = std::move(entry);
      return true;
    }
  }
  auto entry = std::make_shared<PooledTarget>();
  entry->context = context;
  entry->width = width;
  entry->height = height;
  entry->format = GL_RGBA8;
  if (!entry->target.Create(width, height, GL_RGBA8)) return false;
  Pool().push_back(entry);
  holder = std::move(entry);
  return true;
}

void release(PooledTargetRef& holder) { Drop(holder, true); }

void abandon(PooledTargetRef& holder) { Drop(holder, false); }

size_t EntryCount() { return Pool().size(); }

const PooledTarget* EntryAt(size_t index) {
  const auto& pool = Pool();
  return index < pool.size() ? pool[index].lock().get() : nullptr;
}

}  // namespace RenderTargetPool
}  // namespace qfx
