#include "ffgl/CurrentContext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ffglex {

#ifdef _WIN32

// Every Windows host's GL context is a WGL context (opengl32.dll is always loaded with one).
void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

bool HasCurrentGLContext() { return CurrentGLContext() != nullptr; }

#else

namespace {

using GetContextFn = void* (*)();

// The query of one GL window-system library, resolved at run time: the host may run EGL or GLX,
// and the plug-in links neither directly. A library the host loaded privately (RTLD_LOCAL) is not
// in the global scope, so it is also looked for among the loaded objects by name, never loaded.
GetContextFn Resolve(const char* symbol, const char* const* libraries) {
  if (void* f = dlsym(RTLD_DEFAULT, symbol)) return reinterpret_cast<GetContextFn>(f);
  for (const char* const* name = libraries; *name; ++name) {
    void* handle = dlopen(*name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    void* f = dlsym(handle, symbol);
    dlclose(handle);  // drops only the reference RTLD_NOLOAD added
    if (f) return reinterpret_cast<GetContextFn>(f);
  }
  return nullptr;
}

constexpr const char* kEglLibraries[] = {"libEGL.so.1", "libEGL.so", nullptr};
constexpr const char* kGlxLibraries[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};

struct Queries {
  GetContextFn egl = Resolve("eglGetCurrentContext", kEglLibraries);
  GetContextFn glx = Resolve("glXGetCurrentContext", kGlxLibraries);
};

Queries& GetQueries() {
  static Queries queries;
  return queries;
}

}  // namespace

void* CurrentGLContext() {
  Queries& q = GetQueries();
  if (q.egl) {
    if (void* c = q.egl()) return c;
  }
  if (q.glx) {
    if (void* c = q.glx()) return c;
  }
  // A host may bring its EGL library in after the first question (GLX comes with the plug-in's
  // own GL libraries): look again, on this path only, so a frame with a context pays nothing.
  if (!q.egl && (q.egl = Resolve("eglGetCurrentContext", kEglLibraries)) != nullptr) return q.egl();
  return nullptr;
}

bool HasCurrentGLContext() {
  if (CurrentGLContext()) return true;
  const Queries& q = GetQueries();
  return !q.egl && !q.glx;
}

#endif

}  // namespace ffglex
