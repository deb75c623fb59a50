#include "ffgl/GLLoader.h"

#include <mutex>

namespace ffglex {

bool LoadGLEntryPoints() {
  // Hosts with several contexts may instantiate on several threads at once.
  static std::mutex lock;
  static bool loaded = false;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded) return true;
  glewExperimental = GL_TRUE;
  // GLEW asks the current context for every entry point (wglGetProcAddress on Windows, whose
  // answers belong to the host's context; the host makes it current before instantiating).
  const GLenum result = glewInit();
  // Under an EGL context without GLX, GLEW reports that it found no GLX display after it has
  // already loaded every core entry point; that is a usable result, not a failure.
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
  const bool usable = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#else
  const bool usable = result == GLEW_OK;
#endif
  loaded = usable && glCreateProgram != nullptr && glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
  // glewInit may leave a GL error behind from probing extensions; clear it.
  if (loaded) {
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  return loaded;
}

}  // namespace ffglex
