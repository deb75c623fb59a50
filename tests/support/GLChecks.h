// Checks that GPU tests share: the GL state a pass must leave for the host, and that a run of
// warm frames did no GL work (the counts of ffgl/GLStats.h).
#pragma once

#include <GL/glew.h>

#include "ffgl/GLStats.h"

namespace qfxtest {

// The state a host may take for granted after a pass of ours. Fails the test, naming every
// difference, unless:
//   - no GL error is pending;
//   - no program is current, unit 0 is active, and no unit (0 to 15 and any further one the GL
//     has) has a texture bound on any target or a sampler bound;
//   - no vertex array and no buffer is bound;
//   - blending, depth, culling, scissor, stencil and sRGB writes are off, and the blend, stencil
//     and depth settings and every write mask are the GL's initial ones;
//   - the host's draw and read framebuffers and its viewport are bound.
// Pixel-store alignment is not checked: the passes never set it, the test helpers do.
// Leaves unit 0 active and reads the state only through queries.
void ExpectDefaultState(GLuint drawFbo, GLuint readFbo, const GLint viewport[4]);
inline void ExpectDefaultState(GLuint fbo, const GLint viewport[4]) { ExpectDefaultState(fbo, fbo, viewport); }

// Fails the test if, since `before` was taken from ffglex::Stats(), a GL object was made or
// released, a program compiled or a uniform location looked up: what warm frames must not do.
void ExpectNoGLWork(const ffglex::GLStats& before);

}  // namespace qfxtest
