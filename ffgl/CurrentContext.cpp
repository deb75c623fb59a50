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

struct Queries {
  GetContextFn egl = nullptr;
  GetContextFn glx = nullptr;
  Queries() {
    static const char* const eglLibraries[] = {"libEGL.so.1", "libEGL.so", nullptr};
    static const char* const glxLibraries[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
    egl = Resolve("eglGetCurrentContext", eglLibraries);
    glx = Resolve("glXGetCurrentContext", glxLibraries);
  }
};

const Queries& GetQueries() {
  static const Queries queries;
  return queries;
}

}  // namespace

void* CurrentGLContext() {
  const Queries& q = GetQueries();
  if (q.egl) {
    if (void* c = q.egl()) return c;
  }
  if (q.glx) {
    if (void* c = q.glx()) return c;
  }
  return nullptr;
}

bool HasCurrentGLContext() {
  const Queries& q = GetQueries();
  if (!q.egl && !q.glx) return true;
  return CurrentGLContext() != nullptr;
}

#endif

}  // namespace ffglex
