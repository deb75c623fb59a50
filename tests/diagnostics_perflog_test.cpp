// Performance log: settings-folder candidates from the real environment (HOME, XDG_CONFIG_HOME,
// OneDrive, USERPROFILE, PUBLIC all pointed at a temporary tree), the marker and FX_PERF switch,
// the 3-second checks, the 5-second lines and the GPU timestamp ring on llvmpipe. Time comes from
// an injected clock, so nothing here depends on how fast the machine is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/PerfLog.h"
#include "ffgl/GLStats.h"
#include "tests/support/TestGL.h"

namespace fs = std::filesystem;

// A log that gives its timestamp queries back when it goes, as GL teardown does for the plug-in's.
class PerfLog : public qfx::PerfLog {
 public:
  ~PerfLog() { Release(); }
};

namespace {

double g_now = 100.0;
double FakeNow() { return g_now; }

class PerfLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFX_REQUIRE_GL();
    char tmpl[] = "/tmp/qfx-perflog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    home = root + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("OneDrive", (root + "/od").c_str(), 1);
    setenv("USERPROFILE", (root + "/up").c_str(), 1);
    setenv("PUBLIC", (root + "/pub").c_str(), 1);
    unsetenv("FX_PERF");
    docsQ = home + "/Documents/QuarnFX/";
    odQ = root + "/od/Documents/QuarnFX/";
    upQ = root + "/up/Documents/QuarnFX/";
    pubQ = root + "/pub/Documents/QuarnFX/";
    qfx::PerfLog::ResetProcessState();
    qfx::PerfLog::SetClock(FakeNow);
    g_now = 100.0;
  }
  void TearDown() override {
    qfx::PerfLog::SetClock(nullptr);
    qfx::PerfLog::ResetProcessState();
    unsetenv("FX_PERF");
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path).put('\n');
  }
  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // One render call: begin hook now, end hook cpuMs later, GPU finished before the next frame.
  static void Frame(PerfLog& log, const char* name, double cpuMs = 2.0, int w = 1280, int h = 720, float scale = 0.5f) {
    log.FrameSetup(name);
    g_now += cpuMs / 1000.0;
    log.RecordFrame(w, h, scale);
    glFinish();
  }
  // Frames every `step` seconds until the clock reaches `until`.
  static void RunUntil(PerfLog& log, double until, double step = 0.5, const char* name = "Quarn TileShear") {
    while (g_now < until) {
      Frame(log, name);
      g_now += step;
    }
  }

  std::string root, home, docsQ, odQ, upQ, pubQ;
};

TEST_F(PerfLogTest, CandidateFoldersFollowXdgDocumentsThenTheThreeBases) {
  struct Case {
    const char* what;
    std::string userDirs;  // content of user-dirs.dirs; empty: no file
    bool configUnderHome;  // XDG_CONFIG_HOME unset: the file is looked up in $HOME/.config
    std::string expectedDocs;
  };
  const std::vector<Case> cases = {
      {"no user-dirs file", "", false, "/home/Documents/QuarnFX/"},
      {"$HOME-relative entry", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", false,
       "/home/Docs/QuarnFX/"},
      {"absolute entry", "XDG_DOCUMENTS_DIR=\"ROOT/elsewhere/\"\n", false, "/elsewhere/QuarnFX/"},
      {"relative entry is ignored", "XDG_DOCUMENTS_DIR=\"Docs\"\n", false, "/home/Documents/QuarnFX/"},
      {"file in $HOME/.config", "XDG_DOCUMENTS_DIR=\"$HOME/Mine\"\n", true, "/home/Mine/QuarnFX/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root + "/config");
    fs::remove_all(home + "/.config");
    const std::string dir = c.configUnderHome ? home + "/.config" : root + "/config";
    if (c.configUnderHome) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    if (!c.userDirs.empty()) {
      fs::create_directories(dir);
      std::string text = std::regex_replace(c.userDirs, std::regex("ROOT"), root);
      std::ofstream(dir + "/user-dirs.dirs") << text;
    }
    qfx::PerfLog::ResetProcessState();
    const std::vector<std::string> expected = {root + c.expectedDocs, odQ, upQ, pubQ};
    EXPECT_EQ(qfx::PerfLog::CandidateFolders(), expected);
  }

  // Missing and empty bases name no folder.
  unsetenv("OneDrive");
  setenv("PUBLIC", "", 1);
  setenv("HOME", (root + "/other").c_str(), 1);
  qfx::PerfLog::ResetProcessState();
  const std::vector<std::string> expected = {root + "/other/Documents/QuarnFX/", upQ};
  EXPECT_EQ(qfx::PerfLog::CandidateFolders(), expected);
}

TEST_F(PerfLogTest, MarkerInTheEarlierCandidateWins) {
  fs::create_directories(docsQ);  // the local Documents folder exists but holds no marker
  Touch(odQ + "perf_on");
  Touch(pubQ + "perf_on");
  PerfLog log;
  RunUntil(log, 105.6);
  EXPECT_TRUE(log.Enabled());
  EXPECT_EQ(std::string(log.Folder()), odQ);
  EXPECT_EQ(Lines(odQ + "perf.log").size(), 1u);
  EXPECT_FALSE(fs::exists(pubQ + "perf.log"));
  EXPECT_FALSE(fs::exists(docsQ + "perf.log"));
}

TEST_F(PerfLogTest, FxPerfWithoutMarkerLogsToTheFirstCandidateOnlyIfItExists) {
  setenv("FX_PERF", "", 1);  // existence is enough
  fs::create_directories(docsQ);
  {
    PerfLog log;
    RunUntil(log, 105.6);
    EXPECT_EQ(Lines(docsQ + "perf.log").size(), 1u);
  }

  // The first candidate is missing: the line is dropped, and nothing is written anywhere else
  // (not in the other candidates, not in the working directory).
  fs::remove_all(home + "/Documents");
  fs::create_directories(odQ);
  const std::string cwdDir = root + "/cwd";
  fs::create_directories(cwdDir);
  const fs::path oldCwd = fs::current_path();
  fs::current_path(cwdDir);
  qfx::PerfLog::ResetProcessState();
  PerfLog log;
  RunUntil(log, 116.0);
  fs::current_path(oldCwd);
  EXPECT_TRUE(log.Enabled());
  EXPECT_EQ(std::string(log.Folder()), docsQ);
  EXPECT_FALSE(fs::exists(docsQ));
  EXPECT_FALSE(fs::exists(odQ + "perf.log"));
  EXPECT_TRUE(fs::is_empty(cwdDir));
}

TEST_F(PerfLogTest, LineFormatCpuFromTheClockAndGpuMinusOneWithoutSamples) {
  Touch(docsQ + "perf_on");
  PerfLog log;
  // A single frame spanning the whole window: its GPU sample can only be read at a later frame.
  log.FrameSetup("Quarn TileShear");
  g_now += 5.0;
  log.RecordFrame(1920, 1080, 1.0f);
  std::vector<std::string> lines = Lines(docsQ + "perf.log");
  ASSERT_EQ(lines.size(), 1u);
  const std::regex first(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Quarn TileShear    1920x1080  scale 100%    0\.2 fps  )"
      R"(gpu  -1\.00 ms \(max   0\.00\)  cpu 5000\.00 ms \(max 5000\.00\)$)");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];

  // Next window: 11 frames of 2 ms every 0.5 s; the GPU samples arrive through the ring.
  for (int i = 0; i < 11; ++i) {
    g_now += i == 0 ? 0.0 : 0.498;
    Frame(log, "Quarn TileShear");
  }
  lines = Lines(docsQ + "perf.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::regex second(
      R"(^.{19}  Quarn TileShear    1280x720   scale  50%    2\.2 fps  )"
      R"(gpu +(\d+\.\d\d) ms \(max +(\d+\.\d\d)\)  cpu  2\.00 ms \(max  2\.00\)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, second)) << lines[1];
  EXPECT_LE(std::stod(m[1]), std::stod(m[2]));
}

TEST_F(PerfLogTest, NameIsCutOrPaddedToSixteen) {
  Touch(docsQ + "perf_on");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOP"},
      {"Short", "Short           "},
      {"", "                "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.first + "'");
    fs::remove(docsQ + "perf.log");
    PerfLog log;
    RunUntil(log, g_now + 5.6, 0.5, c.first);
    const std::vector<std::string> lines = Lines(docsQ + "perf.log");
    ASSERT_EQ(lines.size(), 1u) << c.first;
    EXPECT_EQ(lines[0].substr(19, 20), "  " + c.second + "  ") << lines[0];
  }
}

TEST_F(PerfLogTest, TwoInstancesEachWriteTheirOwnLines) {
  Touch(docsQ + "perf_on");
  PerfLog a, b;
  while (g_now < 110.8) {
    Frame(a, "Instance A");
    Frame(b, "Instance B", 3.0);
    g_now += 0.5;
  }
  const std::vector<std::string> lines = Lines(docsQ + "perf.log");
  ASSERT_EQ(lines.size(), 4u);
  int countA = 0, countB = 0;
  for (const std::string& l : lines) {
    if (l.find("Instance A        ") != std::string::npos && l.find("cpu  2.00") != std::string::npos) ++countA;
    if (l.find("Instance B        ") != std::string::npos && l.find("cpu  3.00") != std::string::npos) ++countB;
  }
  EXPECT_EQ(countA, 2);
  EXPECT_EQ(countB, 2);
}

TEST_F(PerfLogTest, RemovingTheMarkerStopsAtTheNextCheckAndANewMarkerStartsAFreshWindow) {
  Touch(docsQ + "perf_on");
  PerfLog log;
  Frame(log, "Quarn TileShear");  // t = 100: check, enabled
  ASSERT_TRUE(log.Enabled());
  fs::remove(docsQ + "perf_on");
  g_now = 102.0;
  Frame(log, "Quarn TileShear");
  EXPECT_TRUE(log.Enabled()) << "no check before 3 s";
  g_now = 103.0;
  Frame(log, "Quarn TileShear");
  EXPECT_FALSE(log.Enabled());
  RunUntil(log, 111.0);
  EXPECT_FALSE(fs::exists(docsQ + "perf.log"));

  Touch(docsQ + "perf_on");
  const double markerTime = g_now;
  RunUntil(log, 115.0);  // the first check after the marker (at most 3 s later) starts a window
  EXPECT_TRUE(log.Enabled());
  EXPECT_FALSE(fs::exists(docsQ + "perf.log"));
  RunUntil(log, markerTime + 3.0 + 5.6);
  EXPECT_EQ(Lines(docsQ + "perf.log").size(), 1u);
}

TEST_F(PerfLogTest, QueriesAreMadeOnceAndDeletedByRelease) {
  Touch(docsQ + "perf_on");
  PerfLog log;
  const ffglex::GLStats before = ffglex::Stats();
  Frame(log, "Quarn TileShear");
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 8u);
  for (int i = 0; i < 10; ++i) {
    g_now += 0.1;
    Frame(log, "Quarn TileShear");
  }
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 8u) << "warm frames make no queries";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  log.Release();
  EXPECT_FALSE(log.Enabled());
  EXPECT_EQ(ffglex::Stats().objectsReleased - before.objectsReleased, 8u);
  log.Release();  // a second teardown deletes nothing more
  EXPECT_EQ(ffglex::Stats().objectsReleased - before.objectsReleased, 8u);

  // After a new GL initialisation the next check enables it again with fresh queries.
  g_now += 3.0;
  Frame(log, "Quarn TileShear");
  EXPECT_TRUE(log.Enabled());
  EXPECT_EQ(ffglex::Stats().objectsCreated - before.objectsCreated, 16u);
  log.Release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
