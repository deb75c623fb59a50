/*
 * Sets up the headless GL context the tests run on, plus helpers that draw and read back with it.
 * EnsureGL makes one surfaceless EGL debug context on first use and keeps it current; extra
 * contexts get the same debug output. OnDebugMessage records errors and deprecated, undefined and
 * portability messages into DebugMessageSink. Each goes into the innermost ExpectDebugMessages
 * scope, or else into a pending list that the DebugMessageCheck listener turns into a failure of
 * the running test. The other helpers compile programs, make float textures, draw a fullscreen
 * quad and read float pixels back.
 */
#include "tests/support/TestGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "ffgl/GLLoader.h"

namespace qfxtest {

// Where the debug callback puts what it records: the innermost open ExpectDebugMessages, else the
// messages still to be reported. Contexts may be current on other threads: guarded.
struct DebugMessageSink {
  // Function-local statics are made on first use, so the sink works from whichever test or context
  // reaches it first.
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Pending() {
    static std::vector<std::string> p;
    return p;
  }
  static ExpectDebugMessages*& Scope() {
    static ExpectDebugMessages* s = nullptr;
    return s;
  }
  static void Add(std::string message) {
    std::lock_guard<std::mutex> lock(Mutex());
    // Scopes form a stack linked through `outer`. A message goes only to the innermost open scope,
    // and the listener then does not report it.
    if (Scope())
      Scope()->kept.push_back(std::move(message));
    else
      Pending().push_back(std::move(message));
  }
  static std::vector<std::string> TakePending() {
    std::lock_guard<std::mutex> lock(Mutex());
    // Empties the list and returns what it held in one locked step, so no message is counted
    // twice.
    return std::exchange(Pending(), {});
  }
};

namespace {

const char* DebugTypeName(GLenum type) {
  switch (type) {
    case GL_DEBUG_TYPE_ERROR:
      return "error";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
      return "deprecated behaviour";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
      return "undefined behaviour";
    case GL_DEBUG_TYPE_PORTABILITY:
      return "portability";
    default:
      // Returning null makes OnDebugMessage drop the message.
      return nullptr;  // performance, markers, groups, other: not recorded
  }
}

const char* DebugSourceName(GLenum source) {
  switch (source) {
    case GL_DEBUG_SOURCE_API:
      return "the API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM:
      return "the window system";
    case GL_DEBUG_SOURCE_SHADER_COMPILER:
      return "the shader compiler";
    case GL_DEBUG_SOURCE_THIRD_PARTY:
      return "a third party";
    case GL_DEBUG_SOURCE_APPLICATION:
      return "the application";
    default:
      return "another source";
  }
}

void GLAPIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint id, GLenum /*severity*/, GLsizei length,
                               const GLchar* message, const void* /*user*/) {
  const char* typeName = DebugTypeName(type);
  if (!typeName) return;
  // A negative length means the message is NUL-terminated. Trailing newlines and blanks are
  // trimmed next, so the joined report has one line per message.
  std::string text = message ? std::string(message, length >= 0 ? size_t(length) : std::strlen(message)) : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  DebugMessageSink::Add(std::string(typeName) + " from " + DebugSourceName(source) + " (id " + std::to_string(id) +
                        "): " + text);
}

std::string Join(const std::vector<std::string>& messages) {
  std::string s;
  for (const std::string& m : messages) s += "\n  " + m;
  return s;
}

// Fails each test at its end with the debug messages that arrived while it ran (gtest lets a
// listener raise failures in OnTestEnd; they count against the test that is ending). Messages
// that arrived between two tests are kept at the next test's start and reported at its end.
class DebugMessageCheck : public ::testing::EmptyTestEventListener {
  // Messages left pending since the last test ended are set aside here, so they are reported apart
  // from this test's own.
  void OnTestStart(const ::testing::TestInfo&) override { before = DebugMessageSink::TakePending(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::vector<std::string> during = DebugMessageSink::TakePending();
    if (!before.empty()) ADD_FAILURE() << "GL debug output between the tests, before this one:" << Join(before);
    // Failures raised from OnTestEnd count against the test that is ending.
    if (!during.empty()) ADD_FAILURE() << "GL debug output during this test:" << Join(during);
    before.clear();
  }
  std::vector<std::string> before;
};

// Appended when the first context is made: after gtest's result printer, so that the printer,
// which hears of a test's end after this listener, reports the failures raised here.
void RegisterDebugMessageCheck() {
  static bool registered = false;
  if (registered) return;
  // Only the first call appends the listener; gtest takes ownership of it.
  registered = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new DebugMessageCheck);
}

// On the current context: synchronous debug output to the callback, with every message of the
// recorded types enabled (low-severity ones are off by default).
bool EnableDebugOutput(std::string* err) {
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  // Debug output needs a context made with the debug flag, which MakeContext requests.
  if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) {
    *err = "the context is not a debug context";
    return false;
  }
  if (!glDebugMessageCallback || !glDebugMessageControl) {
    *err = "glDebugMessageCallback is missing";
    return false;
  }
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output runs the callback inside the GL call that caused it, on the same thread, so
  // a message lands in the scope that is open around that call.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(OnDebugMessage, nullptr);
  for (GLenum type : {GL_DEBUG_TYPE_ERROR, GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR,
                      GL_DEBUG_TYPE_PORTABILITY})
    glDebugMessageControl(GL_DONT_CARE, type, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  RegisterDebugMessageCheck();
  return true;
}

struct MainContext {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  bool tried = false;
  bool ok = false;
  std::string error;
};
MainContext g_main;

GLuint g_quadVao = 0;
GLuint g_quadVbo = 0;

bool MakeContext(EGLDisplay* displayOut, EGLContext* contextOut, std::string* err) {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    *err = "eglGetPlatformDisplayEXT missing";
    return false;
  }
  // A surfaceless Mesa display needs no window system, so the tests run headless.
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
    *err = "no surfaceless EGL display";
    return false;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *err = "eglBindAPI(EGL_OPENGL_API) failed";
    return false;
  }
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // When no config is found, count is 0 and the context is made with EGL_NO_CONFIG_KHR instead.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count)) count = 0;
  // A debug context: the tests record its debug output (EnableDebugOutput).
  const EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE, EGL_NONE};
  // A 4.1 core context matches the #version 410 core shaders. The current context is left
  // unchanged here.
  EGLContext context = eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctxAttribs);
  if (context == EGL_NO_CONTEXT) {
    *err = "eglCreateContext (4.1 core, debug) failed";
    return false;
  }
  *displayOut = display;
  *contextOut = context;
  return true;
}

}  // namespace

bool EnsureGL(std::string* err) {
  // The main context is tried only once. A failure is remembered, and each later call returns
  // false with the same message.
  if (!g_main.tried) {
    g_main.tried = true;
    if (MakeContext(&g_main.display, &g_main.context, &g_main.error) &&
        eglMakeCurrent(g_main.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_main.context)) {
      g_main.ok = ffglex::LoadGLEntryPoints();
      if (!g_main.ok) g_main.error = "GL entry points could not be loaded";
      if (g_main.ok) g_main.ok = EnableDebugOutput(&g_main.error);
    } else if (g_main.error.empty()) {
      g_main.error = "eglMakeCurrent failed";
    }
  } else if (g_main.ok && eglGetCurrentContext() != g_main.context) {
    MakeMainCurrent();
  }
  if (!g_main.ok && err) *err = g_main.error;
  return g_main.ok;
}

bool CreateExtraContext(ExtraContext& out, std::string* err) {
  std::string e;
  EGLDisplay d;
  EGLContext c;
  if (!MakeContext(&d, &c, &e)) {
    if (err) *err = e;
    return false;
  }
  // The same debug output as the main context, set up on the new one; then back to the caller's.
  const EGLDisplay prevDisplay = eglGetCurrentDisplay();
  const EGLContext prevContext = eglGetCurrentContext();
  // Entry points are loaded again with the new context current.
  bool ok = eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c) && ffglex::LoadGLEntryPoints();
  if (!ok) e = "the extra context could not be made current";
  if (ok) ok = EnableDebugOutput(&e);
  if (prevContext != EGL_NO_CONTEXT)
    eglMakeCurrent(prevDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, prevContext);
  else
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (!ok) {
    eglDestroyContext(d, c);
    if (err) *err = e;
    return false;
  }
  out.display = d;
  out.context = c;
  return true;
}

void MakeCurrent(const ExtraContext& ctx) {
  eglMakeCurrent(static_cast<EGLDisplay>(ctx.display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                 static_cast<EGLContext>(ctx.context));
}

void MakeMainCurrent() { eglMakeCurrent(g_main.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_main.context); }

void DestroyExtraContext(ExtraContext& ctx) {
  if (ctx.context) {
    // Switches to the main context first, so the destroyed context does not stay current.
    if (eglGetCurrentContext() == ctx.context) MakeMainCurrent();
    eglDestroyContext(static_cast<EGLDisplay>(ctx.display), static_cast<EGLContext>(ctx.context));
  }
  // Reset, so destroying the same context again does nothing.
  ctx = ExtraContext{};
}

ExpectDebugMessages::ExpectDebugMessages(Required requiredArg) : required(requiredArg) {
  std::lock_guard<std::mutex> lock(DebugMessageSink::Mutex());
  outer = DebugMessageSink::Scope();
  // Pushes this scope; the destructor pops it, so scopes must end in the reverse order of their
  // start.
  DebugMessageSink::Scope() = this;
}

ExpectDebugMessages::~ExpectDebugMessages() {
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(DebugMessageSink::Mutex());
    DebugMessageSink::Scope() = outer;
    n = kept.size();
  }
  // kAtLeastOne fails the test when the scope caught nothing. The messages a scope catches are
  // never reported as failures.
  if (required == Required::kAtLeastOne && n == 0)
    ADD_FAILURE() << "GL debug output was expected here, and none arrived";
}

std::vector<std::string> ExpectDebugMessages::Messages() const {
  std::lock_guard<std::mutex> lock(DebugMessageSink::Mutex());
  return kept;
}

// Scales the quad's 0..1 coordinates by maxUV, so i_uv spans 0..maxUV; maxUV = (0.5, 1) gives 0 to
// 0.5 across and 0 to 1 up.
const char* const kEffectVS = R"GLSL(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
uniform vec2 maxUV;
out vec2 i_uv;
void main() { gl_Position = vPosition; i_uv = vUV * maxUV; }
)GLSL";

const char* const kFullscreenVS = R"GLSL(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() { gl_Position = vPosition; uv = vUV; }
)GLSL";

// Each name becomes a float uniform, so names must be valid GLSL identifiers. The result ends with
// declarations, ready for a fragment body to follow.
std::string SdkPrefix(const std::vector<std::string>& paramNames) {
  std::string s =
      "#version 410 core\n"
      "out vec4 fragColor;\n"
      "uniform vec2 resolution;\n"
      "uniform float time;\n"
      "uniform float deltaTime;\n"
      "uniform int frame;\n"
      "uniform float bpm;\n"
      "uniform float phase;\n"
      "in vec2 i_uv;\n"
      "uniform sampler2D inputTexture;\n";
  for (const auto& n : paramNames) s += "uniform float " + n + ";\n";
  return s;
}

static GLuint CompileStage(GLenum type, const std::string& src, std::string* log) {
  GLuint sh = glCreateShader(type);
  const char* p = src.c_str();
  glShaderSource(sh, 1, &p, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  // On failure the log gains the driver's message prefixed with its stage, the shader is deleted
  // and 0 is returned.
  if (!ok) {
    char buf[8192] = {0};
    glGetShaderInfoLog(sh, sizeof buf - 1, nullptr, buf);
    if (log) *log += std::string(type == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + buf;
    glDeleteShader(sh);
    return 0;
  }
  return sh;
}

GLuint CompileProgram(const std::string& vs, const std::string& fs, std::string* log) {
  GLuint v = CompileStage(GL_VERTEX_SHADER, vs, log);
  // Both stages are compiled even when the vertex stage fails, so the log holds every error.
  GLuint f = CompileStage(GL_FRAGMENT_SHADER, fs, log);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint prog = glCreateProgram();
  glAttachShader(prog, v);
  glAttachShader(prog, f);
  glLinkProgram(prog);
  // Attached shaders live on until the program is deleted, so they can be flagged for deletion
  // right after linking.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[8192] = {0};
    glGetProgramInfoLog(prog, sizeof buf - 1, nullptr, buf);
    if (log) *log += std::string("link: ") + buf;
    glDeleteProgram(prog);
    return 0;
  }
  return prog;
}

GLuint MakeFloatTexture(int w, int h, const std::vector<float>& rgba) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // An empty vector allocates storage with undefined contents.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.empty() ? nullptr : rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

void DeleteTexture(GLuint tex) {
  if (tex) glDeleteTextures(1, &tex);
}

void DrawQuad() {
  // The quad's vertex array is made on the first call and reused after.
  if (!g_quadVao) {
    // u, v, x, y, z per vertex; the same layout as the plug-in's quad.
    const float verts[] = {0, 1, -1, 1, 0, 1, 1, 1, 1, 0, 0, 0, -1, -1, 0,
                           0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, 0, 1, -1, 0};
    glGenVertexArrays(1, &g_quadVao);
    glGenBuffers(1, &g_quadVbo);
    glBindVertexArray(g_quadVao);
    glBindBuffer(GL_ARRAY_BUFFER, g_quadVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Position is three floats at an offset of two floats within each five-float vertex; uv is the
    // first two floats.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
  }
  glBindVertexArray(g_quadVao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

std::vector<float> ReadFramebufferFloat(int w, int h) {
  std::vector<float> out(size_t(w) * h * 4);
  // Rows are packed without padding. The pixels come from the bound read framebuffer, bottom row
  // first.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  return out;
}

std::vector<float> RenderToFloat(GLuint program, int w, int h) {
  GLint prevFbo = 0;
  // Saved and restored around the draw, so the caller's framebuffer and viewport are kept.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prevFbo);
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  GLuint tex = MakeFloatTexture(w, h, {});
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  DrawQuad();
  glUseProgram(0);
  std::vector<float> out = ReadFramebufferFloat(w, h);
  // Rebinds the caller's framebuffer before the temporary objects are deleted.
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prevFbo));
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  return out;
}

std::vector<float> ReadTextureFloat(GLuint tex, int w, int h) {
  std::vector<float> out(size_t(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // glGetTexImage writes the whole of level 0, so w and h must be the texture's size for the
  // buffer to fit.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

}  // namespace qfxtest
