// The tests' GL debug output: errors, deprecated or undefined behaviour and portability notes,
// from GL itself or inserted by the code, are recorded on every test context, kept by a scope that
// expects them, and otherwise fail the test during which they arrive.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ffgl/FFGLUtilities.h"
#include "tests/support/TestGL.h"

namespace {

using qfxtest::ExpectDebugMessages;

bool Contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// What the code may provoke or insert, and how the record names it.
struct Provocation {
  const char* what;
  void (*provoke)();
  const char* recordedAs;  // empty: not recorded
};

void Insert(GLenum type, GLenum severity, const char* text) {
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, type, 7, severity, -1, text);
}

const Provocation kProvocations[] = {
    {"an invalid enum", [] { glEnable(0x1234); }, "error from the API"},
    {"a texture name never generated", [] { glBindTexture(GL_TEXTURE_2D, 987654u); }, "error from the API"},
    {"a shader that does not compile",
     [] {
       const char* text = "#version 410 core\nvoid main() { undefinedCall(); }\n";
       const GLuint sh = glCreateShader(GL_FRAGMENT_SHADER);
       glShaderSource(sh, 1, &text, nullptr);
       glCompileShader(sh);
       glDeleteShader(sh);
     },
     "error from the shader compiler"},
    {"an inserted undefined-behaviour note",
     [] { Insert(GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_SEVERITY_HIGH, "texture 3 sampled while attached"); },
     "undefined behaviour from the application (id 7): texture 3 sampled while attached"},
    {"an inserted low-severity portability note",
     [] { Insert(GL_DEBUG_TYPE_PORTABILITY, GL_DEBUG_SEVERITY_LOW, "not portable"); },
     "portability from the application (id 7): not portable"},
    {"an inserted deprecation note",
     [] { Insert(GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_SEVERITY_MEDIUM, "deprecated"); },
     "deprecated behaviour from the application (id 7): deprecated"},
    {"an inserted error", [] { Insert(GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_NOTIFICATION, "an error"); },
     "error from the application (id 7): an error"},
    {"an inserted performance note (not recorded)",
     [] { Insert(GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_HIGH, "slow"); }, ""},
    {"an inserted marker (not recorded)", [] { Insert(GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_NOTIFICATION, "m"); },
     ""},
};

void ExpectRecorded(const Provocation& p) {
  SCOPED_TRACE(p.what);
  const bool recorded = *p.recordedAs != '\0';
  ExpectDebugMessages scope(recorded ? ExpectDebugMessages::Required::kAtLeastOne
                                     : ExpectDebugMessages::Required::kAny);
  p.provoke();
  while (glGetError() != GL_NO_ERROR) {
  }
  const std::vector<std::string> messages = scope.Messages();
  if (!recorded) {
    EXPECT_TRUE(messages.empty()) << messages.front();
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Contains(messages[0], p.recordedAs)) << messages[0];
}

}  // namespace

TEST(GLDebug, TheRecordedTypesFromGLAndTheCodeAreKeptByAnExpectingScope) {
  QFX_REQUIRE_GL();
  for (const Provocation& p : kProvocations) ExpectRecorded(p);
}

TEST(GLDebug, AnExtraContextRecordsTheSame) {
  QFX_REQUIRE_GL();
  qfxtest::ExtraContext extra;
  std::string err;
  ASSERT_TRUE(qfxtest::CreateExtraContext(extra, &err)) << err;
  qfxtest::MakeCurrent(extra);
  for (const Provocation& p : kProvocations) ExpectRecorded(p);
  qfxtest::MakeMainCurrent();
  qfxtest::DestroyExtraContext(extra);
}

// Scopes nest: the innermost keeps what arrives while it is open.
TEST(GLDebug, TheInnermostScopeKeepsTheMessages) {
  QFX_REQUIRE_GL();
  ExpectDebugMessages outer;
  Insert(GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, "outer");
  {
    ExpectDebugMessages inner;
    Insert(GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, "inner");
    ASSERT_EQ(inner.Messages().size(), 1u);
    EXPECT_TRUE(Contains(inner.Messages()[0], "inner"));
  }
  ASSERT_EQ(outer.Messages().size(), 1u);
  EXPECT_TRUE(Contains(outer.Messages()[0], "outer"));
}

// The debug-stats build's feedback check reports a texture both sampled and attached to the draw
// framebuffer as an undefined-behaviour message of the code's own: it arrives here like GL's.
TEST(GLDebug, TheFeedbackCheckReachesTheRecord) {
#ifndef QFX_DEBUG_STATS
  GTEST_SKIP() << "the feedback check is built only with QFX_DEBUG_STATS";
#else
  QFX_REQUIRE_GL();
  std::string log;
  const GLuint program = qfxtest::CompileProgram(
      qfxtest::kFullscreenVS,
      "#version 410 core\nin vec2 uv;\nout vec4 c;\nuniform sampler2D src;\nvoid main() { c = texture(src, uv); }\n",
      &log);
  ASSERT_NE(program, 0u) << log;
  const GLuint tex = qfxtest::MakeFloatTexture(4, 4, {});
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "src"), 2);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, tex);
  {
    ExpectDebugMessages scope;
    ffglex::CheckDrawFeedback("test pass");
    ASSERT_EQ(scope.Messages().size(), 1u);
    EXPECT_TRUE(Contains(scope.Messages()[0],
                         "undefined behaviour from the application (id 1): feedback loop in "
                         "test pass: sampler src (unit 2) reads texture"))
        << scope.Messages()[0];
  }
  // Not attached any more: nothing to report.
  glBindTexture(GL_TEXTURE_2D, 0);
  ffglex::CheckDrawFeedback("test pass");
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  qfxtest::DeleteTexture(tex);
  glDeleteProgram(program);
#endif
}

// Run only by the test below, in a child process: what an offending test looks like.
TEST(GLDebugOffending, DISABLED_ErrorOutsideAScope) {
  QFX_REQUIRE_GL();
  glEnable(0x1234);
  glGetError();
}
TEST(GLDebugOffending, DISABLED_InsertedNoteOutsideAScope) {
  QFX_REQUIRE_GL();
  Insert(GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_SEVERITY_HIGH, "feedback loop on texture 5");
}
TEST(GLDebugOffending, DISABLED_ScopeThatGetsNothing) {
  QFX_REQUIRE_GL();
  ExpectDebugMessages scope;
}
TEST(GLDebugOffending, DISABLED_Clean) {
  QFX_REQUIRE_GL();
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &tex);
}

// A test during which a recorded message arrives outside a scope fails, naming the message; so
// does a scope that expected messages and got none; a clean test beside them passes.
TEST(GLDebug, AnOffendingTestFailsWithTheMessage) {
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command =
      "'" + std::string(self) + "' --gtest_also_run_disabled_tests --gtest_filter='GLDebugOffending.*' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_NE(WEXITSTATUS(status), 0) << out;
  EXPECT_TRUE(Contains(out, "[  FAILED  ] GLDebugOffending.DISABLED_ErrorOutsideAScope (")) << out;
  EXPECT_TRUE(Contains(out, "GL debug output during this test:\n  error from the API")) << out;
  EXPECT_TRUE(Contains(out, "[  FAILED  ] GLDebugOffending.DISABLED_InsertedNoteOutsideAScope (")) << out;
  EXPECT_TRUE(Contains(out, "undefined behaviour from the application (id 7): feedback loop on texture 5")) << out;
  EXPECT_TRUE(Contains(out, "[  FAILED  ] GLDebugOffending.DISABLED_ScopeThatGetsNothing (")) << out;
  EXPECT_TRUE(Contains(out, "GL debug output was expected here, and none arrived")) << out;
  EXPECT_TRUE(Contains(out, "[       OK ] GLDebugOffending.DISABLED_Clean (")) << out;
}
