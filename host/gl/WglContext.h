// A headless OpenGL 4.1 core context on Windows through WGL.
//
// WGL needs a window for its device context, so every context owns a small window that is never
// shown; the host renders only into its own FBOs. The 4.1 core context is made with
// wglCreateContextAttribsARB, which is itself reached through a short-lived legacy context on
// the same window (its pixel format is set once and serves both).
#pragma once

#include <string>

namespace fxhost {

class WglContext {
 public:
  WglContext() = default;
  ~WglContext();  // calls Destroy(); GL objects must have been released before
  WglContext(const WglContext&) = delete;
  WglContext& operator=(const WglContext&) = delete;

  // Creates the context, makes it current on the calling thread and loads the host's GL table.
  bool Create(std::string* err);
  bool MakeCurrent();
  // Leaves no context current on the calling thread.
  static void ReleaseCurrent();
  void Destroy();

  bool Valid() const { return context_ != nullptr; }
  void* Handle() const { return context_; }  // the HGLRC
  // GL renderer string of the current context, for diagnostics.
  static std::string Renderer();

  // wglGetProcAddress, falling back to opengl32.dll's own exports for the OpenGL 1.1 functions
  // (wglGetProcAddress answers only for entry points beyond 1.1). Needs a current context.
  static void* GetProc(const char* name);

 private:
  void* window_ = nullptr;   // HWND
  void* dc_ = nullptr;       // HDC of the window
  void* context_ = nullptr;  // HGLRC
};

}  // namespace fxhost
