// The host's own table of OpenGL entry points, loaded through eglGetProcAddress.
//
// The host never uses GLEW or links libGL: a plug-in that forgets to load its own entry points
// must fail in this host exactly as it would in a real one, instead of silently using ours.
// Types and enum values come from Khronos' glcorearb.h (no prototypes are declared).
#pragma once

#include <GL/glcorearb.h>

#include <string>

namespace fxhost {

// X-macro list: (type of the pointer, member name, GL symbol).
#define FXHOST_GL_FUNCTIONS(X)                                                     \
  X(PFNGLGETERRORPROC, GetError, glGetError)                                       \
  X(PFNGLGETSTRINGPROC, GetString, glGetString)                                    \
  X(PFNGLGETINTEGERVPROC, GetIntegerv, glGetIntegerv)                              \
  X(PFNGLGETBOOLEANVPROC, GetBooleanv, glGetBooleanv)                              \
  X(PFNGLGETFLOATVPROC, GetFloatv, glGetFloatv)                                    \
  X(PFNGLISENABLEDPROC, IsEnabled, glIsEnabled)                                    \
  X(PFNGLENABLEPROC, Enable, glEnable)                                             \
  X(PFNGLDISABLEPROC, Disable, glDisable)                                          \
  X(PFNGLFINISHPROC, Finish, glFinish)                                             \
  X(PFNGLVIEWPORTPROC, Viewport, glViewport)                                       \
  X(PFNGLCLEARCOLORPROC, ClearColor, glClearColor)                                 \
  X(PFNGLCLEARPROC, Clear, glClear)                                                \
  X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv, glClearBufferfv)                        \
  X(PFNGLPIXELSTOREIPROC, PixelStorei, glPixelStorei)                              \
  X(PFNGLREADPIXELSPROC, ReadPixels, glReadPixels)                                 \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture, glActiveTexture)                        \
  X(PFNGLGENTEXTURESPROC, GenTextures, glGenTextures)                              \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures, glDeleteTextures)                     \
  X(PFNGLBINDTEXTUREPROC, BindTexture, glBindTexture)                              \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D, glTexImage2D)                                 \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D, glTexSubImage2D)                        \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri, glTexParameteri)                        \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers, glGenFramebuffers)                  \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers, glDeleteFramebuffers)         \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, glBindFramebuffer)                  \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D, glFramebufferTexture2D)   \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus, glCheckFramebufferStatus) \
  X(PFNGLGENBUFFERSPROC, GenBuffers, glGenBuffers)                                 \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, glDeleteBuffers)                        \
  X(PFNGLBINDBUFFERPROC, BindBuffer, glBindBuffer)                                 \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, glGenVertexArrays)                  \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays, glDeleteVertexArrays)         \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, glBindVertexArray)                  \
  X(PFNGLGENSAMPLERSPROC, GenSamplers, glGenSamplers)                              \
  X(PFNGLDELETESAMPLERSPROC, DeleteSamplers, glDeleteSamplers)                     \
  X(PFNGLBINDSAMPLERPROC, BindSampler, glBindSampler)                              \
  X(PFNGLBLENDFUNCPROC, BlendFunc, glBlendFunc)                                    \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation, glBlendEquation)                        \
  X(PFNGLDEPTHFUNCPROC, DepthFunc, glDepthFunc)                                    \
  X(PFNGLDEPTHMASKPROC, DepthMask, glDepthMask)                                    \
  X(PFNGLCOLORMASKPROC, ColorMask, glColorMask)                                    \
  X(PFNGLFRONTFACEPROC, FrontFace, glFrontFace)                                    \
  X(PFNGLPOLYGONMODEPROC, PolygonMode, glPolygonMode)                              \
  X(PFNGLCREATESHADERPROC, CreateShader, glCreateShader)                           \
  X(PFNGLSHADERSOURCEPROC, ShaderSource, glShaderSource)                           \
  X(PFNGLCOMPILESHADERPROC, CompileShader, glCompileShader)                        \
  X(PFNGLDELETESHADERPROC, DeleteShader, glDeleteShader)                           \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram, glCreateProgram)                        \
  X(PFNGLATTACHSHADERPROC, AttachShader, glAttachShader)                           \
  X(PFNGLLINKPROGRAMPROC, LinkProgram, glLinkProgram)                              \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv, glGetProgramiv)                           \
  X(PFNGLUSEPROGRAMPROC, UseProgram, glUseProgram)                                 \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram, glDeleteProgram)                        \
  X(PFNGLGETSHADERIVPROC, GetShaderiv, glGetShaderiv)                              \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, glGetShaderInfoLog)               \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, glGetProgramInfoLog)            \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, glGetUniformLocation)         \
  X(PFNGLUNIFORM1IPROC, Uniform1i, glUniform1i)                                    \
  X(PFNGLDRAWARRAYSPROC, DrawArrays, glDrawArrays)                                 \
  X(PFNGLBUFFERDATAPROC, BufferData, glBufferData)                                 \
  X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange, glMapBufferRange)                     \
  X(PFNGLUNMAPBUFFERPROC, UnmapBuffer, glUnmapBuffer)                              \
  X(PFNGLFENCESYNCPROC, FenceSync, glFenceSync)                                    \
  X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync, glClientWaitSync)                     \
  X(PFNGLDELETESYNCPROC, DeleteSync, glDeleteSync)                                 \
  X(PFNGLGETQUERYIVPROC, GetQueryiv, glGetQueryiv)                                 \
  X(PFNGLGENQUERIESPROC, GenQueries, glGenQueries)                                 \
  X(PFNGLDELETEQUERIESPROC, DeleteQueries, glDeleteQueries)                        \
  X(PFNGLBEGINQUERYPROC, BeginQuery, glBeginQuery)                                 \
  X(PFNGLENDQUERYPROC, EndQuery, glEndQuery)                                       \
  X(PFNGLSTENCILFUNCPROC, StencilFunc, glStencilFunc)                              \
  X(PFNGLSTENCILOPPROC, StencilOp, glStencilOp)                                    \
  X(PFNGLSTENCILMASKPROC, StencilMask, glStencilMask)

// Holds one pointer per entry of FXHOST_GL_FUNCTIONS, named by the list's member column, and is
// called as GL().Member(...), e.g. GL().GetError(). This struct and LoadHostGL expand the same
// list, so adding a GL function takes one X(...) line and the two always stay in step. A
// default-constructed table has every pointer null, which is what GL() hands out until LoadHostGL
// succeeds; WglContext::Renderer checks GetString against null before calling it for that case.
struct HostGL {
// Turns each (type, member, symbol) triple into a member declaration initialised to null; the
// symbol column is ignored here and only stringized by the loader. For example, X(PFNGLCLEARPROC,
// Clear, glClear) becomes "PFNGLCLEARPROC Clear = nullptr;". Member order follows the list order.
#define FXHOST_GL_MEMBER(type, member, symbol) type member = nullptr;
  // The whole list expands in place here, one member per entry. The helper macro is undefined
  // straight after, so its name does not stay defined in files that include this header, and the
  // loader can reuse the same list with its own per-entry macro.
  FXHOST_GL_FUNCTIONS(FXHOST_GL_MEMBER)
#undef FXHOST_GL_MEMBER
};

// Loads the table once per process (entry points are context-independent under EGL).
// Returns false and names the first missing entry point in *err.
bool LoadHostGL(std::string* err);

// The table; valid after LoadHostGL succeeded (GLContext::Create calls it).
const HostGL& GL();

}  // namespace fxhost
