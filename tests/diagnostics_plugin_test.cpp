// The diagnostics as a host sees them: the real plug-in, loaded through the headless host with
// FX_PASS_TIMES and FX_PERF in its environment, prints its pass times to stderr every 30 frames
// and appends its line to perf.log in the settings folder (a temporary HOME), with its own name,
// the host viewport and the render scale of the frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/SynthDancer.h"

namespace fs = std::filesystem;
using namespace fxhost;

namespace {

TEST(DiagnosticsThroughPlugin, PassTimesOnStderrAndPerfLogInTheSettingsFolder) {
  char tmpl[] = "/tmp/qfx-diag-plugin-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string folder = root + "/home/Documents/QuarnFX/";
  fs::create_directories(folder);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  for (const char* v : {"OneDrive", "USERPROFILE", "PUBLIC"}) setenv(v, (root + "/" + v).c_str(), 1);
  setenv("FX_PERF", "", 1);
  setenv("FX_PASS_TIMES", "", 1);  // before the plug-in is loaded: it reads the switch then

  SetPluginLogEcho(false);
  std::string err;
  PluginLibrary lib;
  PluginInfo info;
  std::vector<ParameterInfo> params;
  ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
  ASSERT_TRUE(lib.ReadInfo(&info, &err)) << err;
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  ASSERT_TRUE(lib.ReadParameters(&params, &err)) << err;
  EglContext ctx;
  ASSERT_TRUE(ctx.Create(&err)) << err;
  FrameIO io;
  const int w = 40, h = 24;
  ASSERT_TRUE(io.CreateOutput(w, h, &err)) << err;
  ASSERT_TRUE(io.UploadInput(SynthDancer(w, h, 0.0), false, &err)) << err;
  io.BindOutput();
  PluginInstance inst(lib);
  ASSERT_TRUE(inst.Instantiate(w, h, &err)) << err;
  bool scaleSet = false;
  for (const ParameterInfo& p : params) {
    if (p.name != "Render_Scale") continue;
    for (const OptionElement& o : p.options) {
      if (o.name == "50%") scaleSet = inst.SetParameter(p.index, o.value) == kFFSuccess;
    }
  }
  ASSERT_TRUE(scaleSet);

  int frame = 0;
  auto render = [&] {
    if (lib.SupportsSetTime()) inst.SetTime(frame / 30.0);
    io.BindOutput();
    TextureStruct* inputs[1] = {io.InputTexture()};
    EXPECT_EQ(inst.Process(inputs, 1, io.OutputFbo()), kFFSuccess);
    ++frame;
  };

  testing::internal::CaptureStderr();
  for (int i = 0; i < 30; ++i) render();
  const std::string timerText = testing::internal::GetCapturedStderr();
  const std::regex timerLine(
      R"(passes ms: stab \d+\.\d{3} fields \d+\.\d{3} hist \d+\.\d{3} pre \d+\.\d{3} state \d+\.\d{3} )"
      R"(main \d+\.\d{3} blit \d+\.\d{3} debris \d+\.\d{3}\n)");
  EXPECT_TRUE(std::regex_match(timerText, timerLine)) << "[" << timerText << "]";

  // The first log line follows 5 s after the first frame (slow frames may have written it, or
  // more, already); the limit below only stops a broken build from spinning for ever.
  const std::string logPath = folder + "perf.log";
  for (int i = 0; i < 600 && !fs::exists(logPath); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    render();
  }
  inst.Deinstantiate();
  io.Release();
  lib.Deinitialise();
  lib.Unload();
  ctx.Destroy();

  std::ifstream in(logPath);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 1u);
  const std::regex logLine(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Quarn TileShear      40x24    scale  50%  +\d+\.\d fps  )"
      R"(gpu +-?\d+\.\d\d ms \(max +\d+\.\d\d\)  cpu +\d+\.\d\d ms \(max +\d+\.\d\d\)$)");
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, logLine)) << l;
  std::vector<std::string> elsewhere;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == "perf.log" && e.path() != fs::path(logPath)) elsewhere.push_back(e.path());
  EXPECT_TRUE(elsewhere.empty());
  fs::remove_all(root);
}

}  // namespace
