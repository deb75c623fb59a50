// Process-wide pool of full-resolution RGBA8 render targets, keyed by GL context and size.
// Instances in one context that draw at the same reduced size (or with debris) share one target;
// its content is meaningful only inside one Render call. Safe to use from several threads, each
// with its own context current.
//
// The holders own an entry together (a shared pointer each); the pool only finds entries for new
// holders. The last holder to let go releases the target (release) or forgets it (abandon).
#pragma once

#include <cstddef>
#include <memory>

#include "ffgl/FFGLUtilities.h"

namespace qfx {

struct PooledTarget {
  void* context = nullptr;  // the GL context current when it was made
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  ffglex::RenderTarget target;
};

// A holder's share of a pooled target; use_count() is the number of holders.
using PooledTargetRef = std::shared_ptr<PooledTarget>;

namespace RenderTargetPool {

// Leaves `holder` sharing an RGBA8 pooled target of exactly width x height in the current GL
// context. False when none could be made; the holder then holds nothing.
bool Acquire(PooledTargetRef& holder, int width, int height);
// Empties the holder; the last holder of an entry takes it out of the pool and releases its
// target.
void Release(PooledTargetRef& holder);

// As Release, without any GL call, for a teardown with no GL context current: the entry leaves
// the pool with its last holder, and its GL objects are left to their context.
void Abandon(PooledTargetRef& holder);

// Introspection for tests and diagnostics.
size_t EntryCount();
const PooledTarget* EntryAt(size_t index);

}  // namespace RenderTargetPool
}  // namespace qfx
