// The real plug-in through the headless host with every main-target path and feature on: the GL
// state handed back after every call is the host's default state, and frames are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/RenderJob.h"
#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLStateCheck.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/SynthDancer.h"

namespace fs = std::filesystem;

// Each case renders four padded 64 x 36 frames of the synthetic dancer with state checking on;
// every state violation that RunRender collects becomes a separate test failure.
TEST(PluginGLState, EveryPathLeavesTheHostsDefaultState) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // Settings here are given by name and option label as strings, for example "50%" or "Person",
  // rather than by option index.
  const std::pair<const char*, Settings> cases[] = {
      {"defaults", {}},
      {"scaled", {{"Render_Scale", "50%"}}},
      {"debris", {{"Material", "Auto"}, {"Scope", "Person"}}},
      {"debris scaled", {{"Material", "Sparks"}, {"Scope", "Person"}, {"Render_Scale", "75%"}}},
      {"reveal and 3D", {{"Motion_Mode", "Motion"}, {"Scope", "Person"}, {"Studio_3D", "1"}, {"Volume_3D", "1"}}},
      {"luma key", {{"Scope", "Person"}, {"Mask_Source", "Luma Key"}, {"Edge_Smooth", "0"}}},
  };
  const fs::path dir = fs::path(QFX_TEST_OUTPUT_DIR) / "plugin_state";
  // Emptied first so that the directory holds only this run's PNGs.
  fs::remove_all(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    fxhost::RenderOptions o;
    o.pluginPath = QFX_PLUGIN_PATH;
    o.input = "synth:dancer";
    // The %d in the pattern takes each frame's number; spaces become underscores, so "debris
    // scaled" writes debris_scaled_%d.png.
    o.output = (dir / (std::string(c.first) + "_%d.png")).string();
    for (char& ch : o.output)
      if (ch == ' ') ch = '_';
    o.width = 64;
    o.height = 36;
    o.frames = 4;
    o.pad = true;
    o.checkState = true;
    o.settings = c.second;
    fxhost::RenderResult r;
    EXPECT_TRUE(fxhost::RunRender(o, &r)) << r.error;
    // One file is expected for each of the four requested frames.
    EXPECT_EQ(r.written.size(), 4u);
    for (const auto& v : r.stateViolations) ADD_FAILURE() << v;
  }
}

TEST(PluginGLState, AFailedFrameAlsoLeavesTheDefaultStateAndTheNextOneWorks) {
  fxhost::EglContext ctx;
  std::string err;
  ASSERT_TRUE(ctx.Create(&err)) << err;
  fxhost::PluginLibrary lib;
  ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  fxhost::FrameIO io;
  ASSERT_TRUE(io.CreateOutput(64, 36, &err)) << err;
  fxhost::Image in = fxhost::SynthDancer(64, 36, 0.2);
  ASSERT_TRUE(io.UploadInput(in, false, &err)) << err;
  io.BindOutput();
  fxhost::PluginInstance inst(lib);
  ASSERT_TRUE(inst.Instantiate(64, 36, &err)) << err;
  // Renders one frame at time t and checks the default state straight after, whether the frame
  // succeeded or failed; the caller checks the returned code.
  auto frame = [&](double t) {
    inst.SetTime(t);
    io.BindOutput();
    fxhost::TextureStruct* tex = io.InputTexture();
    const uint32_t r = inst.Process(&tex, 1, io.OutputFbo());
    const std::string problems = fxhost::CheckDefaultState(io.OutputFbo(), io.Viewport());
    EXPECT_TRUE(problems.empty()) << problems;
    return r;
  };
  EXPECT_EQ(frame(0.0), fxhost::kFFSuccess);
  // An input that names no texture of the context: the frame fails cleanly.
  const uint32_t goodName = io.InputTexture()->Handle;
  io.InputTexture()->Handle = 0x7FFF1234u;
  EXPECT_EQ(frame(0.1), fxhost::kFFFail);
  // The real name is put back so that the later frames read the dancer again.
  io.InputTexture()->Handle = goodName;
  // A 1 x 16384 viewport (once a failing frame: fields 480 x 7,864,320) renders within its budget.
  ASSERT_EQ(inst.Resize(1, 16384), fxhost::kFFSuccess);
  EXPECT_EQ(frame(0.15), fxhost::kFFSuccess);
  // Back at the original size, a frame must succeed, so the failed frame and the tall viewport
  // left nothing behind.
  ASSERT_EQ(inst.Resize(64, 36), fxhost::kFFSuccess);
  EXPECT_EQ(frame(0.2), fxhost::kFFSuccess);
  io.BindOutput();
  // Torn down in the reverse order of setup: the instance, then the frame buffers, the library,
  // and the context last.
  inst.Deinstantiate();
  io.Release();
  lib.Unload();
  ctx.Destroy();
}
