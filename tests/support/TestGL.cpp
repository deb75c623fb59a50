#include "tests/support/TestGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

#include "ffgl/GLLoader.h"

namespace qfxtest {
namespace {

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
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count)) count = 0;
  const EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctxAttribs);
  if (context == EGL_NO_CONTEXT) {
    *err = "eglCreateContext (4.1 core) failed";
    return false;
  }
  *displayOut = display;
  *contextOut = context;
  return true;
}

}  // namespace

bool EnsureGL(std::string* err) {
  if (!g_main.tried) {
    g_main.tried = true;
    if (MakeContext(&g_main.display, &g_main.context, &g_main.error) &&
        eglMakeCurrent(g_main.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_main.context)) {
      g_main.ok = ffglex::LoadGLEntryPoints();
      if (!g_main.ok) g_main.error = "GL entry points could not be loaded";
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
    if (eglGetCurrentContext() == ctx.context) MakeMainCurrent();
    eglDestroyContext(static_cast<EGLDisplay>(ctx.display), static_cast<EGLContext>(ctx.context));
  }
  ctx = ExtraContext{};
}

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
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  return out;
}

std::vector<float> RenderToFloat(GLuint program, int w, int h) {
  GLint prevFbo = 0;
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
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

}  // namespace qfxtest
