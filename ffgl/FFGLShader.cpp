/*
 * Defines the effect vertex shader and the lifetime of FFGLShader on top of ProgramShare. Start
 * releases what was held and acquires the context's program for the name and texts, compiling only
 * when this owner is the first. Finish waits for the link. The Set overloads feed uniforms through
 * a per-object cache of locations.
 */
#include "ffgl/FFGLShader.h"

#include <cstring>

#include "ffgl/GLStats.h"
#include "ffgl/ProgramShare.h"

namespace ffglex {

// Multiplies the quad's 0..1 coordinate by maxUV, so an effect samples only the image part of its
// input.
const char* const kEffectVertexShader = R"GLSL(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
uniform vec2 maxUV;
out vec2 i_uv;
void main()
{
  gl_Position = vPosition;
  i_uv = vUV * maxUV;
}
)GLSL";

// Both lifetime verbs hand the share to ProgramShare, where the rest of its lifetime is handled.
void glkind::Program::Release(Value& value) { ProgramShare::Release(value.share); }
void glkind::Program::Abandon(Value& value) { ProgramShare::Abandon(value.share); }

bool FFGLShader::Create(const char* name, const std::string& vertexText, const std::string& fragmentText) {
  Start(name, vertexText, fragmentText);
  return Finish();
}

bool FFGLShader::CreateFullscreen(const char* name, const char* fragmentText) {
  StartFullscreen(name, fragmentText);
  return Finish();
}

void FFGLShader::StartFullscreen(const char* name, const char* fragmentText) {
  Start(name, std::string(kGlslVersion) + kFullscreenVS, std::string(kGlslVersion) + fragmentText);
}

void FFGLShader::Start(const char* programName, const std::string& vertexText, const std::string& fragmentText) {
  Release();
  Value& held = Held();
  // Only the pointer is kept, not a copy, so the caller's name must outlive the object. A null
  // name becomes "program".
  held.name = programName ? programName : "program";
  bool compile = false;
  // Acquire sets compile only for the first owner of these texts in the context. Other owners
  // reuse that program and start no compile.
  held.share = ProgramShare::Acquire(held.name, vertexText, fragmentText, &compile);
  held.compiledHere = compile;
  if (compile) ProgramShare::StartCompile(*held.share, vertexText, fragmentText);
}

bool FFGLShader::Finish() {
  Value& held = Held();
  if (!held.share) return false;
  held.program = ProgramShare::FinishCompile(*held.share);
  // A zero program means the compile or link failed. Release then leaves the object empty, so
  // IsReady stays false.
  if (held.program) return true;
  Release();
  return false;
}

void AllowParallelShaderCompile() {
  // The entry points, not GLEW's extension flags: an EGL context may leave those unset.
  if (glMaxShaderCompilerThreadsKHR)
    glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
  else if (glMaxShaderCompilerThreadsARB)
    glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
}

GLint LookUpUniform(GLuint program, const char* name) {
  ++Stats().uniformLookups;
  return glGetUniformLocation(program, name);
}

GLint FFGLShader::FindUniform(const char* name) {
  Value& held = Held();
  if (!held.program || !name) return -1;
  // A linear scan of earlier lookups. Misses are cached as well, with location -1, so an absent
  // uniform costs one GL query per program.
  for (const glkind::Program::CachedLocation& c : held.cache)
    if (std::strcmp(c.name.c_str(), name) == 0) return c.location;
  const GLint location = LookUpUniform(held.program, name);
  held.cache.push_back({name, location});
  return location;
}

void FFGLShader::Set(const char* name, float v) {
  const GLint loc = FindUniform(name);
  // A location of -1 skips the call, so setting a uniform the program lacks does nothing. The
  // value goes to the program in use.
  if (loc >= 0) glUniform1f(loc, v);
}
void FFGLShader::Set(const char* name, float x, float y) {
  const GLint loc = FindUniform(name);
  if (loc >= 0) glUniform2f(loc, x, y);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
  const GLint loc = FindUniform(name);
  if (loc >= 0) glUniform4f(loc, x, y, z, w);
}
void FFGLShader::Set(const char* name, int v) {
  const GLint loc = FindUniform(name);
  if (loc >= 0) glUniform1i(loc, v);
}

}  // namespace ffglex
