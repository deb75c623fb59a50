#include "tests/support/GLChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qfxtest {
namespace {

struct Named {
  GLenum value;
  const char* name;
};

// Each texture target by the query of its binding.
constexpr Named kTextureBindings[] = {
    {GL_TEXTURE_BINDING_1D, "1D"},
    {GL_TEXTURE_BINDING_2D, "2D"},
    {GL_TEXTURE_BINDING_3D, "3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "1D array"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
    {GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "cube map array"},
    {GL_TEXTURE_BINDING_BUFFER, "buffer"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "2D multisample"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "2D multisample array"},
};

constexpr Named kBufferBindings[] = {
    {GL_ARRAY_BUFFER_BINDING, "array buffer"},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, "element array buffer"},
    {GL_UNIFORM_BUFFER_BINDING, "uniform buffer"},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, "draw indirect buffer"},
    {GL_PIXEL_PACK_BUFFER_BINDING, "pixel pack buffer"},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "pixel unpack buffer"},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "transform feedback buffer"},
    {GL_COPY_READ_BUFFER_BINDING, "copy read buffer"},
    {GL_COPY_WRITE_BUFFER_BINDING, "copy write buffer"},
};

constexpr Named kMustBeOff[] = {
    {GL_BLEND, "blending"},
    {GL_DEPTH_TEST, "the depth test"},
    {GL_CULL_FACE, "face culling"},
    {GL_SCISSOR_TEST, "the scissor test"},
    {GL_STENCIL_TEST, "the stencil test"},
    {GL_FRAMEBUFFER_SRGB, "sRGB writes"},
    {GL_RASTERIZER_DISCARD, "rasterizer discard"},
};

struct Initial {
  GLenum pname;
  GLint value;
  const char* name;
};

constexpr Initial kInitialValues[] = {
    {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation (colour)"},
    {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation (alpha)"},
    {GL_BLEND_SRC_RGB, GL_ONE, "blend source factor (colour)"},
    {GL_BLEND_SRC_ALPHA, GL_ONE, "blend source factor (alpha)"},
    {GL_BLEND_DST_RGB, GL_ZERO, "blend destination factor (colour)"},
    {GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination factor (alpha)"},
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
    {GL_DEPTH_FUNC, GL_LESS, "depth function"},
    {GL_FRONT_FACE, GL_CCW, "front face"},
};

// Stencil masks start as all ones; only the 8 bits of a stencil buffer matter.
constexpr Named kStencilMasks[] = {
    {GL_STENCIL_VALUE_MASK, "stencil value mask"},
    {GL_STENCIL_WRITEMASK, "stencil write mask"},
    {GL_STENCIL_BACK_VALUE_MASK, "back stencil value mask"},
    {GL_STENCIL_BACK_WRITEMASK, "back stencil write mask"},
};

constexpr Named kQueryTargets[] = {
    {GL_SAMPLES_PASSED, "samples-passed"},
    {GL_ANY_SAMPLES_PASSED, "any-samples-passed"},
    {GL_PRIMITIVES_GENERATED, "primitives-generated"},
    {GL_TIME_ELAPSED, "time-elapsed"},
};

GLint GetInt(GLenum pname) {
  GLint v = 0;
  glGetIntegerv(pname, &v);
  return v;
}

std::string Hex(GLint v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(v));
  return buf;
}

}  // namespace

void ExpectDefaultState(GLuint drawFbo, GLuint readFbo, const GLint viewport[4]) {
  std::vector<std::string> left;
  // An error left by the code under test comes first, before a query here could add one.
  if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
    left.push_back("GL error " + Hex(GLint(e)) + " pending");
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  if (const GLint p = GetInt(GL_CURRENT_PROGRAM); p != 0) left.push_back("program " + std::to_string(p) + " current");
  const GLint active = GetInt(GL_ACTIVE_TEXTURE);
  if (active != GL_TEXTURE0) left.push_back("unit " + std::to_string(active - GL_TEXTURE0) + " active");
  const GLint units = std::max(16, GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS));
  for (GLint unit = 0; unit < units; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    for (const Named& t : kTextureBindings)
      if (const GLint tex = GetInt(t.value); tex != 0)
        left.push_back("unit " + std::to_string(unit) + ": " + t.name + " texture " + std::to_string(tex) + " bound");
    if (const GLint s = GetInt(GL_SAMPLER_BINDING); s != 0)
      left.push_back("unit " + std::to_string(unit) + ": sampler " + std::to_string(s) + " bound");
  }
  glActiveTexture(GL_TEXTURE0);

  if (const GLint vao = GetInt(GL_VERTEX_ARRAY_BINDING); vao != 0)
    left.push_back("vertex array " + std::to_string(vao) + " bound");
  for (const Named& b : kBufferBindings)
    if (const GLint buf = GetInt(b.value); buf != 0)
      left.push_back(std::string(b.name) + " " + std::to_string(buf) + " bound");
  for (const Named& q : kQueryTargets) {
    GLint query = 0;
    glGetQueryiv(q.value, GL_CURRENT_QUERY, &query);
    if (query != 0) left.push_back(std::string(q.name) + " query " + std::to_string(query) + " still running");
  }

  for (const Named& c : kMustBeOff)
    if (glIsEnabled(c.value)) left.push_back(std::string(c.name) + " on");
  for (const Initial& s : kInitialValues)
    if (const GLint v = GetInt(s.pname); v != s.value)
      left.push_back(std::string(s.name) + " " + Hex(v) + ", not " + Hex(s.value));
  for (const Named& m : kStencilMasks)
    if (const GLint v = GetInt(m.value); (GLuint(v) & 0xFFu) != 0xFFu)
      left.push_back(std::string(m.name) + " " + Hex(v));
  GLint polygon[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, polygon);
  if (polygon[0] != GL_FILL) left.push_back("polygon mode " + Hex(polygon[0]));
  GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  if (!(colourMask[0] && colourMask[1] && colourMask[2] && colourMask[3])) left.push_back("colour writes masked");
  GLboolean depthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  if (!depthMask) left.push_back("depth writes masked");

  const GLint draw = GetInt(GL_DRAW_FRAMEBUFFER_BINDING), read = GetInt(GL_READ_FRAMEBUFFER_BINDING);
  if (GLuint(draw) != drawFbo)
    left.push_back("draw framebuffer " + std::to_string(draw) + ", not the host's " + std::to_string(drawFbo));
  if (GLuint(read) != readFbo)
    left.push_back("read framebuffer " + std::to_string(read) + ", not the host's " + std::to_string(readFbo));
  GLint vp[4] = {-1, -1, -1, -1};
  glGetIntegerv(GL_VIEWPORT, vp);
  if (!std::equal(vp, vp + 4, viewport)) {
    auto text = [](const GLint* v) {
      return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
             std::to_string(v[3]) + ")";
    };
    left.push_back("viewport " + text(vp) + ", not the host's " + text(viewport));
  }
  if (const GLenum e = glGetError(); e != GL_NO_ERROR) left.push_back("GL error " + Hex(GLint(e)) + " from the checks");

  if (!left.empty()) {
    std::string list;
    for (const std::string& l : left) list += "\n  " + l;
    ADD_FAILURE() << "GL state not as the host left it:" << list;
  }
}

void ExpectNoGLWork(const ffglex::GLStats& before) {
  const ffglex::GLStats now = ffglex::Stats();
  EXPECT_EQ(now.objectsCreated - before.objectsCreated, 0u) << "GL objects made";
  EXPECT_EQ(now.objectsReleased - before.objectsReleased, 0u) << "GL objects released";
  EXPECT_EQ(now.programsCompiled - before.programsCompiled, 0u) << "programs compiled";
  EXPECT_EQ(now.uniformLookups - before.uniformLookups, 0u) << "uniform locations looked up";
}

}  // namespace qfxtest
