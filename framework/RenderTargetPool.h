// Process-wide pool of scratch render targets, keyed by GL context, use, size and format. A
// target's content is meaningful only inside one Render call, so the instances of one context
// share one target per use: the frame's output at a reduced size (or with debris), and the
// analysis fields' working targets, which each frame writes before it reads them. A second
// instance in a context then allocates only what it keeps from frame to frame. Safe to use from
// several threads, each with its own context current.
//
// The holders own an entry together (a shared pointer each); the pool only finds entries for new
// holders. The last holder to let go releases the target (release) or forgets it (abandon).
#pragma once

#include <cstddef>
#include <memory>

#include "ffgl/FFGLUtilities.h"

namespace qfx {

// What a pooled target is for. Holders of one use share a target; two uses never do, so one frame
// may hold several targets of the same size and format at once.
enum class PoolUse {
  kFrameOutput,  // the main pass's reduced-size target and the debris pass's effect output
  kFieldMask,
  kFieldBlur,
  kFieldFlow,
  kFieldFlowRight,
  kFieldFlowUp,
  kFieldRing,
  kFieldInertia,
};

struct PooledTarget {
  void* context = nullptr;  // the GL context current when it was made
  PoolUse use = PoolUse::kFrameOutput;
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  ffglex::RenderTarget target;
};

// A holder's share of a pooled target; use_count() is the number of holders.
using PooledTargetRef = std::shared_ptr<PooledTarget>;

namespace RenderTargetPool {

// Leaves `holder` sharing the pooled target of `use`, exactly width x height and `format`, in the
// current GL context. False when none could be made; the holder then holds nothing.
bool Acquire(PooledTargetRef& holder, int width, int height, GLenum format = GL_RGBA8,
             PoolUse use = PoolUse::kFrameOutput);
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

// A holder's share of a pooled target, used as an owned RenderTarget is.
class ScratchTarget {
 public:
  bool Acquire(int width, int height, GLenum format, PoolUse use) {
    return RenderTargetPool::Acquire(ref, width, height, format, use);
  }
  void Release() { RenderTargetPool::Release(ref); }
  void Abandon() { RenderTargetPool::Abandon(ref); }
  bool IsReady() const { return ref && ref->target.IsReady(); }
  GLuint GetTextureID() const { return ref ? ref->target.GetTextureID() : 0; }
  GLuint GetFBOID() const { return ref ? ref->target.GetFBOID() : 0; }
  int GetWidth() const { return ref ? ref->target.GetWidth() : 0; }
  int GetHeight() const { return ref ? ref->target.GetHeight() : 0; }
  const ffglex::RenderTarget& Target() const { return ref->target; }

 private:
  PooledTargetRef ref;
};

}  // namespace qfx
