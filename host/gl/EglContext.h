// A headless OpenGL 4.1 core context on Mesa through EGL's surfaceless platform.
//
// There is no surface and no default framebuffer: the host always renders into its own FBO.
// Several contexts may live in one process and be switched with MakeCurrent(); they share one
// EGL display, which stays initialised for the life of the process because other code in the
// same process (test support, a second host) may use the same display.
#pragma once

#include <string>

namespace fxhost {

class EglContext {
 public:
  EglContext() = default;
  ~EglContext();  // calls Destroy(); GL objects must have been released before
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Where Create makes the context: on EGL's surfaceless platform, or on a GPU found through the
  // device platform (EGL_EXT_platform_device; software devices skipped) when there is one, else
  // surfaceless as well.
  enum class Platform { kSurfaceless, kGpuDeviceFirst };

  // Creates the context, makes it current on the calling thread and loads the host's GL table.
  bool Create(std::string* err, Platform platform = Platform::kSurfaceless);
  bool MakeCurrent();
  // Leaves no context current on the calling thread.
  static void ReleaseCurrent();
  void Destroy();

  bool Valid() const { return context_ != nullptr; }
  void* Handle() const { return context_; }  // the EGLContext
  // GL renderer string of the current context ("llvmpipe (LLVM ...)"), for diagnostics.
  static std::string Renderer();

  static void* GetProc(const char* name);

 private:
  bool CreateOn(void* display, std::string* err);

  void* display_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace fxhost
