// Queries of the context's state, each counted in Stats().stateQueries. On a driver that runs GL
// on a thread of its own (NVIDIA's threaded optimisation, Mesa's glthread) every query waits
// until that thread has caught up, so a warm frame asks as little as it can: the host's state is
// read once at the frame's start and handed to the passes (Framebuffers in ScopedBindings.h, the
// framework's FrameContext). Our code asks through these functions, never through the GL entry
// points themselves (the StateQueries test reads the sources for it), so the count misses
// nothing. The debug-stats build's own checks (DebugChecks.cpp) are instruments of that build and
// ask GL directly.
#pragma once

#include <GL/glew.h>

namespace ffglex {

GLint GetInteger(GLenum pname);
void GetIntegers(GLenum pname, GLint* values);
void GetFloats(GLenum pname, GLfloat* values);
void GetBooleans(GLenum pname, GLboolean* values);
bool IsEnabled(GLenum cap);
// glGetFramebufferAttachmentParameteriv of the framebuffer bound to `target`.
GLint GetFramebufferAttachment(GLenum target, GLenum attachment, GLenum pname);

}  // namespace ffglex
