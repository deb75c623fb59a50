// The GL context current on the calling thread, as the platform reports it. The entry layer asks
// before every call that would touch GL; the render-target pool and the pass timers key their
// per-context objects by it.
#pragma once

namespace ffglex {

// Handle of the GL context current on this thread (WGL, EGL or GLX), or nullptr when none is.
void* CurrentGLContext();

// Whether a GL context is current on this thread. Where the platform offers no way to ask (no
// EGL or GLX library in the process), the answer is true: the caller cannot tell and proceeds.
bool HasCurrentGLContext();

}  // namespace ffglex
