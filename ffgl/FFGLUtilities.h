// GL utilities of our FFGL layer: a shader program with a uniform-location cache, a render
// target with one colour texture, scoped bindings that restore the host's default state, and
// the full-screen quad.
//
// Every GL owner here has the same lifetime verbs: Create makes its GL objects, Release deletes
// them (GL teardown, with the owner's context current), Abandon forgets them without a GL call
// (teardown with no context current: the names stay with their context). Owners move, leaving
// the source empty, and never copy; moving into an owner releases what it held. A destructor
// makes no GL call; it expects an empty owner.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ffglex {

struct SharedProgram;

// ---------------------------------------------------------------------------------------------
// >>shader program

// The version line in front of every program text of ours.
inline constexpr const char kGlslVersion[] = "#version 410 core\n";

// The vertex shader of the full-screen passes, without its version line: attribute 0 is the
// quad's position, attribute 1 its 0..1 texture coordinate, passed on as `uv`.
inline constexpr const char kFullscreenVS[] = R"GLSL(
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() {
    gl_Position = vPosition;
    uv = vUV;
}
)GLSL";

// Every text handed to the GL compiler, with the program's name and the stage
// (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER), is reported to the observer when one is set, so a
// check can run each of them through an offline compiler. Null (the default) reports nothing.
// A program found in the context's share (ffgl/ProgramShare.h) is not compiled, so not reported.
using ShaderTextObserver = void (*)(const char* programName, GLenum stage, const std::string& text);
void SetShaderTextObserver(ShaderTextObserver observer);

// glGetUniformLocation, counted in Stats().uniformLookups. Call at GL initialisation only; frames
// use the locations found then.
GLint LookUpUniform(GLuint program, const char* name);

class FFGLShader {
 public:
  FFGLShader() = default;
  FFGLShader(const FFGLShader&) = delete;
  FFGLShader& operator=(const FFGLShader&) = delete;
  FFGLShader(FFGLShader&& other) noexcept;
  // Releases what the destination held first (a GL call, as Release).
  FFGLShader& operator=(FFGLShader&& other) noexcept;
  ~FFGLShader();

  // Compiles and links the program called `name` (the pass it draws, for the host's log), after
  // releasing what the object held. A program of the same name and texts that another owner in
  // the current GL context holds is shared instead of compiled (ffgl/ProgramShare.h). On failure logs "Vertex Shader error in <name>: ",
  // "Fragment Shader error in <name>: " or "Shader link error in <name>: " followed by the
  // compiler's log to the host, and leaves the object empty. Create is Start then Finish.
  bool Create(const char* name, const std::string& vertexText, const std::string& fragmentText);
  // A full-screen pass: kFullscreenVS and `fragmentText`, each behind kGlslVersion.
  bool CreateFullscreen(const char* name, const char* fragmentText);
  // The two halves of Create. Start hands both texts to the compiler and links without asking
  // for any result, so a driver that compiles in the background (GL_KHR_parallel_shader_compile)
  // works on every started program at once; Finish waits for the link, reports a failure as
  // Create does and leaves the program ready or the object empty. Start every program of a
  // group before finishing any. Finish on an object that was not started is false.
  void Start(const char* name, const std::string& vertexText, const std::string& fragmentText);
  void StartFullscreen(const char* name, const char* fragmentText);
  bool Finish();
  void Release();
  void Abandon();
  bool IsReady() const { return program != 0; }
  GLuint GetGLID() const { return program; }
  // Whether the last Start compiled the program (false: another owner in the context had made it).
  bool CompiledHere() const { return compiledHere; }
  // The name the program was started with (null before the first Start).
  const char* Name() const { return name; }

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
  // From Start on: this owner's share of the context's program (being linked until Finish).
  std::shared_ptr<SharedProgram> share;
  bool compiledHere = false;
  const char* name = nullptr;
  std::vector<CachedLocation> cache;
};

// Asks a driver that offers GL_KHR_parallel_shader_compile (or the ARB form) to use as many
// compiler threads as it likes. Nothing otherwise.
void AllowParallelShaderCompile();

// ---------------------------------------------------------------------------------------------
// >>render target
// A framebuffer with one 2D colour texture (linear filtering, clamp to edge, no depth).
class RenderTarget {
 public:
  RenderTarget() = default;
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;
  RenderTarget(RenderTarget&& other) noexcept;
  // Releases what the destination held first (a GL call, as Release).
  RenderTarget& operator=(RenderTarget&& other) noexcept;
  ~RenderTarget();

  // Fails if the object already holds a framebuffer, if a name cannot be generated or the
  // framebuffer is incomplete; then everything made is deleted. Framebuffer and texture
  // bindings are saved and restored around the creation.
  bool Create(int width, int height, GLenum internalFormat);
  void Release();
  void Abandon();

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
// >>single GL objects
// One GL name of a kind made with glGen* and deleted with glDelete*, with the lifetime verbs of
// every owner here. Create makes the name (the object itself exists once first bound, as GL has
// it); it is false when no name can be had.
enum class GLObjectKind { kFramebuffer, kRenderbuffer, kSampler, kQuery, kVertexArray };

class GLObject {
 public:
  explicit GLObject(GLObjectKind kind) : kind(kind) {}
  GLObject(const GLObject&) = delete;
  GLObject& operator=(const GLObject&) = delete;
  GLObject(GLObject&& other) noexcept;
  // Releases what the destination held first (a GL call, as Release).
  GLObject& operator=(GLObject&& other) noexcept;
  ~GLObject();

  bool Create();
  void Release();
  void Abandon();
  GLuint Get() const { return name; }
  bool IsReady() const { return name != 0; }

 private:
  GLObjectKind kind;
  GLuint name = 0;
};

struct Framebuffer : GLObject {
  Framebuffer() : GLObject(GLObjectKind::kFramebuffer) {}
};
struct Query : GLObject {
  Query() : GLObject(GLObjectKind::kQuery) {}
};
struct VertexArray : GLObject {
  VertexArray() : GLObject(GLObjectKind::kVertexArray) {}
};

// A sampler object. CreateNearest makes one that filters to the nearest texel and clamps to the
// edge: passes bind it over textures they read one texel per tap. CreateLinear makes one that
// filters linearly from level 0 alone and clamps to the edge: bound over a host's texture, it
// decides how that is sampled whatever the texture's own filter, wrap and mipmap levels.
struct Sampler : GLObject {
  Sampler() : GLObject(GLObjectKind::kSampler) {}
  bool CreateNearest();
  bool CreateLinear();
};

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

// A renderbuffer with storage of `format` at width x height (the renderbuffer binding is kept).
struct Renderbuffer : GLObject {
  Renderbuffer() : GLObject(GLObjectKind::kRenderbuffer) {}
  bool Create(int width, int height, GLenum format);
};

// ---------------------------------------------------------------------------------------------
// >>checks of the debug-stats build (QFX_DEBUG_STATS); without it both are empty
//
// Poison: the framebuffer bound to GL_DRAW_FRAMEBUFFER is cleared to a value no pass writes
// (NaN in float colour, 0xA5 in 8-bit colour, 0xA5 in the stencil, 0.647 in depth), so that a
// pass that reads a target before writing it changes the picture instead of reading the zeros
// one driver happens to give. Targets call it when they are made.
void PoisonDrawFramebuffer(GLenum colourFormat, bool depthStencil);
// Which poison: 0 the one above, 1 another ((-7, 3, 1000, 0.25) in float colour, (0x5A, 0x33,
// 0xC3, 0x77) in 8-bit colour, 0x5A in the stencil, 0.353 in depth). A frame that reads no target before writing it is the same under
// both, to the bit.
void SetPoisonPattern(int pattern);
// Feedback: before a draw, every texture the current program samples is compared with the
// images attached to the draw framebuffer. A texture both sampled and attached is undefined
// behaviour on real GPUs; it is reported to the host log and as a GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR
// message (for a KHR_debug callback), and counted in Stats().feedbackLoops.
void CheckDrawFeedback(const char* pass);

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

// ---------------------------------------------------------------------------------------------
// >>screen quad
// Two triangles over clip space -1..1: position (x, y, 0) at attribute 0, texture coordinate
// at attribute 1 running 0..1 with (0, 0) at the bottom-left. Draws with the current program.
class FFGLScreenQuad {
 public:
  FFGLScreenQuad() = default;
  FFGLScreenQuad(const FFGLScreenQuad&) = delete;
  FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;
  FFGLScreenQuad(FFGLScreenQuad&& other) noexcept;
  // Releases what the destination held first (a GL call, as Release).
  FFGLScreenQuad& operator=(FFGLScreenQuad&& other) noexcept;
  ~FFGLScreenQuad();

  bool Create();
  void Draw() const;
  void Release();
  void Abandon();
  bool IsReady() const { return vao != 0; }

 private:
  GLuint vao = 0;
  GLuint vbo = 0;
};

// The vertex shader of programs built from an effect's text: i_uv = vUV * maxUV.
extern const char* const kEffectVertexShader;

}  // namespace ffglex
