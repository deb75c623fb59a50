/*
 * Loads the GL entry points through EGL into one table shared by the process, and brackets a
 * plug-in's drawing: HostState::Save records the host's bindings and fixed-function state,
 * SetPluginDefaults puts the context into a known default state bound to the plug-in's
 * framebuffer, and HostState::Restore puts back what Save recorded. A caller runs Save, then
 * SetPluginDefaults and the plug-in, then TakeErrors, then Restore, all with the GL context
 * current. LoadGL must have succeeded before any of these, since they all call through GL().
 */
#include "obs/GLState.h"

#include <EGL/egl.h>

namespace qfx_obs {
namespace {

// A function-local static, so every caller of GL() shares one table; its pointers stay null until
// LoadGL fills them.
GLFunctions& Table() {
  static GLFunctions table;
  return table;
}

}  // namespace

// Only a full success sets `loaded`; after a failure the next call starts again from the first
// entry point. `err` names the first symbol EGL could not resolve.
bool LoadGL(std::string* err) {
  static bool loaded = false;
  if (loaded) return true;
  GLFunctions& gl = Table();
// Expands once per entry of QFX_OBS_GL_FUNCTIONS and returns from LoadGL at the first null
// pointer, so later members stay unset.
#define QFX_OBS_GL_LOAD(type, member, symbol)                     \
  gl.member = reinterpret_cast<type>(eglGetProcAddress(#symbol)); \
  if (gl.member == nullptr) {                                     \
    *err = "the GL entry point " #symbol " is missing";           \
    return false;                                                 \
  }
  QFX_OBS_GL_FUNCTIONS(QFX_OBS_GL_LOAD)
#undef QFX_OBS_GL_LOAD
  loaded = true;
  return true;
}

// Returns the table whether or not LoadGL succeeded; calling through an unloaded member calls a
// null pointer.
const GLFunctions& GL() { return Table(); }

void HostState::Save() {
  const GLFunctions& gl = GL();
  gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo_);
  gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo_);
  gl.GetIntegerv(GL_CURRENT_PROGRAM, &program_);
  gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
  gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
  // The active unit is read first because the loop below switches units to read each unit's
  // bindings, and it is put back right after.
  gl.GetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
  for (int unit = 0; unit < kHostUnits; ++unit) {
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &tex2D_[unit]);
    gl.GetIntegerv(GL_TEXTURE_BINDING_3D, &tex3D_[unit]);
    gl.GetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &texCube_[unit]);
    // Sampler bindings are per unit, so they are read with that unit active, like the texture
    // bindings.
    gl.GetIntegerv(GL_SAMPLER_BINDING, &sampler_[unit]);
  }
  gl.ActiveTexture(static_cast<GLenum>(activeUnit_));
  gl.GetIntegerv(GL_VIEWPORT, viewport_);
  gl.GetIntegerv(GL_SCISSOR_BOX, scissorBox_);
  scissor_ = gl.IsEnabled(GL_SCISSOR_TEST);
  blend_ = gl.IsEnabled(GL_BLEND);
  srgb_ = gl.IsEnabled(GL_FRAMEBUFFER_SRGB);
  depthTest_ = gl.IsEnabled(GL_DEPTH_TEST);
  stencilTest_ = gl.IsEnabled(GL_STENCIL_TEST);
  cull_ = gl.IsEnabled(GL_CULL_FACE);
  gl.GetBooleanv(GL_DEPTH_WRITEMASK, &depthMask_);
  gl.GetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
  gl.GetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb_);
  gl.GetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb_);
  gl.GetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
  gl.GetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
  gl.GetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRgb_);
  gl.GetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqAlpha_);
  gl.GetFloatv(GL_BLEND_COLOR, blendColor_);
  gl.GetIntegerv(GL_DEPTH_FUNC, &depthFunc_);
  gl.GetIntegerv(GL_CULL_FACE_MODE, &cullMode_);
  gl.GetIntegerv(GL_FRONT_FACE, &frontFace_);
  // GL_POLYGON_MODE writes two values into `polygonMode_`; Restore uses only the first, for both
  // faces.
  gl.GetIntegerv(GL_POLYGON_MODE, polygonMode_);
  gl.GetIntegerv(GL_PACK_ALIGNMENT, &packAlign_);
  gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign_);
  gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
  gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
  gl.GetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength_);
  gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength_);
  gl.GetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniformBuffer_);
  gl.GetIntegerv(GL_STENCIL_FUNC, &stencilFunc_);
  gl.GetIntegerv(GL_STENCIL_REF, &stencilRef_);
  gl.GetIntegerv(GL_STENCIL_VALUE_MASK, &stencilValueMask_);
  gl.GetIntegerv(GL_STENCIL_WRITEMASK, &stencilWriteMask_);
  gl.GetIntegerv(GL_STENCIL_FAIL, &stencilFail_);
  gl.GetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &stencilPassDepthFail_);
  gl.GetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &stencilPassDepthPass_);
}

namespace {
void SetEnabled(GLenum cap, bool on) {
  if (on)
    GL().Enable(cap);
  else
    GL().Disable(cap);
}
}  // namespace

// Puts back each value Save read, in the same order; the per-unit loop leaves the last unit
// active, which is why the saved active unit is restored after it.
void HostState::Restore() const {
  const GLFunctions& gl = GL();
  // Draw and read bindings are restored separately because Save may have found different
  // framebuffers on them; one GL_FRAMEBUFFER bind would set both to the same one.
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo_));
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo_));
  gl.UseProgram(static_cast<GLuint>(program_));
  gl.BindVertexArray(static_cast<GLuint>(vao_));
  gl.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
  for (int unit = 0; unit < kHostUnits; ++unit) {
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex2D_[unit]));
    gl.BindTexture(GL_TEXTURE_3D, static_cast<GLuint>(tex3D_[unit]));
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(texCube_[unit]));
    // BindSampler takes the unit index itself, not GL_TEXTURE0 plus the index.
    gl.BindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(sampler_[unit]));
  }
  gl.ActiveTexture(static_cast<GLenum>(activeUnit_));
  gl.Viewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  gl.Scissor(scissorBox_[0], scissorBox_[1], scissorBox_[2], scissorBox_[3]);
  SetEnabled(GL_SCISSOR_TEST, scissor_);
  SetEnabled(GL_BLEND, blend_);
  SetEnabled(GL_FRAMEBUFFER_SRGB, srgb_);
  SetEnabled(GL_DEPTH_TEST, depthTest_);
  SetEnabled(GL_STENCIL_TEST, stencilTest_);
  SetEnabled(GL_CULL_FACE, cull_);
  gl.DepthMask(depthMask_);
  gl.ColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
  gl.BlendFuncSeparate(static_cast<GLenum>(blendSrcRgb_), static_cast<GLenum>(blendDstRgb_),
                       static_cast<GLenum>(blendSrcAlpha_), static_cast<GLenum>(blendDstAlpha_));
  gl.BlendEquationSeparate(static_cast<GLenum>(blendEqRgb_), static_cast<GLenum>(blendEqAlpha_));
  gl.BlendColor(blendColor_[0], blendColor_[1], blendColor_[2], blendColor_[3]);
  gl.DepthFunc(static_cast<GLenum>(depthFunc_));
  gl.CullFace(static_cast<GLenum>(cullMode_));
  gl.FrontFace(static_cast<GLenum>(frontFace_));
  gl.PolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_[0]));
  gl.PixelStorei(GL_PACK_ALIGNMENT, packAlign_);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign_);
  gl.PixelStorei(GL_PACK_ROW_LENGTH, packRowLength_);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
  gl.BindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBuffer_));
  gl.StencilFunc(static_cast<GLenum>(stencilFunc_), stencilRef_, static_cast<GLuint>(stencilValueMask_));
  gl.StencilOp(static_cast<GLenum>(stencilFail_), static_cast<GLenum>(stencilPassDepthFail_),
               static_cast<GLenum>(stencilPassDepthPass_));
  gl.StencilMask(static_cast<GLuint>(stencilWriteMask_));
}

// Binding to GL_FRAMEBUFFER sets both the draw and the read framebuffer to `fbo`, and the viewport
// covers width by height from the origin.
void SetPluginDefaults(GLuint fbo, int width, int height) {
  const GLFunctions& gl = GL();
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.UseProgram(0);
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  // Counts down so the loop ends with GL_TEXTURE0 active, the unit a plug-in finds selected.
  for (int unit = kHostUnits - 1; unit >= 0; --unit) {
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindTexture(GL_TEXTURE_3D, 0);
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
    gl.BindSampler(static_cast<GLuint>(unit), 0);
  }
  gl.Viewport(0, 0, width, height);
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_FRAMEBUFFER_SRGB);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_STENCIL_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.DepthMask(GL_TRUE);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // ONE and ZERO make blending a plain replace, so a plug-in that only enables GL_BLEND gets no
  // mixing until it sets its own function.
  gl.BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  gl.DepthFunc(GL_LESS);
  gl.CullFace(GL_BACK);
  gl.FrontFace(GL_CCW);
  gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
  gl.StencilFunc(GL_ALWAYS, 0, 0xFF);
  gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  gl.StencilMask(0xFF);
}

// GL can hold several error flags, and GetError hands them back one per call; this clears them and
// returns the first. For example, INVALID_ENUM, then INVALID_VALUE, then NO_ERROR returns
// INVALID_ENUM with both flags cleared.
GLenum TakeErrors() {
  GLenum first = GL_NO_ERROR;
  // Capped at 16 calls so the loop ends even if GetError never reports GL_NO_ERROR.
  for (int i = 0; i < 16; ++i) {
    const GLenum e = GL().GetError();
    if (e == GL_NO_ERROR) break;
    if (first == GL_NO_ERROR) first = e;
  }
  return first;
}

}  // namespace qfx_obs
