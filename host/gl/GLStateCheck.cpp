/*
 * Checks and restores the GL state a host expects around a plug-in call. That state covers GL
 * defaults and host values from ExpectedHostState. The defaults are: no program, textures,
 * samplers, buffers, vertex array or running queries, the kMustBeOff capabilities disabled, and
 * fixed-function settings at their initial values. The host values are the draw and read
 * framebuffers, the viewport, the clear colour and, optionally, the pixel store. CheckDefaultState
 * reports each difference as text joined with "; " and returns an empty string when all match;
 * ResetDefaultState sets the same state back. Both walk the same binding, query and capability
 * tables, while the enum and mask values are set by explicit calls in the reset.
 */
#include "host/gl/GLStateCheck.h"

#include <cstdio>

#include "host/gl/HostGL.h"

namespace fxhost {
namespace {

// target is what BindTexture or BindBuffer takes when resetting; binding is the name queried when
// checking.
struct TargetBinding {
  GLenum target;
  GLenum binding;
  const char* name;
};

constexpr TargetBinding kTextureTargets[] = {
    {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "GL_TEXTURE_1D"},
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "GL_TEXTURE_3D"},
    {GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
    {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
    {GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BUFFER, GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BUFFER"},
    {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
};

constexpr TargetBinding kBufferTargets[] = {
    {GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER"},
    {GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING, "GL_ELEMENT_ARRAY_BUFFER"},
    {GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING, "GL_UNIFORM_BUFFER"},
    {GL_DRAW_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER_BINDING, "GL_DRAW_INDIRECT_BUFFER"},
    {GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING, "GL_PIXEL_PACK_BUFFER"},
    {GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING, "GL_PIXEL_UNPACK_BUFFER"},
    {GL_TRANSFORM_FEEDBACK_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "GL_TRANSFORM_FEEDBACK_BUFFER"},
    {GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER_BINDING, "GL_COPY_READ_BUFFER"},
    {GL_COPY_WRITE_BUFFER, GL_COPY_WRITE_BUFFER_BINDING, "GL_COPY_WRITE_BUFFER"},
};

struct Named {
  GLenum value;
  const char* name;
};

// Targets whose GL_CURRENT_QUERY is read to find a query begun and never ended.
constexpr Named kQueryTargets[] = {
    {GL_SAMPLES_PASSED, "GL_SAMPLES_PASSED"},
    {GL_ANY_SAMPLES_PASSED, "GL_ANY_SAMPLES_PASSED"},
    {GL_PRIMITIVES_GENERATED, "GL_PRIMITIVES_GENERATED"},
    {GL_TIME_ELAPSED, "GL_TIME_ELAPSED"},
};

// Stencil masks start as all ones; only the 8 bits of a stencil buffer matter.
constexpr Named kStencilMasks[] = {
    {GL_STENCIL_VALUE_MASK, "stencil value mask"},
    {GL_STENCIL_WRITEMASK, "stencil write mask"},
    {GL_STENCIL_BACK_VALUE_MASK, "back stencil value mask"},
    {GL_STENCIL_BACK_WRITEMASK, "back stencil write mask"},
};

struct GLCapability {
  GLenum cap;
  const char* name;
};

constexpr GLCapability kMustBeOff[] = {
    {GL_BLEND, "GL_BLEND"},
    {GL_DEPTH_TEST, "GL_DEPTH_TEST"},
    {GL_CULL_FACE, "GL_CULL_FACE"},
    {GL_SCISSOR_TEST, "GL_SCISSOR_TEST"},
    {GL_STENCIL_TEST, "GL_STENCIL_TEST"},
    {GL_FRAMEBUFFER_SRGB, "GL_FRAMEBUFFER_SRGB"},
    {GL_RASTERIZER_DISCARD, "GL_RASTERIZER_DISCARD"},
};

// expected is what GetIntegerv must return for pname; in kEnumStates these are GL's initial
// values.
struct EnumState {
  GLenum pname;
  GLint expected;
  const char* name;
};

constexpr EnumState kEnumStates[] = {
    {GL_FRONT_FACE, GL_CCW, "front face"},
    {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation (colour)"},
    {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation (alpha)"},
    {GL_BLEND_SRC_RGB, GL_ONE, "blend source factor (colour)"},
    {GL_BLEND_SRC_ALPHA, GL_ONE, "blend source factor (alpha)"},
    {GL_BLEND_DST_RGB, GL_ZERO, "blend destination factor (colour)"},
    {GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination factor (alpha)"},
    {GL_DEPTH_FUNC, GL_LESS, "depth function"},
    {GL_STENCIL_FUNC, GL_ALWAYS, "stencil function"},
    {GL_STENCIL_REF, 0, "stencil reference"},
    {GL_STENCIL_FAIL, GL_KEEP, "stencil-fail operation"},
    {GL_STENCIL_PASS_DEPTH_FAIL, GL_KEEP, "depth-fail operation"},
    {GL_STENCIL_PASS_DEPTH_PASS, GL_KEEP, "depth-pass operation"},
    {GL_STENCIL_BACK_FUNC, GL_ALWAYS, "back stencil function"},
    {GL_STENCIL_BACK_REF, 0, "back stencil reference"},
    {GL_STENCIL_BACK_FAIL, GL_KEEP, "back stencil-fail operation"},
    {GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_KEEP, "back depth-fail operation"},
    {GL_STENCIL_BACK_PASS_DEPTH_PASS, GL_KEEP, "back depth-pass operation"},
};

// Compared only when ExpectedHostState::pixelStore is set.
constexpr EnumState kPixelStore[] = {
    {GL_PACK_ALIGNMENT, 4, "pack alignment"},
    {GL_UNPACK_ALIGNMENT, 4, "unpack alignment"},
};

// v starts at 0, so a query GL rejects without writing reads as 0, and its error is reported by
// the closing GetError.
GLint GetInt(GLenum pname) {
  GLint v = 0;
  GL().GetIntegerv(pname, &v);
  return v;
}

// Joins findings with "; ": adding A to an empty string gives "A", then adding B gives "A; B".
void Add(std::string* out, const std::string& what) {
  if (!out->empty()) *out += "; ";
  *out += what;
}

// At least four hex digits: 5 gives 0x0005.
std::string Hex(GLint v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v));
  return buf;
}

// %g keeps whole values short: {0,0,0,1} prints as 0,0,0,1.
std::string FormatFloats(const float* v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g,%g,%g,%g", static_cast<double>(v[0]), static_cast<double>(v[1]),
                static_cast<double>(v[2]), static_cast<double>(v[3]));
  return buf;
}

// Falls back to 16 units when the query yields nothing positive.
GLint TextureUnitCount() {
  GLint n = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  return n > 0 ? n : 16;
}

}  // namespace

std::string CheckDefaultState(const ExpectedHostState& expected) {
  // Loaded with the host's context; a process with a context of its own (a test) loads it here.
  if (std::string err; !LoadHostGL(&err)) return err;
  const HostGL& gl = GL();
  const ViewportStruct& viewport = expected.viewport;
  std::string out;
  // A pending error comes first, before our own queries could add any.
  if (GLenum e = gl.GetError(); e != GL_NO_ERROR) {
    Add(&out, "GL error " + Hex(static_cast<GLint>(e)) + " left pending");
    // Drained so the closing GetError reports only errors raised by the queries below.
    while (gl.GetError() != GL_NO_ERROR) {
    }
  }
  if (GLint p = GetInt(GL_CURRENT_PROGRAM); p != 0) Add(&out, "program " + std::to_string(p) + " is current");
  // Read before the unit scan changes it and restored afterwards, so the check leaves the active
  // unit as it found it.
  const GLint active = GetInt(GL_ACTIVE_TEXTURE);
  if (active != GL_TEXTURE0) Add(&out, "active texture unit is " + std::to_string(active - GL_TEXTURE0) + ", not 0");

  const GLint units = TextureUnitCount();
  // Texture and sampler bindings are per unit, so each unit is made active before its bindings are
  // read.
  for (GLint u = 0; u < units; ++u) {
    gl.ActiveTexture(GL_TEXTURE0 + u);
    for (const TargetBinding& t : kTextureTargets) {
      if (GLint b = GetInt(t.binding); b != 0)
        Add(&out, "unit " + std::to_string(u) + ": " + t.name + " bound (" + std::to_string(b) + ")");
    }
    if (GLint s = GetInt(GL_SAMPLER_BINDING); s != 0)
      Add(&out, "unit " + std::to_string(u) + ": sampler " + std::to_string(s) + " bound");
  }
  gl.ActiveTexture(static_cast<GLenum>(active));

  for (const TargetBinding& b : kBufferTargets) {
    if (GLint v = GetInt(b.binding); v != 0) Add(&out, std::string(b.name) + " bound (" + std::to_string(v) + ")");
  }
  if (GLint v = GetInt(GL_VERTEX_ARRAY_BINDING); v != 0) Add(&out, "vertex array " + std::to_string(v) + " bound");
  for (const Named& q : kQueryTargets) {
    GLint query = 0;
    // A nonzero current query means BeginQuery was called on that target without a matching
    // EndQuery.
    gl.GetQueryiv(q.value, GL_CURRENT_QUERY, &query);
    if (query != 0) Add(&out, std::string(q.name) + " query " + std::to_string(query) + " still running");
  }

  GLint polygon[2] = {GL_FILL, GL_FILL};
  // Two values are read; both must be GL_FILL.
  gl.GetIntegerv(GL_POLYGON_MODE, polygon);
  if (polygon[0] != GL_FILL || polygon[1] != GL_FILL) Add(&out, "polygon mode is not GL_FILL");

  for (const GLCapability& c : kMustBeOff) {
    if (gl.IsEnabled(c.cap)) Add(&out, std::string(c.name) + " enabled");
  }
  // Each entry is compared as an integer; a mismatch is reported with both values in hex.
  for (const EnumState& s : kEnumStates) {
    if (GLint v = GetInt(s.pname); v != s.expected)
      Add(&out, std::string(s.name) + " is " + Hex(v) + ", expected " + Hex(s.expected));
  }
  if (expected.pixelStore) {
    for (const EnumState& s : kPixelStore) {
      if (GLint v = GetInt(s.pname); v != s.expected)
        Add(&out, std::string(s.name) + " is " + Hex(v) + ", expected " + Hex(s.expected));
    }
  }
  for (const Named& m : kStencilMasks) {
    // Only the low 8 bits are compared: a mask of 0xFF or 0xFFFFFFFF passes, while 0x0F is
    // reported.
    if (GLint v = GetInt(m.value); (static_cast<GLuint>(v) & 0xFFu) != 0xFFu)
      Add(&out, std::string(m.name) + " is " + Hex(v));
  }
  GLboolean depthWrite = GL_TRUE;
  gl.GetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
  if (depthWrite != GL_TRUE) Add(&out, "depth writes off");
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  gl.GetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) Add(&out, "colour write mask not all on");

  // Draw and read bindings are compared separately, since a plug-in may change one without the
  // other.
  const GLint draw = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  const GLint read = GetInt(GL_READ_FRAMEBUFFER_BINDING);
  if (static_cast<uint32_t>(draw) != expected.drawFbo)
    Add(&out, "draw framebuffer is " + std::to_string(draw) + ", not the host's " + std::to_string(expected.drawFbo));
  if (static_cast<uint32_t>(read) != expected.readFbo)
    Add(&out, "read framebuffer is " + std::to_string(read) + ", not the host's " + std::to_string(expected.readFbo));
  GLint vp[4] = {0, 0, 0, 0};
  gl.GetIntegerv(GL_VIEWPORT, vp);
  // All four viewport values must equal the host's; the message shows both rectangles.
  if (static_cast<uint32_t>(vp[0]) != viewport.x || static_cast<uint32_t>(vp[1]) != viewport.y ||
      static_cast<uint32_t>(vp[2]) != viewport.width || static_cast<uint32_t>(vp[3]) != viewport.height) {
    Add(&out, "viewport is (" + std::to_string(vp[0]) + "," + std::to_string(vp[1]) + "," + std::to_string(vp[2]) +
                  "," + std::to_string(vp[3]) + "), not the host's (" + std::to_string(viewport.x) + "," +
                  std::to_string(viewport.y) + "," + std::to_string(viewport.width) + "," +
                  std::to_string(viewport.height) + ")");
  }
  GLfloat clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  gl.GetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  const float* hostClear = expected.clearColour;
  // Compared exactly, component by component, against the host's stored floats.
  if (clear[0] != hostClear[0] || clear[1] != hostClear[1] || clear[2] != hostClear[2] || clear[3] != hostClear[3]) {
    Add(&out, "clear colour is (" + FormatFloats(clear) + "), not the host's (" + FormatFloats(hostClear) + ")");
  }
  // Catches errors raised by the queries above, for example a pname this context does not accept.
  if (GLenum e = gl.GetError(); e != GL_NO_ERROR)
    Add(&out, "GL error " + Hex(static_cast<GLint>(e)) + " while checking");
  return out;
}

void ResetDefaultState(const ExpectedHostState& expected) {
  const HostGL& gl = GL();
  const ViewportStruct& viewport = expected.viewport;
  // Pending errors are discarded without being reported. LoadHostGL is not called here, so the GL
  // table must already be loaded.
  while (gl.GetError() != GL_NO_ERROR) {
  }
  gl.UseProgram(0);
  const GLint units = TextureUnitCount();
  // Every texture target and the sampler are unbound on each unit before unit 0 is made active
  // again, as the check expects.
  for (GLint u = 0; u < units; ++u) {
    gl.ActiveTexture(GL_TEXTURE0 + u);
    for (const TargetBinding& t : kTextureTargets) gl.BindTexture(t.target, 0);
    gl.BindSampler(u, 0);
  }
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindVertexArray(0);
  for (const TargetBinding& b : kBufferTargets) gl.BindBuffer(b.target, 0);
  // Running queries are ended, not just noted; their results are never read.
  for (const Named& q : kQueryTargets) {
    GLint query = 0;
    gl.GetQueryiv(q.value, GL_CURRENT_QUERY, &query);
    if (query != 0) gl.EndQuery(q.value);
  }
  // StencilFunc, StencilOp and StencilMask set front and back faces together, covering both halves
  // of kEnumStates and kStencilMasks.
  gl.StencilFunc(GL_ALWAYS, 0, 0xFFFFFFFFu);
  gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  gl.StencilMask(0xFFFFFFFFu);
  gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  for (const GLCapability& c : kMustBeOff) gl.Disable(c.cap);
  gl.FrontFace(GL_CCW);
  // BlendEquation and BlendFunc set colour and alpha alike, matching the four blend entries that
  // are checked.
  gl.BlendEquation(GL_FUNC_ADD);
  gl.BlendFunc(GL_ONE, GL_ZERO);
  gl.DepthFunc(GL_LESS);
  gl.DepthMask(GL_TRUE);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Pixel store is reset to 4 whether or not expected.pixelStore asks the check to look at it.
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Separate binds restore the draw and read framebuffers even when the host's two values differ.
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, expected.drawFbo);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, expected.readFbo);
  const float* c = expected.clearColour;
  gl.ClearColor(c[0], c[1], c[2], c[3]);
  gl.Viewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y), static_cast<GLsizei>(viewport.width),
              static_cast<GLsizei>(viewport.height));
}

}  // namespace fxhost
