/*
 * Holds the out-of-line parts of the GL helpers: the Stats counters, and FFGLShader with its
 * program, share, name and location cache as members. It also holds single GL objects of five
 * kinds with sampler and renderbuffer setups, a guard that clears host sampler bindings, render
 * targets, scoped framebuffer and viewport bindings, and the screen quad. The owners share one
 * pattern: Release gives up the GL objects held, Abandon only forgets them, and the destructor
 * asserts that one of the two ran. The debug checks, which poison new targets and spot feedback
 * loops at draw time, exist only when QFX_DEBUG_STATS is defined and are empty functions
 * otherwise.
 */
#include "ffgl/FFGLUtilities.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "ffgl/GLStats.h"
#include "ffgl/Log.h"
#include "ffgl/ProgramShare.h"

namespace ffglex {

GLStats& Stats() {
  // A function-local static, created on first use and shared by every caller. C++ runs its
  // initialisation once, even across threads.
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

FFGLShader::FFGLShader(FFGLShader&& other) noexcept
    : program(std::exchange(other.program, 0)),
      share(std::move(other.share)),
      compiledHere(other.compiledHere),
      name(std::exchange(other.name, nullptr)),
      cache(std::move(other.cache)) {
  // The exchanges and the move leave the source holding nothing, so its destructor assertion
  // holds.
  other.share.reset();
  other.cache.clear();
}

FFGLShader& FFGLShader::operator=(FFGLShader&& other) noexcept {
  if (this != &other) {
    // The current share is given up before the other's is taken, so assigning over a live shader
    // does not keep its old program.
    Release();
    program = std::exchange(other.program, 0);
    share = std::move(other.share);
    other.share.reset();
    compiledHere = other.compiledHere;
    name = std::exchange(other.name, nullptr);
    cache = std::move(other.cache);
    other.cache.clear();
  }
  return *this;
}

// Checked only in builds with assert enabled. Each shader must be Released or Abandoned before it
// is destroyed.
FFGLShader::~FFGLShader() { assert(program == 0 && !share && "FFGLShader destroyed without Release"); }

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
  name = programName ? programName : "program";
  bool compile = false;
  // Acquire reports through compile whether this owner is the first for these texts in the
  // context. Only then is the compile started.
  share = ProgramShare::Acquire(name, vertexText, fragmentText, &compile);
  compiledHere = compile;
  if (compile) ProgramShare::StartCompile(*share, vertexText, fragmentText);
}

bool FFGLShader::Finish() {
  if (!share) return false;
  program = ProgramShare::FinishCompile(*share);
  if (program) return true;
  // On failure only the share is dropped. program is already 0 from FinishCompile, so IsReady is
  // false.
  ProgramShare::Release(share);
  return false;
}

void AllowParallelShaderCompile() {
  // The entry points, not GLEW's extension flags: an EGL context may leave those unset.
  if (glMaxShaderCompilerThreadsKHR)
    glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
  else if (glMaxShaderCompilerThreadsARB)
    glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
}

void FFGLShader::Release() {
  // Release and Abandon differ only in how the share is given up. Both clear the program, name and
  // cache, so FindUniform returns -1 until the next successful Finish.
  ProgramShare::Release(share);
  program = 0;
  name = nullptr;
  cache.clear();
}

void FFGLShader::Abandon() {
  // For teardown with no GL context current, as described at CFFGLPlugin::AbandonGL.
  ProgramShare::Abandon(share);
  program = 0;
  name = nullptr;
  cache.clear();
}

GLint LookUpUniform(GLuint program, const char* name) {
  ++Stats().uniformLookups;
  return glGetUniformLocation(program, name);
}

GLint FFGLShader::FindUniform(const char* name) {
  // No program or a null name gives -1 without touching the cache.
  if (!program || !name) return -1;
  for (const CachedLocation& c : cache)
    if (std::strcmp(c.name.c_str(), name) == 0) return c.location;
  // A miss queries GL once and is cached even when it is -1, so an absent uniform is not looked up
  // again.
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

// >>single GL objects -----------------------------------------------------------------------

GLObject::GLObject(GLObject&& other) noexcept : kind(other.kind), name(std::exchange(other.name, 0)) {}

// The kind is copied with the name, so the name is later deleted with the call that matches how it
// was made.
GLObject& GLObject::operator=(GLObject&& other) noexcept {
  if (this != &other) {
    Release();
    kind = other.kind;
    name = std::exchange(other.name, 0);
  }
  return *this;
}

// Checked only in builds with assert enabled. Each object must be Released or Abandoned before it
// is destroyed.
GLObject::~GLObject() { assert(name == 0 && "GL object destroyed without Release"); }

bool GLObject::Create() {
  // A held name is deleted first, so Create on a live object replaces it. Only a non-zero name is
  // counted as created.
  Release();
  switch (kind) {
    case GLObjectKind::kFramebuffer: glGenFramebuffers(1, &name); break;
    case GLObjectKind::kRenderbuffer: glGenRenderbuffers(1, &name); break;
    case GLObjectKind::kSampler: glGenSamplers(1, &name); break;
    case GLObjectKind::kQuery: glGenQueries(1, &name); break;
    case GLObjectKind::kVertexArray: glGenVertexArrays(1, &name); break;
  }
  if (name) ++Stats().objectsCreated;
  return name != 0;
}

void GLObject::Release() {
  // A zero name returns before the switch, so a second Release deletes nothing.
  if (!name) return;
  switch (kind) {
    case GLObjectKind::kFramebuffer: glDeleteFramebuffers(1, &name); break;
    case GLObjectKind::kRenderbuffer: glDeleteRenderbuffers(1, &name); break;
    case GLObjectKind::kSampler: glDeleteSamplers(1, &name); break;
    case GLObjectKind::kQuery: glDeleteQueries(1, &name); break;
    case GLObjectKind::kVertexArray: glDeleteVertexArrays(1, &name); break;
  }
  ++Stats().objectsReleased;
  name = 0;
}

// Zeroes the name without a GL call, for teardown when the context is not current.
void GLObject::Abandon() { name = 0; }

bool Sampler::CreateNearest() {
  // Nearest filtering reads single texels. Clamping on both axes keeps border samples from
  // wrapping to the opposite edge.
  if (!Create()) return false;
  glSamplerParameteri(Get(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(Get(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(Get(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(Get(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

bool Sampler::CreateLinear() {
  // Linear filtering blends neighbouring texels, with the same clamping on both axes.
  if (!Create()) return false;
  glSamplerParameteri(Get(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(Get(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(Get(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(Get(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

ScopedHostSamplers::ScopedHostSamplers() {
  // GL_SAMPLER_BINDING is read for the active unit only, so the loop switches units and restores
  // the host's active unit afterwards.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (GLuint unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint bound = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    saved[unit] = GLuint(bound);
    // Unbinding lets each texture's own filter and wrap parameters apply while the guard lives.
    // Only units that had a sampler are touched.
    if (bound) glBindSampler(unit, 0);
  }
  glActiveTexture(GLenum(active));
}

ScopedHostSamplers::~ScopedHostSamplers() {
  // Only units that had a sampler are rebound. The destructor leaves GL_TEXTURE0 active.
  for (GLuint unit = 0; unit < kUnits; ++unit)
    if (saved[unit]) glBindSampler(unit, saved[unit]);
  glActiveTexture(GL_TEXTURE0);
}

bool Renderbuffer::Create(int width, int height, GLenum format) {
  // Storage is allocated through this object's binding, and the previous renderbuffer binding is
  // restored so the caller's state is unchanged.
  if (!GLObject::Create()) return false;
  GLint previous = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
  glBindRenderbuffer(GL_RENDERBUFFER, Get());
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
  return true;
}

// >>checks of the debug-stats build ---------------------------------------------------------

#ifdef QFX_DEBUG_STATS

namespace {
// Atomic, so the pattern can be set from a thread other than the one that clears.
std::atomic<int> poisonPattern{0};
}  // namespace

void SetPoisonPattern(int pattern) { poisonPattern = pattern; }

// Fills the bound draw framebuffer with a recognisable pattern, so reads of texels that no pass
// wrote stand out. glClearBuffer obeys the write masks and the scissor test, so both are saved,
// opened fully and restored afterwards.
void PoisonDrawFramebuffer(GLenum colourFormat, bool depthStencil) {
  GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLboolean depthMask = GL_TRUE;
  GLint stencilMask = 0xFF;
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Only GL_RGBA16F and GL_RGBA32F count as float formats and get the float row. Every other
  // format gets the normalised byte row.
  const bool floatColour = colourFormat == GL_RGBA16F || colourFormat == GL_RGBA32F;
  // The second pattern differs per channel too, so that even a ratio of two channels changes.
  const int bits = poisonPattern == 0 ? 0xA5 : 0x5A;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const GLfloat floats[2][4] = {{nan, nan, nan, nan}, {-7.0f, 3.0f, 1000.0f, 0.25f}};
  const GLfloat bytes[2][4] = {{0xA5 / 255.0f, 0xA5 / 255.0f, 0xA5 / 255.0f, 0xA5 / 255.0f},
                               {0x5A / 255.0f, 0x33 / 255.0f, 0xC3 / 255.0f, 0x77 / 255.0f}};
  // Pattern 0 selects the first row of each table and any other value selects the second.
  const int p = poisonPattern == 0 ? 0 : 1;
  const float byte = float(bits) / 255.0f;
  glClearBufferfv(GL_COLOR, 0, floatColour ? floats[p] : bytes[p]);
  if (depthStencil) {
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    // Depth gets bits / 255, which lies in the 0..1 depth range. Stencil gets the bits themselves.
    glClearBufferfi(GL_DEPTH_STENCIL, 0, byte, bits);
  }
  glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
  glDepthMask(depthMask);
  glStencilMask(GLuint(stencilMask));
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

void CheckDrawFeedback(const char* pass) {
  GLint program = 0, drawFbo = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
  // Every draw is reported to ProgramShare, including those the early return below skips.
  ProgramShare::NoteDrawn(GLuint(program));
  if (program == 0 || drawFbo == 0) return;  // the default framebuffer has no textures

  // The textures attached to the draw framebuffer: the eight colour attachments every GL 4.1
  // driver has, depth and stencil.
  constexpr GLenum kAttachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                     GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5,
                                     GL_COLOR_ATTACHMENT6, GL_COLOR_ATTACHMENT7, GL_DEPTH_ATTACHMENT,
                                     GL_STENCIL_ATTACHMENT};
  constexpr int kMaxAttached = int(sizeof kAttachments / sizeof kAttachments[0]);
  GLuint attached[kMaxAttached] = {};
  int attachedCount = 0;
  for (GLenum attachment : kAttachments) {
    GLint type = GL_NONE, name = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // Only texture attachments can be sampled, so renderbuffers and empty attachment points are
    // skipped.
    if (type != GL_TEXTURE) continue;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    if (name != 0) attached[attachedCount++] = GLuint(name);
  }
  // With no texture attached, no sampler can read from the target, so the uniform walk is skipped.
  if (attachedCount == 0) return;

  // Every sampler the program uses, through the unit it names.
  GLint uniforms = 0, active = 0;
  glGetProgramiv(GLuint(program), GL_ACTIVE_UNIFORMS, &uniforms);
  // The active unit is saved because the loop switches units to read bindings. It is restored at
  // the end.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (GLint u = 0; u < uniforms; ++u) {
    char uniformName[128];
    GLint size = 0;
    GLenum type = GL_NONE;
    glGetActiveUniform(GLuint(program), GLuint(u), sizeof uniformName, nullptr, &size, &type, uniformName);
    // Only 2D samplers are checked. The sampler uniform's integer value is the unit it reads, and
    // the texture bound on that unit is compared with every attachment.
    if (type != GL_SAMPLER_2D) continue;
    const GLint location = glGetUniformLocation(GLuint(program), uniformName);
    if (location < 0) continue;
    GLint unit = 0, texture = 0;
    glGetUniformiv(GLuint(program), location, &unit);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    for (int a = 0; a < attachedCount; ++a) {
      if (texture == 0 || GLuint(texture) != attached[a]) continue;
      char message[320];
      std::snprintf(message, sizeof message,
                    "feedback loop in %s: sampler %s (unit %d) reads texture %d, which is attached to the draw "
                    "framebuffer %d",
                    pass ? pass : "a pass", uniformName, int(unit), int(texture), int(drawFbo));
      // Each match is counted, logged to the host and, when the driver exposes the entry point,
      // inserted into the GL debug stream as high-severity undefined behaviour.
      ++Stats().feedbackLoops;
      ffgl::Log(message);
      if (glDebugMessageInsert)
        glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, 1, GL_DEBUG_SEVERITY_HIGH,
                             -1, message);
    }
  }
  glActiveTexture(GLenum(active));
}

#else

// Without QFX_DEBUG_STATS these do nothing, so callers need no conditional code.
void PoisonDrawFramebuffer(GLenum, bool) {}
void SetPoisonPattern(int) {}
void CheckDrawFeedback(const char*) {}

#endif

// >>render target ---------------------------------------------------------------------------

RenderTarget::RenderTarget(RenderTarget&& other) noexcept
    : fbo(std::exchange(other.fbo, 0)),
      texture(std::exchange(other.texture, 0)),
      width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0)),
      format(std::exchange(other.format, 0)) {}

// The held names are released first, then the source's names and sizes are taken and the source is
// zeroed.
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

// Checked only in builds with assert enabled. Each target must be Released or Abandoned before it
// is destroyed.
RenderTarget::~RenderTarget() { assert(fbo == 0 && texture == 0 && "RenderTarget destroyed without Release"); }

bool RenderTarget::Create(int w, int h, GLenum internalFormat) {
  // A live target is never replaced. Create on a target that holds names fails, so call Release
  // first.
  if (fbo || texture) return false;
  if (w <= 0 || h <= 0) return false;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // Sizes must be positive and within GL_MAX_TEXTURE_SIZE, e.g. 8192 on a driver that reports 4096
  // fails before any GL object is made.
  if (w > maxSize || h > maxSize) return false;

  // These bindings are saved so Create leaves the host's framebuffer and texture bindings as it
  // found them, on success and on failure.
  GLint prevDraw = 0, prevRead = 0, prevTex = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prevTex);

  // Drains errors left by earlier calls, so the glGetError after the texture setup sees only
  // errors raised by that setup.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(1, &texture);
  glGenFramebuffers(1, &fbo);
  bool ok = texture != 0 && fbo != 0;
  if (ok) {
    Stats().objectsCreated += 2;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Chooses the pixel type for the null upload: GL_RGBA8 and GL_SRGB8_ALPHA8 take unsigned bytes
    // and everything else takes floats, e.g. GL_RGBA16F gives GL_FLOAT.
    const GLenum type = internalFormat == GL_RGBA8 || internalFormat == GL_SRGB8_ALPHA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    // Null data allocates storage without content. In the debug-stats build PoisonDrawFramebuffer
    // then fills it.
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
    // An incomplete framebuffer fails Create. Poisoning runs only on a complete framebuffer, while
    // it is still bound for drawing.
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) PoisonDrawFramebuffer(internalFormat, false);
  }
  // The saved bindings are restored on both paths, before any Release of a failed target.
  glBindTexture(GL_TEXTURE_2D, GLuint(prevTex));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prevDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
  if (!ok) {
    Release();
    return false;
  }
  // Size and format are recorded only on success. After a failure Release leaves them 0.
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
  // Abandon zeroes every field after the deletes, so a second Release does nothing.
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
  // GL_FRAMEBUFFER binds both draw and read, so both previous bindings were saved and are restored
  // separately, since they may differ.
  glBindFramebuffer(GL_FRAMEBUFFER, target);
}

ScopedFBOBinding::~ScopedFBOBinding() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prevDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
}

ScopedDrawTarget::ScopedDrawTarget(GLuint fbo, int x, int y, int width, int height, const GLint* exitViewport)
    : binding(fbo) {
  // The viewport to restore is either taken from four given values or read from GL now.
  if (exitViewport)
    std::copy(exitViewport, exitViewport + 4, exit);
  else
    glGetIntegerv(GL_VIEWPORT, exit);
  glViewport(x, y, width, height);
}

// Draws to the whole target, from (0, 0) to its width and height.
ScopedDrawTarget::ScopedDrawTarget(const RenderTarget& target, const GLint* exitViewport)
    : ScopedDrawTarget(target.GetFBOID(), 0, 0, target.GetWidth(), target.GetHeight(), exitViewport) {}

// The viewport is restored in this body, before the member binding's destructor puts the previous
// framebuffers back.
ScopedDrawTarget::~ScopedDrawTarget() { glViewport(exit[0], exit[1], exit[2], exit[3]); }

void BindTexture2D(GLuint unit, GLuint tex) {
  // Unit 0 is active afterwards, whichever unit was active before the call.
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
  // Releasing first means a second Create does not leak the earlier vertex array and buffer.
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
  // Position reads three floats from byte offset 8 and uv reads two from offset 0, both with a
  // stride of five floats.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(2 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  return true;
}

void FFGLScreenQuad::Draw() const {
  // An empty quad draws nothing. The feedback check sees the program and framebuffer the draw will
  // use.
  if (!vao) return;
  CheckDrawFeedback("a full-screen pass");
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

void FFGLScreenQuad::Release() {
  // Each non-zero name is deleted and counted, then Abandon zeroes both names so Release can be
  // repeated.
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

// Zeroes both names without a GL call, for teardown when the context is not current.
void FFGLScreenQuad::Abandon() { vao = vbo = 0; }

}  // namespace ffglex
