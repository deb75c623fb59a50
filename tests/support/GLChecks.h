// Checks that GPU tests share: the GL state a pass must leave for the host, and that a run of
// warm frames did no GL work (the counts of ffgl/GLStats.h).
#pragma once

#include <GL/glew.h>

#include "ffgl/GLStats.h"

namespace qfxtest {

// The state a host may take for granted after a pass of ours: fxhost's own check of a plug-in's
// GL state (host/gl/GLStateCheck.h: no program, texture on any unit, sampler, buffer, vertex
// array or running query; blending, depth, culling, scissor, stencil and sRGB writes off with the
// GL's initial settings and masks; no pending error), with the host's draw and read framebuffers
// and viewport. Fails the test naming every difference. Pixel-store alignment is not checked:
// the passes never set it, the test helpers do. Leaves unit 0 active.
void ExpectDefaultState(GLuint drawFbo, GLuint readFbo, const GLint viewport[4]);
inline void ExpectDefaultState(GLuint fbo, const GLint viewport[4]) { ExpectDefaultState(fbo, fbo, viewport); }

// Fails the test if, since `before` was taken from ffglex::Stats(), a GL object was made or
// released, a program compiled or a uniform location looked up: what warm frames must not do.
void ExpectNoGLWork(const ffglex::GLStats& before);

}  // namespace qfxtest
