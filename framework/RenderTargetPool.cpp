#include "framework/RenderTargetPool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <memory>
#include <vector>

namespace qfx {
namespace RenderTargetPool {
namespace {

std::vector<PooledTarget*>& Pool() {
  static std::vector<PooledTarget*> pool;
  return pool;
}

#ifndef _WIN32
using GetContextFn = void* (*)();
#endif

}  // namespace

void* CurrentGLContext() {
#ifdef _WIN32
  // Every Windows host's GL context is a WGL context (opengl32.dll is always loaded with one).
  return reinterpret_cast<void*>(wglGetCurrentContext());
#else
  // Resolved at run time: the host may run EGL or GLX, and the plug-in links neither directly.
  static const GetContextFn egl = reinterpret_cast<GetContextFn>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
  static const GetContextFn glx = reinterpret_cast<GetContextFn>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
  if (egl) {
    if (void* c = egl()) return c;
  }
  if (glx) {
    if (void* c = glx()) return c;
  }
  return nullptr;
#endif
}

bool acquire(PooledTarget*& holder, int width, int height) {
  void* context = CurrentGLContext();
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

void release(PooledTarget*& holder) {
  PooledTarget* entry = holder;
  holder = nullptr;
  if (!entry) return;
  if (--entry->refs > 0) return;
  auto& pool = Pool();
  auto it = std::find(pool.begin(), pool.end(), entry);
  if (it != pool.end()) pool.erase(it);
  entry->target.Release();
  delete entry;
}

size_t EntryCount() { return Pool().size(); }

const PooledTarget* EntryAt(size_t index) { return index < Pool().size() ? Pool()[index] : nullptr; }

}  // namespace RenderTargetPool
}  // namespace qfx
