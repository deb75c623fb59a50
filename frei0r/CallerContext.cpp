#include "frei0r/CallerContext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <EGL/egl.h>
#include <dlfcn.h>
#endif

namespace qfx_frei0r {

#ifdef _WIN32

void CallerContext::Save() {
  dc_ = wglGetCurrentDC();
  wgl_ = wglGetCurrentContext();
}

void CallerContext::Restore() {
  if (wgl_ != nullptr) wglMakeCurrent(static_cast<HDC>(dc_), static_cast<HGLRC>(wgl_));
  else wglMakeCurrent(nullptr, nullptr);
}

#else

namespace {

// The GLX entry points of the library the host already loaded; all null when it has none.
struct GlxEntryPoints {
  void* (*getCurrentContext)() = nullptr;
  void* (*getCurrentDisplay)() = nullptr;
  unsigned long (*getCurrentDrawable)() = nullptr;
  unsigned long (*getCurrentReadDrawable)() = nullptr;
  int (*makeContextCurrent)(void*, unsigned long, unsigned long, void*) = nullptr;
};

GlxEntryPoints LoadedGlx() {
  GlxEntryPoints glx;
  void* lib = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return glx;
  glx.getCurrentContext = reinterpret_cast<void* (*)()>(dlsym(lib, "glXGetCurrentContext"));
  glx.getCurrentDisplay = reinterpret_cast<void* (*)()>(dlsym(lib, "glXGetCurrentDisplay"));
  glx.getCurrentDrawable = reinterpret_cast<unsigned long (*)()>(dlsym(lib, "glXGetCurrentDrawable"));
  glx.getCurrentReadDrawable = reinterpret_cast<unsigned long (*)()>(dlsym(lib, "glXGetCurrentReadDrawable"));
  glx.makeContextCurrent = reinterpret_cast<int (*)(void*, unsigned long, unsigned long, void*)>(
      dlsym(lib, "glXMakeContextCurrent"));
  dlclose(lib);  // NOLOAD took a reference of its own; the host's keeps the library loaded
  if (!glx.getCurrentContext || !glx.getCurrentDisplay || !glx.getCurrentDrawable ||
      !glx.getCurrentReadDrawable || !glx.makeContextCurrent)
    return GlxEntryPoints{};
  return glx;
}

}  // namespace

void CallerContext::Save() {
  eglApi_ = eglQueryAPI();
  eglDisplay_ = eglGetCurrentDisplay();
  eglContext_ = eglGetCurrentContext();
  eglDraw_ = eglGetCurrentSurface(EGL_DRAW);
  eglRead_ = eglGetCurrentSurface(EGL_READ);
  glxContext_ = nullptr;
  const GlxEntryPoints glx = LoadedGlx();
  if (glx.getCurrentContext == nullptr) return;
  glxContext_ = glx.getCurrentContext();
  if (glxContext_ == nullptr) return;
  glxDisplay_ = glx.getCurrentDisplay();
  glxDraw_ = glx.getCurrentDrawable();
  glxRead_ = glx.getCurrentReadDrawable();
  glx.makeContextCurrent(glxDisplay_, 0, 0, nullptr);
}

void CallerContext::Restore() {
  // The module's context is current under the OpenGL API: release it first, whatever API the
  // caller had bound, then give the caller back its own.
  eglBindAPI(EGL_OPENGL_API);
  const EGLDisplay ours = eglGetCurrentDisplay();
  if (ours != EGL_NO_DISPLAY) eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglBindAPI(eglApi_);
  if (eglContext_ != EGL_NO_CONTEXT) eglMakeCurrent(eglDisplay_, eglDraw_, eglRead_, eglContext_);
  if (glxContext_ != nullptr) {
    const GlxEntryPoints glx = LoadedGlx();
    if (glx.makeContextCurrent != nullptr) glx.makeContextCurrent(glxDisplay_, glxDraw_, glxRead_, glxContext_);
  }
}

#endif

}  // namespace qfx_frei0r
