/*
 * Scoped guards for framebuffer, viewport, texture-unit and sampler state. Framebuffers records
 * and rebinds the draw and read bindings. ScopedFBOBinding stores its exit record before it binds.
 * ScopedDrawTarget builds on it and also saves the viewport and restores it on exit.
 * ScopedHostSamplers unbinds the samplers on units 0 to 15 and binds them again when it ends.
 */
#include "ffgl/ScopedBindings.h"

#include <algorithm>

#include "ffgl/GLQueries.h"

namespace ffglex {

Framebuffers Framebuffers::Bound() {
  Framebuffers bound;
  bound.draw = GLuint(GetInteger(GL_DRAW_FRAMEBUFFER_BINDING));
  bound.read = GLuint(GetInteger(GL_READ_FRAMEBUFFER_BINDING));
  bound.known = true;
  return bound;
}

void Framebuffers::Bind() const {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
}

// `previous` is filled in the initializer, before the bind, so an unknown record queries the
// bindings found on entry rather than `target`.
ScopedFBOBinding::ScopedFBOBinding(GLuint target, const Framebuffers& exit) : previous(exit.OrBound()) {
  glBindFramebuffer(GL_FRAMEBUFFER, target);
}

ScopedFBOBinding::~ScopedFBOBinding() { previous.Bind(); }

ScopedDrawTarget::ScopedDrawTarget(GLuint fbo, int x, int y, int width, int height, const GLint* exitViewport,
                                   const Framebuffers& exitFramebuffers)
    : binding(fbo, exitFramebuffers) {
  // exitViewport is read as four values: x, y, width, height.
  if (exitViewport)
    std::copy(exitViewport, exitViewport + 4, exit);
  else
    GetIntegers(GL_VIEWPORT, exit);
  glViewport(x, y, width, height);
}

ScopedDrawTarget::ScopedDrawTarget(const RenderTarget& target, const GLint* exitViewport,
                                   const Framebuffers& exitFramebuffers)
    : ScopedDrawTarget(target.GetFBOID(), 0, 0, target.GetWidth(), target.GetHeight(), exitViewport, exitFramebuffers) {
}

// The viewport is restored in the body; the `binding` member is destroyed after it and rebinds the
// framebuffers.
ScopedDrawTarget::~ScopedDrawTarget() { glViewport(exit[0], exit[1], exit[2], exit[3]); }

void BindTexture2D(GLuint unit, GLuint tex) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex);
  glActiveTexture(GL_TEXTURE0);
}

void ClearToTransparent() {
  static constexpr GLfloat kTransparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glClearBufferfv(GL_COLOR, 0, kTransparent);
}

ScopedHostSamplers::ScopedHostSamplers() {
  // GL_SAMPLER_BINDING is queried for the active unit, so each unit is made active first. Only
  // units that have a sampler are unbound.
  for (GLuint unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint bound = 0;
    GetIntegers(GL_SAMPLER_BINDING, &bound);
    saved[unit] = GLuint(bound);
    if (bound) glBindSampler(unit, 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

ScopedHostSamplers::~ScopedHostSamplers() {
  for (GLuint unit = 0; unit < kUnits; ++unit)
    if (saved[unit]) glBindSampler(unit, saved[unit]);
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace ffglex
