#include "ffgl/GLOwner.h"

namespace ffglex {

namespace {
bool MakeSampler(Sampler& sampler, GLenum filter) {
  if (!sampler.Create()) return false;
  glSamplerParameteri(sampler.Get(), GL_TEXTURE_MIN_FILTER, GLint(filter));
  glSamplerParameteri(sampler.Get(), GL_TEXTURE_MAG_FILTER, GLint(filter));
  glSamplerParameteri(sampler.Get(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler.Get(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}
}  // namespace

bool Sampler::CreateNearest() { return MakeSampler(*this, GL_NEAREST); }
bool Sampler::CreateLinear() { return MakeSampler(*this, GL_LINEAR); }

bool Renderbuffer::Create(int width, int height, GLenum format) {
  if (!GLName::Create()) return false;
  GLint previous = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
  glBindRenderbuffer(GL_RENDERBUFFER, Get());
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
  return true;
}

}  // namespace ffglex
