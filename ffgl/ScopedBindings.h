// Scoped bindings of our FFGL layer. They live only inside a host call, so they may call GL on
// scope exit.
#pragma once

#include <GL/glew.h>

#include "ffgl/RenderTarget.h"

namespace ffglex {

// The framebuffers bound for drawing and for reading. A frame reads the host's once, at its start,
// and its passes bind them again from that record when they are done, without asking GL (each
// query can stall a driver that runs GL on a thread of its own). `known` is false for a record
// nobody read (a pass driven on its own, as in tests): a scope given it asks GL what is bound.
struct Framebuffers {
  GLuint draw = 0, read = 0;
  bool known = false;

  // What is bound now: two queries.
  static Framebuffers Bound();
  // This record when known, else Bound().
  Framebuffers OrBound() const { return known ? *this : Bound(); }
  void Bind() const;
};

// Binds GL_FRAMEBUFFER; on exit binds `exit` for drawing and reading, or when that is not known,
// the framebuffers found on entry.
class ScopedFBOBinding {
 public:
  explicit ScopedFBOBinding(GLuint fbo, const Framebuffers& exit = Framebuffers{});
  ~ScopedFBOBinding();
  ScopedFBOBinding(const ScopedFBOBinding&) = delete;
  ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

 private:
  Framebuffers previous;
};

// The guard of every pass that draws into a framebuffer: binds `fbo` as GL_FRAMEBUFFER and sets
// the viewport for the scope. On exit it binds `exitFramebuffers` (a frame's passes give the
// host's, as the frame read them), or when those are not known the framebuffers found on entry,
// and sets the viewport to `exitViewport` (x, y, width, height: a pass that knows the host
// viewport gives it and saves a query), or, when that is null, to the viewport found on entry.
class ScopedDrawTarget {
 public:
  ScopedDrawTarget(GLuint fbo, int x, int y, int width, int height, const GLint* exitViewport = nullptr,
                   const Framebuffers& exitFramebuffers = Framebuffers{});
  // The whole of `target`: viewport 0, 0, its width and height.
  explicit ScopedDrawTarget(const RenderTarget& target, const GLint* exitViewport = nullptr,
                            const Framebuffers& exitFramebuffers = Framebuffers{});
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
// active unit is left at 0, where a host hands it over.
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
