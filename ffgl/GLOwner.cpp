#include "ffgl/GLOwner.h"

#include <cstring>

#include "ffgl/GLQueries.h"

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

bool Sampler::CreateForHostTextures() {
  if (!MakeSampler(*this, GL_LINEAR)) return false;
  // sRGB decoding is sampler state too where the driver offers the switch: without this a bound
  // sampler would decode an sRGB texture whose host asked for its stored values, and the picture
  // would depend on the texture's format. Asked by name, since a core context leaves GLEW's
  // extension flags unset.
  GLint count = 0;
  GetIntegers(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    if (name != nullptr && std::strcmp(name, "GL_EXT_texture_sRGB_decode") == 0) {
      glSamplerParameteri(Get(), GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
      break;
    }
  }
  return true;
}

bool Renderbuffer::Create(int width, int height, GLenum format) {
  if (!GLName::Create()) return false;
  GLint previous = 0;
  GetIntegers(GL_RENDERBUFFER_BINDING, &previous);
  glBindRenderbuffer(GL_RENDERBUFFER, Get());
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
  return true;
}

}  // namespace ffglex
