// The host's headless OpenGL 4.1 core context for the platform being built: EGL's surfaceless
// platform on Linux, a hidden window with WGL on Windows. Both classes have the same interface
// (Create, MakeCurrent, ReleaseCurrent, Destroy, Valid, Renderer, GetProc), so host code names
// only GLContext.
#pragma once

#ifdef _WIN32
#include "host/gl/WglContext.h"
namespace fxhost {
using GLContext = WglContext;
}
#else
#include "host/gl/EglContext.h"
namespace fxhost {
using GLContext = EglContext;
}
#endif
