// Process-wide pool of full-resolution RGBA8 render targets, keyed by GL context and size.
// Instances in one context that draw at the same reduced size (or with debris) share one target;
// its content is meaningful only inside one Render call. Used from the GL thread only.
#pragma once

#include <cstddef>

#include "ffgl/FFGLUtilities.h"

namespace qfx {

struct PooledTarget {
  void* context = nullptr;  // the GL context current when it was made
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  int refs = 1;
  ffglex::RenderTarget target;
};

namespace RenderTargetPool {

// Leaves `holder` referencing an RGBA8 pooled target of exactly width x height in the current
// GL context. False when none could be made; the holder then holds nothing.
bool acquire(PooledTarget*& holder, int width, int height);
// Drops the holder's reference (deleting the entry and its target when it was the last) and
// empties the pointer.
void release(PooledTarget*& holder);

// As release, without any GL call, for a teardown with no GL context current: the entry leaves
// the pool with its last reference, and its GL objects are left to their context.
void abandon(PooledTarget*& holder);

// Introspection for tests and diagnostics.
size_t EntryCount();
const PooledTarget* EntryAt(size_t index);

}  // namespace RenderTargetPool
}  // namespace qfx
