// The GL context that was current on the calling thread when a call into the module began, made
// current again when the call returns.
//
// Hosts such as MLT's GPU effects or Shotcut draw with GL on the thread that calls the module, so
// the module must leave that thread as it found it. Linux: the EGL context, its draw and read
// surfaces and display, and the bound client API; and, where the host uses GLX (found through
// the GLX library the process already has loaded, never loaded by us), the GLX context, display
// and drawables. A current GLX context is released while the module's EGL context is current:
// one thread cannot hold contexts of both window-system interfaces at once. Windows: the WGL
// context and device context.
//
// Usage, on one thread: Save(), make the module's context current, work, Restore().
#pragma once

namespace qfx_frei0r {

class CallerContext {
 public:
  void Save();
  void Restore();

 private:
#ifdef _WIN32
  void* dc_ = nullptr;
  void* wgl_ = nullptr;
#else
  unsigned eglApi_ = 0;
  void* eglDisplay_ = nullptr;
  void* eglContext_ = nullptr;
  void* eglDraw_ = nullptr;
  void* eglRead_ = nullptr;
  void* glxDisplay_ = nullptr;
  void* glxContext_ = nullptr;
  unsigned long glxDraw_ = 0;
  unsigned long glxRead_ = 0;
#endif
};

}  // namespace qfx_frei0r
