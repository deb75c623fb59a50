#include "framework/RenderTargetPool.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ffgl/CurrentContext.h"

namespace qfx {
namespace RenderTargetPool {
namespace {

// Guards the pool: instances of different contexts may run on different threads. An entry's
// holders are all in its context, so only the pool's list needs it (and the holder count, which a
// scan of the list would otherwise raise for a moment).
std::mutex& PoolLock() {
  static std::mutex lock;
  return lock;
}

// Entries that still have holders. The pool holds no share of its own, so an entry's life is
// its holders'; one whose holders went without release or abandon is dropped here. Called with
// the lock held.
std::vector<std::weak_ptr<PooledTarget>>& Pool() {
  static std::vector<std::weak_ptr<PooledTarget>> pool;
  pool.erase(std::remove_if(pool.begin(), pool.end(), [](const std::weak_ptr<PooledTarget>& w) { return w.expired(); }),
             pool.end());
  return pool;
}

bool Matches(const PooledTarget& entry, void* context, PoolUse use, int width, int height, GLenum format) {
  return entry.context == context && entry.use == use && entry.width == width && entry.height == height &&
         entry.format == format && entry.target.IsReady();
}

// Empties the holder. The last holder of an entry takes it out of the pool and releases its GL
// objects, or, without a context, forgets them (the entry's destructor makes no GL call).
void Drop(PooledTargetRef& holder, bool releaseGL) {
  PooledTargetRef entry = std::move(holder);
  holder.reset();
  if (!entry) return;
  {
    std::lock_guard<std::mutex> guard(PoolLock());
    if (entry.use_count() > 1) {
      entry.reset();  // under the lock, so that no other holder sees this one still counted
      return;
    }
    auto& pool = Pool();
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [&](const std::weak_ptr<PooledTarget>& w) { return w.lock() == entry; }),
               pool.end());
  }
  if (releaseGL)
    entry->target.Release();
  else
    entry->target.Abandon();
}

}  // namespace

bool Acquire(PooledTargetRef& holder, int width, int height, GLenum format, PoolUse use) {
  void* context = ffglex::CurrentGLContext();
  if (holder && Matches(*holder, context, use, width, height, format)) return true;
  Release(holder);
  {
    std::lock_guard<std::mutex> guard(PoolLock());
    for (const std::weak_ptr<PooledTarget>& w : Pool()) {
      PooledTargetRef entry = w.lock();
      if (entry && Matches(*entry, context, use, width, height, format)) {
        holder = std::move(entry);
        return true;
      }
      entry.reset();
    }
  }
  auto entry = std::make_shared<PooledTarget>();
  entry->context = context;
  entry->use = use;
  entry->width = width;
  entry->height = height;
  entry->format = format;
  if (!entry->target.Create(width, height, format)) return false;
  {
    std::lock_guard<std::mutex> guard(PoolLock());
    Pool().push_back(entry);
  }
  holder = std::move(entry);
  return true;
}

void Release(PooledTargetRef& holder) { Drop(holder, true); }

void Abandon(PooledTargetRef& holder) { Drop(holder, false); }

size_t EntryCount() {
  std::lock_guard<std::mutex> guard(PoolLock());
  return Pool().size();
}

const PooledTarget* EntryAt(size_t index) {
  std::lock_guard<std::mutex> guard(PoolLock());
  const auto& pool = Pool();
  return index < pool.size() ? pool[index].lock().get() : nullptr;
}

}  // namespace RenderTargetPool
}  // namespace qfx
