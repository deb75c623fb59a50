// Per-pass GPU timers on llvmpipe. Free-standing PassTimers objects (writing to a temporary file)
// check the counting rules; the process-wide switch FX_PASS_TIMES, read once when the library is
// loaded, is checked by re-running this test binary as a child process with a chosen environment
// and a gtest filter, and reading the child's real standard error stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/PassTimers.h"
#include "ffgl/GLStats.h"
#include "tests/support/TestGL.h"

extern char** environ;

using qfx::PassTimers;

namespace {

// "passes ms: stab 0.412 fields 1.030 ... debris 0.000": every window's label and mean, in order.
const std::string kLineRegex = [] {
  std::string r = "passes ms:";
  for (const char* label : qfx::kPassWindowLabels) r += std::string(" ") + label + R"( (\d+\.\d{3}))";
  return r;
}();

std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fseek(f, 0, SEEK_END);
  return s;
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Real GPU work for a window: a shaded quad into a small float target.
class Work {
 public:
  void Draw() {
    if (!program) {
      program = qfxtest::CompileProgram(qfxtest::kFullscreenVS,
                                        "#version 410\nin vec2 uv; out vec4 o;\n"
                                        "void main(){ float a=0.0; for(int i=0;i<200;++i) a+=sin(a+uv.x*float(i));"
                                        " o=vec4(fract(a)); }\n");
    }
    qfxtest::RenderToFloat(program, 48, 48);
  }
  GLuint program = 0;
};

// One render call as the pipeline makes it: begins the listed windows in order, then ends.
void RunFrame(PassTimers& t, const std::vector<int>& windows, Work* work, int workWindow) {
  for (int k : windows) {
    t.BeginWindow(k);
    if (work && k == workWindow) work->Draw();
  }
  t.EndFrame();
}

TEST(PassTimers, LineAfterEvery30thFrameWithMeansAndZeroForWindowsNotEntered) {
  QFX_REQUIRE_GL();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  PassTimers t(true, out);
  Work work;
  // Frames 1..30: "hist", "pre" and "state" never begun; "main" carries real work in frames 1..15.
  for (int f = 1; f <= 30; ++f) {
    RunFrame(t, {0, 1, 5, 6, 7}, f <= 15 ? &work : nullptr, 5);
    if (f == 29) {
      EXPECT_EQ(ReadAll(out), "") << "nothing before the 30th frame";
    }
  }
  std::vector<std::string> lines = SplitLines(ReadAll(out));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(kLineRegex))) << lines[0];
  EXPECT_EQ(m[3], "0.000");
  EXPECT_EQ(m[4], "0.000");
  EXPECT_EQ(m[5], "0.000");
  EXPECT_GT(std::stod(m[6]), 0.0) << "the main window timed a real draw";

  // Frames 31..60: only "stab" and "debris"; the sums restarted, so "main" is 0 again.
  for (int f = 31; f <= 60; ++f) {
    RunFrame(t, {0, 7}, nullptr, -1);
    if (f == 59) {
      EXPECT_EQ(SplitLines(ReadAll(out)).size(), 1u);
    }
  }
  lines = SplitLines(ReadAll(out));
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(kLineRegex))) << lines[1];
  for (int k : {2, 3, 4, 5, 6, 7}) EXPECT_EQ(m[k], "0.000") << PassTimers::WindowLabel(k - 1);
  EXPECT_EQ(t.FramesCounted(), 60);
  // The full text ends in exactly one newline per line.
  const std::string text = ReadAll(out);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  t.Release();
  glDeleteProgram(work.program);
  std::fclose(out);
}

TEST(PassTimers, DisabledTimersDoNothing) {
  QFX_REQUIRE_GL();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  PassTimers t(false, out);
  const uint64_t created = ffglex::Stats().objectsCreated;
  for (int f = 0; f < 30; ++f) RunFrame(t, {0, 1, 2, 3, 4, 5, 6, 7}, nullptr, -1);
  EXPECT_EQ(ReadAll(out), "");
  EXPECT_EQ(ffglex::Stats().objectsCreated, created);
  std::fclose(out);
}

TEST(PassTimers, QueriesPerContextMadeOnceReleasedByRelease) {
  QFX_REQUIRE_GL();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  PassTimers t(true, out);
  const ffglex::GLStats before = ffglex::Stats();
  for (int f = 0; f < 5; ++f) RunFrame(t, {0, 1, 2, 3, 4, 5, 6, 7}, nullptr, -1);
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 8u) << "one set, made on the first frame";

  // An instance on a second context gets its own set there, without GL errors in either context.
  qfxtest::ExtraContext extra;
  std::string err;
  ASSERT_TRUE(qfxtest::CreateExtraContext(extra, &err)) << err;
  qfxtest::MakeCurrent(extra);
  for (int f = 0; f < 5; ++f) RunFrame(t, {0, 5, 6, 7}, nullptr, -1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 16u);
  t.Release();
  EXPECT_EQ(ffglex::Stats().objectsReleased - before.objectsReleased, 8u);
  qfxtest::MakeMainCurrent();
  qfxtest::DestroyExtraContext(extra);

  for (int f = 0; f < 20; ++f) RunFrame(t, {0, 1, 2, 3, 4, 5, 6, 7}, nullptr, -1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 16u) << "the main context kept its set";
  EXPECT_EQ(SplitLines(ReadAll(out)).size(), 1u) << "frames of both contexts count into one sum";
  t.Release();
  EXPECT_EQ(ffglex::Stats().objectsReleased - before.objectsReleased, 16u);
  // After teardown the next frame makes a fresh set.
  RunFrame(t, {0, 7}, nullptr, -1);
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 24u);
  t.Release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::fclose(out);
}

// ---- the process-wide switch ----

constexpr const char* kChildVar = "QFX_PASSTIMES_CHILD_EXPECT";

// Runs only as the child of ProcessSwitch: flips FX_PASS_TIMES (which must change nothing now),
// checks the switch and renders 30 frames through the process-wide timers to the real stderr.
TEST(PassTimersChild, Body) {
  const char* expect = std::getenv(kChildVar);
  if (!expect) GTEST_SKIP() << "runs only as a child process of PassTimersProcess.*";
  const bool expectOn = std::strcmp(expect, "on") == 0;
  if (std::getenv("FX_PASS_TIMES")) unsetenv("FX_PASS_TIMES");
  else setenv("FX_PASS_TIMES", "1", 1);
  QFX_REQUIRE_GL();
  PassTimers& t = PassTimers::Get();
  EXPECT_EQ(t.Enabled(), expectOn);
  for (int f = 0; f < 30; ++f) RunFrame(t, {0, 1, 2, 3, 4, 5, 6, 7}, nullptr, -1);
  t.Release();
}

struct ChildResult {
  int exitCode = -1;
  std::string err;
};

ChildResult RunChild(const char* passTimes /* nullptr: unset */, const char* expect) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "FX_PASS_TIMES=", 14) == 0 || std::strncmp(*e, kChildVar, std::strlen(kChildVar)) == 0) continue;
    env.emplace_back(*e);
  }
  if (passTimes) env.push_back(std::string("FX_PASS_TIMES=") + passTimes);
  env.push_back(std::string(kChildVar) + "=" + expect);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  char errPath[] = "/tmp/qfx-passtimes-err-XXXXXX";
  const int errFd = mkstemp(errPath);
  ChildResult r;
  if (errFd < 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=PassTimersChild.Body";
  char* argv[] = {&self[0], &filter[0], nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(errFd);
  std::ifstream in(errPath);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  unlink(errPath);
  return r;
}

TEST(PassTimersProcess, SwitchIsReadOnceAtLoadAndAnyValueEnables) {
  struct Case {
    const char* value;
    const char* expect;
  };
  for (const Case& c : {Case{"", "on"}, Case{"0", "on"}, Case{nullptr, "off"}}) {
    SCOPED_TRACE(c.value ? std::string("FX_PASS_TIMES=\"") + c.value + "\"" : std::string("FX_PASS_TIMES unset"));
    const ChildResult r = RunChild(c.value, c.expect);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int lines = 0;
    for (const std::string& l : SplitLines(r.err)) {
      if (l.rfind("passes ms: ", 0) != 0) continue;
      ++lines;
      EXPECT_TRUE(std::regex_match(l, std::regex(kLineRegex))) << l;
    }
    EXPECT_EQ(lines, std::strcmp(c.expect, "on") == 0 ? 1 : 0) << r.err;
  }
}

}  // namespace
