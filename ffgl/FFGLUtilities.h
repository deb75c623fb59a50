// GL utilities of our FFGL layer: a shader program with a uniform-location cache, a render
// target with one colour texture, scoped bindings that restore the host's default state, and
// the full-screen quad. None of these make GL calls in their destructors: GL objects are freed
// by explicit Release/FreeGLResources calls from GL teardown.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ffglex {

// ---------------------------------------------------------------------------------------------
// >>shader program

// glGetUniformLocation, counted in Stats().uniformLookups. Call at GL initialisation only; frames
// use the locations found then.
GLint LookUpUniform(GLuint program, const char* name);

class FFGLShader {
 public:
  FFGLShader() = default;
  FFGLShader(const FFGLShader&) = delete;
  FFGLShader& operator=(const FFGLShader&) = delete;
  ~FFGLShader();

  // Compiles and links. On failure logs "Vertex Shader error: ", "Fragment Shader error: " or
  // "Shader link error: " followed by the compiler's log to the host, and leaves the object empty.
  bool Compile(const std::string& vertexText, const std::string& fragmentText);
  void FreeGLResources();
  bool IsReady() const { return program != 0; }
  GLuint GetGLID() const { return program; }

  // Location of a uniform, looked up in GL once per program and then served from the cache.
  // The cache lookup compares C strings and allocates nothing once the name is cached.
  GLint FindUniform(const char* name);

  void Set(const char* name, float v);
  void Set(const char* name, float x, float y);
  void Set(const char* name, float x, float y, float z, float w);
  void Set(const char* name, int v);

 private:
  struct CachedLocation {
    std::string name;
    GLint location;
  };
  GLuint program = 0;
  std::vector<CachedLocation> cache;
};

// ---------------------------------------------------------------------------------------------
// >>render target
// A framebuffer with one 2D colour texture (linear filtering, clamp to edge, no depth).
class RenderTarget {
 public:
  RenderTarget() = default;
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;
  ~RenderTarget();

  // Fails if the object already holds a framebuffer, if a name cannot be generated or the
  // framebuffer is incomplete; then everything made is deleted. Framebuffer and texture
  // bindings are saved and restored around the creation.
  bool Create(int width, int height, GLenum internalFormat);
  void Release();

  GLuint GetFBOID() const { return fbo; }
  GLuint GetTextureID() const { return texture; }
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  GLenum GetInternalFormat() const { return format; }
  bool IsReady() const { return fbo != 0; }

 private:
  GLuint fbo = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;
  GLenum format = 0;
};

// ---------------------------------------------------------------------------------------------
// >>scoped bindings (they live only inside a host call, so they may call GL on scope exit)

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

// ---------------------------------------------------------------------------------------------
// >>screen quad
// Two triangles over clip space -1..1: position (x, y, 0) at attribute 0, texture coordinate
// at attribute 1 running 0..1 with (0, 0) at the bottom-left. Draws with the current program.
class FFGLScreenQuad {
 public:
  FFGLScreenQuad() = default;
  FFGLScreenQuad(const FFGLScreenQuad&) = delete;
  FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;
  ~FFGLScreenQuad();

  bool Initialise();
  void Draw() const;
  void Release();
  bool IsReady() const { return vao != 0; }

 private:
  GLuint vao = 0;
  GLuint vbo = 0;
};

// The vertex shader of programs built from an effect's text: i_uv = vUV * maxUV.
extern const char* const kEffectVertexShader;

}  // namespace ffglex
