#include "ffgl/FFGLUtilities.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "ffgl/GLStats.h"
#include "ffgl/Log.h"

namespace ffglex {

GLStats& Stats() {
  static GLStats stats;
  return stats;
}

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

// >>shader program --------------------------------------------------------------------------

namespace {

ShaderTextObserver shaderTextObserver = nullptr;

// The host's log line for a failed stage: "<stage> error in <name>: <compiler log>".
void LogFailure(const char* stage, const char* name, const std::string& info) {
  std::string message = stage;
  message += " error in ";
  message += name ? name : "program";
  message += ": ";
  message += info.c_str();
  ffgl::Log(message.c_str());
}

GLuint CompileStage(GLenum stage, const char* name, const std::string& text) {
  if (shaderTextObserver) shaderTextObserver(name ? name : "program", stage, text);
  GLuint shader = glCreateShader(stage);
  if (!shader) return 0;
  const char* src = text.c_str();
  glShaderSource(shader, 1, &src, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string info(size_t(length > 0 ? length : 1), '\0');
  glGetShaderInfoLog(shader, GLsizei(info.size()), nullptr, &info[0]);
  LogFailure(stage == GL_VERTEX_SHADER ? "Vertex Shader" : "Fragment Shader", name, info);
  glDeleteShader(shader);
  return 0;
}

}  // namespace

void SetShaderTextObserver(ShaderTextObserver observer) { shaderTextObserver = observer; }

FFGLShader::FFGLShader(FFGLShader&& other) noexcept
    : program(std::exchange(other.program, 0)), cache(std::move(other.cache)) {
  other.cache.clear();
}

FFGLShader& FFGLShader::operator=(FFGLShader&& other) noexcept {
  if (this != &other) {
    Release();
    program = std::exchange(other.program, 0);
    cache = std::move(other.cache);
    other.cache.clear();
  }
  return *this;
}

FFGLShader::~FFGLShader() { assert(program == 0 && "FFGLShader destroyed without Release"); }

bool FFGLShader::Create(const char* name, const std::string& vertexText, const std::string& fragmentText) {
  Release();
  ++Stats().programsCompiled;
  GLuint vs = CompileStage(GL_VERTEX_SHADER, name, vertexText);
  if (!vs) return false;
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, name, fragmentText);
  if (!fs) {
    glDeleteShader(vs);
    return false;
  }
  GLuint prog = glCreateProgram();
  if (!prog) {
    glDeleteShader(vs);
    glDeleteShader(fs);
    return false;
  }
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  glDetachShader(prog, vs);
  glDetachShader(prog, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &length);
    std::string info(size_t(length > 0 ? length : 1), '\0');
    glGetProgramInfoLog(prog, GLsizei(info.size()), nullptr, &info[0]);
    LogFailure("Shader link", name, info);
    glDeleteProgram(prog);
    return false;
  }
  program = prog;
  ++Stats().objectsCreated;
  return true;
}

bool FFGLShader::CreateFullscreen(const char* name, const char* fragmentText) {
  return Create(name, std::string(kGlslVersion) + kFullscreenVS, std::string(kGlslVersion) + fragmentText);
}

void FFGLShader::Release() {
  if (program) {
    glDeleteProgram(program);
    ++Stats().objectsReleased;
  }
  Abandon();
}

void FFGLShader::Abandon() {
  program = 0;
  cache.clear();
}

GLint LookUpUniform(GLuint program, const char* name) {
  ++Stats().uniformLookups;
  return glGetUniformLocation(program, name);
}

GLint FFGLShader::FindUniform(const char* name) {
  if (!program || !name) return -1;
  for (const CachedLocation& c : cache)
    if (std::strcmp(c.name.c_str(), name) == 0) return c.location;
  const GLint location = LookUpUniform(program, name);
  cache.push_back(CachedLocation{name, location});
  return location;
}

void FFGLShader::Set(const char* name, float v) {
  GLint loc = FindUniform(name);
  if (loc >= 0) glUniform1f(loc, v);
}
void FFGLShader::Set(const char* name, float x, float y) {
  GLint loc = FindUniform(name);
  if (loc >= 0) glUniform2f(loc, x, y);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
  GLint loc = FindUniform(name);
  if (loc >= 0) glUniform4f(loc, x, y, z, w);
}
void FFGLShader::Set(const char* name, int v) {
  GLint loc = FindUniform(name);
  if (loc >= 0) glUniform1i(loc, v);
}

// >>render target ---------------------------------------------------------------------------

RenderTarget::RenderTarget(RenderTarget&& other) noexcept
    : fbo(std::exchange(other.fbo, 0)),
      texture(std::exchange(other.texture, 0)),
      width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0)),
      format(std::exchange(other.format, 0)) {}

RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
  if (this != &other) {
    Release();
    fbo = std::exchange(other.fbo, 0);
    texture = std::exchange(other.texture, 0);
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    format = std::exchange(other.format, 0);
  }
  return *this;
}

RenderTarget::~RenderTarget() { assert(fbo == 0 && texture == 0 && "RenderTarget destroyed without Release"); }

bool RenderTarget::Create(int w, int h, GLenum internalFormat) {
  if (fbo || texture) return false;
  if (w <= 0 || h <= 0) return false;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (w > maxSize || h > maxSize) return false;

  GLint prevDraw = 0, prevRead = 0, prevTex = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prevTex);

  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(1, &texture);
  glGenFramebuffers(1, &fbo);
  bool ok = texture != 0 && fbo != 0;
  if (ok) {
    Stats().objectsCreated += 2;
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), w, h, 0, GL_RGBA, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ok = glGetError() == GL_NO_ERROR;
  }
  if (ok) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(prevTex));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prevDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
  if (!ok) {
    Release();
    return false;
  }
  width = w;
  height = h;
  format = internalFormat;
  return true;
}

void RenderTarget::Release() {
  if (fbo) {
    glDeleteFramebuffers(1, &fbo);
    ++Stats().objectsReleased;
  }
  if (texture) {
    glDeleteTextures(1, &texture);
    ++Stats().objectsReleased;
  }
  Abandon();
}

void RenderTarget::Abandon() {
  fbo = 0;
  texture = 0;
  width = height = 0;
  format = 0;
}

// >>scoped bindings -------------------------------------------------------------------------

ScopedFBOBinding::ScopedFBOBinding(GLuint target) {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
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
    glGetIntegerv(GL_VIEWPORT, exit);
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

// >>screen quad -----------------------------------------------------------------------------

FFGLScreenQuad::FFGLScreenQuad(FFGLScreenQuad&& other) noexcept
    : vao(std::exchange(other.vao, 0)), vbo(std::exchange(other.vbo, 0)) {}

FFGLScreenQuad& FFGLScreenQuad::operator=(FFGLScreenQuad&& other) noexcept {
  if (this != &other) {
    Release();
    vao = std::exchange(other.vao, 0);
    vbo = std::exchange(other.vbo, 0);
  }
  return *this;
}

FFGLScreenQuad::~FFGLScreenQuad() { assert(vao == 0 && vbo == 0 && "FFGLScreenQuad destroyed without Release"); }

bool FFGLScreenQuad::Create() {
  Release();
  // Interleaved u, v, x, y, z: top-left, top-right, bottom-left, bottom-left, top-right, bottom-right.
  static const float kVertices[] = {
      0.f, 1.f, -1.f, 1.f, 0.f,  1.f, 1.f, 1.f, 1.f, 0.f,  0.f, 0.f, -1.f, -1.f, 0.f,
      0.f, 0.f, -1.f, -1.f, 0.f, 1.f, 1.f, 1.f, 1.f, 0.f,  1.f, 0.f, 1.f, -1.f, 0.f,
  };
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  if (!vao || !vbo) {
    Release();
    return false;
  }
  Stats().objectsCreated += 2;
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(2 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  return true;
}

void FFGLScreenQuad::Draw() const {
  if (!vao) return;
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

void FFGLScreenQuad::Release() {
  if (vao) {
    glDeleteVertexArrays(1, &vao);
    ++Stats().objectsReleased;
  }
  if (vbo) {
    glDeleteBuffers(1, &vbo);
    ++Stats().objectsReleased;
  }
  Abandon();
}

void FFGLScreenQuad::Abandon() { vao = vbo = 0; }

}  // namespace ffglex
