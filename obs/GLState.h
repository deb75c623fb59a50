// The module's own GL entry points and the GL state it hands over to the plug-in and back.
//
// OBS's OpenGL renderer (libobs-opengl) keeps its own record of what is bound: framebuffers,
// program, textures per unit, vertex array, viewport, blend and sRGB state. It binds only what
// differs from that record, so anything left changed behind its back makes its next draws go
// wrong. Around every call into the plug-in the module therefore
//   1. saves the state OBS has (HostState::Save),
//   2. sets the default state an FFGL host gives a plug-in, with the plug-in's framebuffer bound
//      and its viewport set (SetPluginDefaults),
//   3. after the call puts back exactly what was saved (HostState::Restore).
// Entry points come through eglGetProcAddress: they are context-independent under glvnd, for
// OBS's EGL and GLX platforms alike.
#pragma once

#include <GL/glcorearb.h>

#include <string>

namespace qfx_obs {

#define QFX_OBS_GL_FUNCTIONS(X)                                                        \
  X(PFNGLGETERRORPROC, GetError, glGetError)                                           \
  X(PFNGLGETINTEGERVPROC, GetIntegerv, glGetIntegerv)                                  \
  X(PFNGLGETFLOATVPROC, GetFloatv, glGetFloatv)                                        \
  X(PFNGLGETBOOLEANVPROC, GetBooleanv, glGetBooleanv)                                  \
  X(PFNGLISENABLEDPROC, IsEnabled, glIsEnabled)                                        \
  X(PFNGLENABLEPROC, Enable, glEnable)                                                 \
  X(PFNGLDISABLEPROC, Disable, glDisable)                                              \
  X(PFNGLVIEWPORTPROC, Viewport, glViewport)                                           \
  X(PFNGLSCISSORPROC, Scissor, glScissor)                                              \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture, glActiveTexture)                            \
  X(PFNGLBINDTEXTUREPROC, BindTexture, glBindTexture)                                  \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri, glTexParameteri)                            \
  X(PFNGLBINDSAMPLERPROC, BindSampler, glBindSampler)                                  \
  X(PFNGLUSEPROGRAMPROC, UseProgram, glUseProgram)                                     \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, glBindVertexArray)                      \
  X(PFNGLBINDBUFFERPROC, BindBuffer, glBindBuffer)                                     \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, glBindFramebuffer)                      \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers, glGenFramebuffers)                      \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers, glDeleteFramebuffers)             \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D, glFramebufferTexture2D)       \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus, glCheckFramebufferStatus) \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate, glBlendFuncSeparate)                \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate, glBlendEquationSeparate)    \
  X(PFNGLBLENDCOLORPROC, BlendColor, glBlendColor)                                     \
  X(PFNGLDEPTHFUNCPROC, DepthFunc, glDepthFunc)                                        \
  X(PFNGLDEPTHMASKPROC, DepthMask, glDepthMask)                                        \
  X(PFNGLCOLORMASKPROC, ColorMask, glColorMask)                                        \
  X(PFNGLCULLFACEPROC, CullFace, glCullFace)                                           \
  X(PFNGLFRONTFACEPROC, FrontFace, glFrontFace)                                        \
  X(PFNGLPOLYGONMODEPROC, PolygonMode, glPolygonMode)                                  \
  X(PFNGLPIXELSTOREIPROC, PixelStorei, glPixelStorei)                                  \
  X(PFNGLSTENCILFUNCPROC, StencilFunc, glStencilFunc)                                  \
  X(PFNGLSTENCILOPPROC, StencilOp, glStencilOp)                                        \
  X(PFNGLSTENCILMASKPROC, StencilMask, glStencilMask)

struct GLFunctions {
#define QFX_OBS_GL_MEMBER(type, member, symbol) type member = nullptr;
  QFX_OBS_GL_FUNCTIONS(QFX_OBS_GL_MEMBER)
#undef QFX_OBS_GL_MEMBER
};

// Loads the table once per process; false names the first missing entry point.
bool LoadGL(std::string* err);
const GLFunctions& GL();

// The texture units OBS's renderer uses (GS_MAX_TEXTURES).
constexpr int kHostUnits = 8;

// Everything of the GL state that OBS's renderer sets or relies on and a plug-in may change.
class HostState {
 public:
  void Save();
  void Restore() const;

 private:
  GLint drawFbo_ = 0, readFbo_ = 0, program_ = 0, vao_ = 0, arrayBuffer_ = 0, activeUnit_ = 0;
  GLint tex2D_[kHostUnits] = {}, tex3D_[kHostUnits] = {}, texCube_[kHostUnits] = {}, sampler_[kHostUnits] = {};
  GLint viewport_[4] = {}, scissorBox_[4] = {};
  GLboolean scissor_ = 0, blend_ = 0, srgb_ = 0, depthTest_ = 0, depthMask_ = 1, stencilTest_ = 0, cull_ = 0;
  GLboolean colorMask_[4] = {1, 1, 1, 1};
  GLint blendSrcRgb_ = 0, blendDstRgb_ = 0, blendSrcAlpha_ = 0, blendDstAlpha_ = 0;
  GLint blendEqRgb_ = 0, blendEqAlpha_ = 0;
  GLfloat blendColor_[4] = {};
  GLint depthFunc_ = 0, cullMode_ = 0, frontFace_ = 0, polygonMode_[2] = {};
  GLint packAlign_ = 4, unpackAlign_ = 4, packBuffer_ = 0, unpackBuffer_ = 0;
  GLint packRowLength_ = 0, unpackRowLength_ = 0, uniformBuffer_ = 0;
  GLint stencilFunc_ = 0, stencilRef_ = 0, stencilValueMask_ = 0, stencilWriteMask_ = 0;
  GLint stencilFail_ = 0, stencilPassDepthFail_ = 0, stencilPassDepthPass_ = 0;
};

// The state an FFGL plug-in is called in: nothing bound, blending, depth, stencil, culling,
// scissor and sRGB writes off, colour mask on, alignment 4, unit 0 active, `fbo` bound for
// drawing and reading and the viewport 0, 0, width, height.
void SetPluginDefaults(GLuint fbo, int width, int height);

// Takes every pending GL error; returns the first (GL_NO_ERROR for none), so the renderer's own
// error checks never see one of the plug-in's.
GLenum TakeErrors();

}  // namespace qfx_obs
