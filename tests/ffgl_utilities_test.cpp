// The GL owners and guards of our FFGL layer on the test context: moving an owner hands its GL
// objects over (the moved-from owner releases nothing, the moved-to one releases them once), a
// program that fails names its pass and its stage in the host's log, and the draw-target guard
// puts the framebuffers and the viewport back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/FFGLUtilities.h"
#include "ffgl/GLStats.h"
#include "ffgl/Log.h"
#include "tests/support/TestGL.h"

namespace {

using ffglex::Stats;

const char* const kPlainFS = "in vec2 uv;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(uv, 0.0, 1.0); }\n";

// One kind of owner: how to make one, the GL name that shows whether its objects live, and how
// many GL objects it holds.
struct TargetKind {
  using Owner = ffglex::RenderTarget;
  static bool Create(Owner& o) { return o.Create(8, 4, GL_RGBA8); }
  static bool CreateOther(Owner& o) { return Create(o); }
  static GLuint Name(const Owner& o) { return o.GetTextureID(); }
  static bool Alive(GLuint name) { return glIsTexture(name) == GL_TRUE; }
  static constexpr uint64_t kObjects = 2;  // framebuffer and texture
};
struct ProgramKind {
  using Owner = ffglex::FFGLShader;
  static bool Create(Owner& o) { return o.CreateFullscreen("plain", kPlainFS); }
  // Another program: owners of one name and texts in one context share one.
  static bool CreateOther(Owner& o) { return o.CreateFullscreen("plain too", kPlainFS); }
  static GLuint Name(const Owner& o) { return o.GetGLID(); }
  static bool Alive(GLuint name) { return glIsProgram(name) == GL_TRUE; }
  static constexpr uint64_t kObjects = 1;
};
struct QuadKind {
  using Owner = ffglex::FFGLScreenQuad;
  static bool Create(Owner& o) { return o.Create(); }
  static bool CreateOther(Owner& o) { return Create(o); }
  static GLuint Name(const Owner&) { return 0; }  // no name to look at: the counts tell
  static bool Alive(GLuint) { return false; }
  static constexpr uint64_t kObjects = 2;  // vertex array and buffer
};

// The single-name owners. A sampler and a renderbuffer exist from Create on; the others only once
// bound, so the counts tell for them.
struct SamplerKind {
  using Owner = ffglex::Sampler;
  static bool Create(Owner& o) { return o.CreateNearest(); }
  static bool CreateOther(Owner& o) { return Create(o); }
  static GLuint Name(const Owner& o) { return o.Get(); }
  static bool Alive(GLuint name) { return glIsSampler(name) == GL_TRUE; }
  static constexpr uint64_t kObjects = 1;
};
struct RenderbufferKind {
  using Owner = ffglex::Renderbuffer;
  static bool Create(Owner& o) { return o.Create(4, 4, GL_RGBA8); }
  static bool CreateOther(Owner& o) { return Create(o); }
  static GLuint Name(const Owner& o) { return o.Get(); }
  static bool Alive(GLuint name) { return glIsRenderbuffer(name) == GL_TRUE; }
  static constexpr uint64_t kObjects = 1;
};
template <class Single>
struct NameKind {
  using Owner = Single;
  static bool Create(Owner& o) { return o.Create(); }
  static bool CreateOther(Owner& o) { return Create(o); }
  static GLuint Name(const Owner&) { return 0; }
  static bool Alive(GLuint) { return false; }
  static constexpr uint64_t kObjects = 1;
};

template <class Kind>
class OwnerMove : public ::testing::Test {
 protected:
  void SetUp() override { QFX_REQUIRE_GL(); }
};
using OwnerKinds = ::testing::Types<TargetKind, ProgramKind, QuadKind, SamplerKind, RenderbufferKind,
                                    NameKind<ffglex::Framebuffer>, NameKind<ffglex::Query>,
                                    NameKind<ffglex::VertexArray>>;
TYPED_TEST_SUITE(OwnerMove, OwnerKinds);

TYPED_TEST(OwnerMove, MovedFromReleasesNothingMovedToReleasesOnce) {
  using Owner = typename TypeParam::Owner;
  Owner a;
  ASSERT_TRUE(TypeParam::Create(a));
  const GLuint name = TypeParam::Name(a);
  const uint64_t before = Stats().objectsReleased;

  Owner b(std::move(a));
  Owner c;
  c = std::move(b);
  EXPECT_FALSE(a.IsReady());
  EXPECT_FALSE(b.IsReady());
  EXPECT_TRUE(c.IsReady());
  EXPECT_EQ(TypeParam::Name(c), name);
  a.Release();
  b.Release();
  EXPECT_EQ(Stats().objectsReleased, before) << "a moved-from owner holds nothing";
  if (name) {
    EXPECT_TRUE(TypeParam::Alive(name));
  }

  c.Release();
  c.Release();
  EXPECT_EQ(Stats().objectsReleased, before + TypeParam::kObjects);
  if (name) {
    EXPECT_FALSE(TypeParam::Alive(name));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TYPED_TEST(OwnerMove, MovingIntoAnOwnerReleasesWhatItHeld) {
  using Owner = typename TypeParam::Owner;
  Owner kept, replaced;
  ASSERT_TRUE(TypeParam::Create(kept));
  ASSERT_TRUE(TypeParam::CreateOther(replaced));
  const GLuint keptName = TypeParam::Name(kept), oldName = TypeParam::Name(replaced);
  const uint64_t before = Stats().objectsReleased;
  replaced = std::move(kept);
  EXPECT_EQ(Stats().objectsReleased, before + TypeParam::kObjects);
  if (oldName) {
    EXPECT_FALSE(TypeParam::Alive(oldName));
  }
  EXPECT_EQ(TypeParam::Name(replaced), keptName);
  replaced.Release();
  EXPECT_EQ(Stats().objectsReleased, before + 2 * TypeParam::kObjects);
}

// Owners of one name and texts in one context hold one program; the last to let go deletes it,
// and one that abandons its share makes no GL call.
TEST(ProgramShare, OwnersOfOneProgramShareItUntilTheLastLetsGo) {
  QFX_REQUIRE_GL();
  const uint64_t compiled = Stats().programsCompiled, released = Stats().objectsReleased;
  ffglex::FFGLShader a, b, c, other;
  ASSERT_TRUE(a.CreateFullscreen("shared", kPlainFS));
  ASSERT_TRUE(b.CreateFullscreen("shared", kPlainFS));
  ASSERT_TRUE(c.CreateFullscreen("shared", kPlainFS));
  ASSERT_TRUE(other.CreateFullscreen("shared too", kPlainFS));
  EXPECT_TRUE(a.CompiledHere());
  EXPECT_FALSE(b.CompiledHere());
  EXPECT_EQ(a.GetGLID(), b.GetGLID());
  EXPECT_EQ(a.GetGLID(), c.GetGLID());
  EXPECT_NE(a.GetGLID(), other.GetGLID());
  EXPECT_EQ(Stats().programsCompiled, compiled + 2);
  const GLuint name = a.GetGLID();
  a.Release();
  b.Abandon();
  EXPECT_TRUE(glIsProgram(name)) << "c still holds it";
  EXPECT_EQ(Stats().objectsReleased, released);
  c.Release();
  EXPECT_FALSE(glIsProgram(name));
  EXPECT_EQ(Stats().objectsReleased, released + 1);
  other.Release();
}

// Abandon forgets the objects without a GL call: they stay alive in their context.
TEST(OwnerAbandon, ForgetsTheNamesAndReleasesNothing) {
  QFX_REQUIRE_GL();
  ffglex::RenderTarget t;
  ASSERT_TRUE(t.Create(4, 4, GL_RGBA8));
  GLuint fbo = t.GetFBOID(), texture = t.GetTextureID();
  const uint64_t before = Stats().objectsReleased;
  t.Abandon();
  EXPECT_FALSE(t.IsReady());
  EXPECT_EQ(t.GetWidth(), 0);
  t.Release();
  EXPECT_EQ(Stats().objectsReleased, before);
  EXPECT_TRUE(glIsTexture(texture));
  EXPECT_TRUE(glIsFramebuffer(fbo));
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &texture);
}

// >>checks of the debug-stats build ----------------------------------------------------------

// A new target holds a value no pass writes, so a pass that reads it before writing it shows.
TEST(DebugChecks, NewTargetsArePoisoned) {
#ifndef QFX_DEBUG_STATS
  GTEST_SKIP() << "a build with QFX_DEBUG_STATS poisons new targets";
#else
  QFX_REQUIRE_GL();
  for (GLenum format : {GL_RGBA8, GL_RGBA16F, GL_RGBA32F}) {
    ffglex::RenderTarget t;
    ASSERT_TRUE(t.Create(3, 2, format));
    const std::vector<float> px = qfxtest::ReadTextureFloat(t.GetTextureID(), 3, 2);
    for (float v : px) {
      if (format == GL_RGBA8)
        ASSERT_FLOAT_EQ(v, float(0xA5) / 255.0f) << std::hex << format;
      else
        ASSERT_TRUE(std::isnan(v)) << std::hex << format;
    }
    t.Release();
  }
#endif
}

// A draw that samples a texture attached to its own framebuffer is reported; the same draw from
// another texture is not.
TEST(DebugChecks, ADrawThatSamplesItsOwnTargetIsReported) {
#ifndef QFX_DEBUG_STATS
  GTEST_SKIP() << "a build with QFX_DEBUG_STATS checks draws for feedback loops";
#else
  QFX_REQUIRE_GL();
  ffglex::FFGLShader program;
  ASSERT_TRUE(program.CreateFullscreen("feedback probe", "in vec2 uv; uniform sampler2D src; out vec4 c;"
                                                          " void main() { c = texture(src, uv); }"));
  ffglex::RenderTarget target, other;
  ASSERT_TRUE(target.Create(4, 4, GL_RGBA8));
  ASSERT_TRUE(other.Create(4, 4, GL_RGBA8));
  ffglex::FFGLScreenQuad quad;
  ASSERT_TRUE(quad.Create());
  std::vector<std::string> log;
  static std::vector<std::string>* sink = nullptr;
  sink = &log;
  ffgl::SetHostLogCallback([](const char* line) { sink->emplace_back(line); });
  {
    ffglex::ScopedDrawTarget bind(target);
    ffglex::ScopedShaderBinding use(program.GetGLID());
    program.Set("src", 2);
    for (GLuint source : {other.GetTextureID(), target.GetTextureID()}) {
      const bool loop = source == target.GetTextureID();
      const uint64_t before = Stats().feedbackLoops;
      ffglex::BindTexture2D(2, source);
      {
        // The loop is made on purpose: its undefined-behaviour message is expected here.
        qfxtest::ExpectDebugMessages expected(loop ? qfxtest::ExpectDebugMessages::Required::kAtLeastOne
                                                   : qfxtest::ExpectDebugMessages::Required::kAny);
        quad.Draw();
        if (!loop) {
          EXPECT_TRUE(expected.Messages().empty());
        }
      }
      EXPECT_EQ(Stats().feedbackLoops - before, loop ? 1u : 0u);
    }
    ffglex::BindTexture2D(2, 0);
  }
  ffgl::SetHostLogCallback(nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("feedback loop in a full-screen pass: sampler src (unit 2)"), std::string::npos) << log[0];
  quad.Release();
  target.Release();
  other.Release();
  program.Release();
#endif
}

// >>failing programs --------------------------------------------------------------------------

std::vector<std::string> g_log;
void CollectLog(const char* line) { g_log.emplace_back(line); }

struct FailureCase {
  const char* stage;   // what the log line must start with
  const char* vertex;  // null: the full-screen vertex shader
  const char* fragment;
};

TEST(ProgramFailure, LogNamesThePassAndTheStage) {
  QFX_REQUIRE_GL();
  const FailureCase cases[] = {
      {"Vertex Shader error in test pass: ", "#version 410 core\nvoid main() { gl_Position = undefinedThing; }\n",
       kPlainFS},
      {"Fragment Shader error in test pass: ", nullptr, "out vec4 fragColor;\nvoid main() { fragColor = nothing; }\n"},
      // Compiles alone; a program without a fragment main does not link.
      {"Shader link error in test pass: ", nullptr, "out vec4 fragColor;\nvoid notMain() { fragColor = vec4(1.0); }\n"},
  };
  ffgl::SetHostLogCallback(&CollectLog);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.stage);
    g_log.clear();
    ffglex::FFGLShader program;
    const uint64_t created = Stats().objectsCreated;
    // Compile errors are also GL debug errors; Mesa reports no debug message for a failed link.
    qfxtest::ExpectDebugMessages debugErrors(qfxtest::ExpectDebugMessages::Required::kAny);
    const bool made = c.vertex ? program.Create("test pass", c.vertex, std::string(ffglex::kGlslVersion) + c.fragment)
                               : program.CreateFullscreen("test pass", c.fragment);
    EXPECT_FALSE(made);
    EXPECT_FALSE(program.IsReady());
    EXPECT_EQ(Stats().objectsCreated, created);
    ASSERT_EQ(g_log.size(), 1u);
    const std::string prefix = c.stage;
    EXPECT_EQ(g_log[0].rfind(prefix, 0), 0u) << g_log[0];
    EXPECT_GT(g_log[0].size(), prefix.size()) << "the compiler's log follows";
  }
  ffgl::SetHostLogCallback(nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// >>draw-target guard -------------------------------------------------------------------------

TEST(ScopedDrawTarget, BindsTheTargetAndPutsFramebuffersAndViewportBack) {
  QFX_REQUIRE_GL();
  ffglex::RenderTarget host[2], target;
  ASSERT_TRUE(host[0].Create(8, 8, GL_RGBA8));
  ASSERT_TRUE(host[1].Create(8, 8, GL_RGBA8));
  ASSERT_TRUE(target.Create(12, 6, GL_RGBA8));
  const GLint entry[4] = {1, 2, 3, 4};
  const GLint exitViewport[4] = {5, 6, 7, 8};
  struct Case {
    const char* what;
    const GLint* exit;      // given to the guard
    const GLint* expected;  // the viewport after the scope
  } const cases[] = {{"entry viewport", nullptr, entry}, {"given viewport", exitViewport, exitViewport}};
  GLint v[4] = {0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, host[0].GetFBOID());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, host[1].GetFBOID());
    glViewport(entry[0], entry[1], entry[2], entry[3]);
    {
      ffglex::ScopedDrawTarget bind(target, c.exit);
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, v);
      EXPECT_EQ(GLuint(v[0]), target.GetFBOID());
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, v);
      EXPECT_EQ(GLuint(v[0]), target.GetFBOID());
      glGetIntegerv(GL_VIEWPORT, v);
      EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{0, 0, 12, 6}));
    }
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, v);
    EXPECT_EQ(GLuint(v[0]), host[0].GetFBOID());
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, v);
    EXPECT_EQ(GLuint(v[0]), host[1].GetFBOID());
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), std::vector<GLint>(c.expected, c.expected + 4));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (ffglex::RenderTarget& t : host) t.Release();
  target.Release();
}

}  // namespace
