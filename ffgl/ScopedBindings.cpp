#include "ffgl/ScopedBindings.h"
#include "ffgl/GLQueries.h"

#include <algorithm>

namespace ffglex {

ScopedFBOBinding::ScopedFBOBinding(GLuint target) {
  GetIntegers(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
  GetIntegers(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
}

ScopedFBOBinding::~ScopedFBOBinding() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prevDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
}

ScopedDrawTarget::ScopedDrawTarget(GLuint fbo, int x, int y, int width, int height, const GLint* exitViewport)
    : binding(fbo) {
  if (exitViewport)
    std::copy(exitViewport, exitViewport + 4, exit);
  else
    GetIntegers(GL_VIEWPORT, exit);
  glViewport(x, y, width, height);
}

ScopedDrawTarget::ScopedDrawTarget(const RenderTarget& target, const GLint* exitViewport)
    : ScopedDrawTarget(target.GetFBOID(), 0, 0, target.GetWidth(), target.GetHeight(), exitViewport) {}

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
  GLint active = GL_TEXTURE0;
  GetIntegers(GL_ACTIVE_TEXTURE, &active);
  for (GLuint unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint bound = 0;
    GetIntegers(GL_SAMPLER_BINDING, &bound);
    saved[unit] = GLuint(bound);
    if (bound) glBindSampler(unit, 0);
  }
  glActiveTexture(GLenum(active));
}

ScopedHostSamplers::~ScopedHostSamplers() {
  for (GLuint unit = 0; unit < kUnits; ++unit)
    if (saved[unit]) glBindSampler(unit, saved[unit]);
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace ffglex
