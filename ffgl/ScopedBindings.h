// Scoped bindings of our FFGL layer. They live only inside a host call, so they may call GL on
// scope exit.
#pragma once

#include <GL/glew.h>

#include "ffgl/RenderTarget.h"

namespace ffglex {

// Binds GL_FRAMEBUFFER; saves the draw and read bindings and restores both on exit.
class ScopedFBOBinding {
 public:
  explicit ScopedFBOBinding(GLuint fbo);
  ~ScopedFBOBinding();
  ScopedFBOBinding(const ScopedFBOBinding&) = delete;
  ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

 private:
  GLint prevDraw = 0;
  GLint prevRead = 0;
};

// The guard of every pass that draws into a framebuffer: binds `fbo` as GL_FRAMEBUFFER and sets
// the viewport for the scope. On exit it binds the draw and read framebuffers found on entry
// again and sets the viewport to `exitViewport` (x, y, width, height: a pass that knows the host
// viewport gives it and saves a query), or, when that is null, to the viewport found on entry.
class ScopedDrawTarget {
 public:
  ScopedDrawTarget(GLuint fbo, int x, int y, int width, int height, const GLint* exitViewport = nullptr);
  // The whole of `target`: viewport 0, 0, its width and height.
  explicit ScopedDrawTarget(const RenderTarget& target, const GLint* exitViewport = nullptr);
  ~ScopedDrawTarget();
  ScopedDrawTarget(const ScopedDrawTarget&) = delete;
  ScopedDrawTarget& operator=(const ScopedDrawTarget&) = delete;

 private:
  ScopedFBOBinding binding;
  GLint exit[4] = {0, 0, 0, 0};
};

// glActiveTexture(GL_TEXTURE0 + unit); back to unit 0 on exit.
class ScopedSamplerActivation {
 public:
  explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
  ~ScopedSamplerActivation() { glActiveTexture(GL_TEXTURE0); }
  ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
  ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
};

// glUseProgram(program); program 0 on exit.
class ScopedShaderBinding {
 public:
  explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
  ~ScopedShaderBinding() { glUseProgram(0); }
  ScopedShaderBinding(const ScopedShaderBinding&) = delete;
  ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

// Binds a 2D texture on the active unit; texture 0 on exit.
class Scoped2DTextureBinding {
 public:
  explicit Scoped2DTextureBinding(GLuint texture) { glBindTexture(GL_TEXTURE_2D, texture); }
  ~Scoped2DTextureBinding() { glBindTexture(GL_TEXTURE_2D, 0); }
  Scoped2DTextureBinding(const Scoped2DTextureBinding&) = delete;
  Scoped2DTextureBinding& operator=(const Scoped2DTextureBinding&) = delete;
};

// Binds `texture` on `unit` without leaving the unit active; BindTexture2D(unit, 0) unbinds.
void BindTexture2D(GLuint unit, GLuint texture);

// Clears the colour of the bound draw framebuffer (draw buffer 0, the only one of our targets) to
// transparent black. The value is given with the call, so the clear colour stays the host's: no
// pass of ours sets it.
void ClearToTransparent();

// The sampler objects bound on units 0 to kUnits - 1 when made (a host's, or none), each unbound
// while it lives, so that no host sampler decides how our passes sample; bound again on exit. The
// active unit is left at 0.
class ScopedHostSamplers {
 public:
  static constexpr GLuint kUnits = 16;
  ScopedHostSamplers();
  ~ScopedHostSamplers();
  ScopedHostSamplers(const ScopedHostSamplers&) = delete;
  ScopedHostSamplers& operator=(const ScopedHostSamplers&) = delete;

 private:
  GLuint saved[kUnits] = {};
};

}  // namespace ffglex
