// How much of its GL state a warm frame of the plug-in asks the host's context for, through
// plugMain exactly as a host calls it. On a driver that runs GL on a thread of its own (NVIDIA's
// threaded optimisation, Mesa's glthread) every query waits for that thread to catch up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "effect/TileShear.h"
#include "ffgl/GLStats.h"
#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/SynthDancer.h"
#include "tests/support/PluginParams.h"

// The plug-in linked into this test (effect/Registration.cpp), declared as a host sees it: its GL
// statistics are this process's.
extern "C" fxhost::FFMixed plugMain(uint32_t functionCode, fxhost::FFMixed inputValue, fxhost::FFInstanceID instanceID);

using namespace fxhost;

namespace {

const bool kDemoClock = setenv("FX_DEMO_CLOCK", "1", 1) == 0;

constexpr uint32_t kW = 64, kH = 36;

// A path through the frame, its settings (parameters by name, options by index, as a host sends
// them) and the most state queries a warm frame on it may make.
struct Path {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
  bool debris;
  uint64_t mostQueries;
};

// Every frame reads the host's framebuffers and viewport once (3 queries) and the sampler objects
// a host may have left on the 16 units the passes sample from (16). Debris adds the host's colour
// format, which decides its composing target (9), and the stencil, depth and colour-mask state its
// composing changes and puts back (17).
const Path kPaths[] = {
    {"defaults", {}, false, 3 + 16},
    {"Render_Scale 50%", {{"Render_Scale", 3.0f}}, false, 3 + 16},
    {"debris", {{"Material", 1.0f}, {"Scope", 1.0f}}, true, 3 + 16 + 9 + 17},
};

TEST(PluginStateQueries, AWarmFrameReadsTheHostsStateOnce) {
  ASSERT_TRUE(kDemoClock);
  EglContext ctx;
  std::string err;
  ASSERT_TRUE(ctx.Create(&err)) << err;
  PluginLibrary lib;
  lib.Link(&plugMain, nullptr);
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  FrameIO io;
  ASSERT_TRUE(io.CreateOutput(kW, kH, &err)) << err;
  ASSERT_TRUE(io.UploadInput(SynthDancer(kW, kH, 0.4), false, &err)) << err;
  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.name);
    io.BindOutput();
    PluginInstance inst(lib);
    ASSERT_TRUE(inst.Instantiate(kW, kH, &err)) << err;
    for (const auto& s : path.settings)
      EXPECT_EQ(inst.SetParameter(qfxtest::ParamIndex(lib, s.first), s.second), kFFSuccess);
    const auto frame = [&](int n) {
      io.ClearOutput();
      inst.SetTime(1.0 + n / 30.0);
      TextureStruct* inputs[1] = {io.InputTexture()};
      EXPECT_EQ(inst.Process(inputs, 1, io.OutputFbo()), kFFSuccess);
    };
    // Targets are made in the first frames; the frames after them are warm.
    for (int n = 0; n < 3; ++n) frame(n);
    constexpr int kWarmFrames = 4;
    const uint64_t before = ffglex::Stats().stateQueries;
    for (int n = 3; n < 3 + kWarmFrames; ++n) frame(n);
    const uint64_t queries = ffglex::Stats().stateQueries - before;
    std::printf("  %s: %.2f state queries a warm frame\n", path.name, double(queries) / kWarmFrames);
    EXPECT_LE(queries, path.mostQueries * kWarmFrames);
    const auto* effect = dynamic_cast<const IMAG_TileShear*>(static_cast<CFFGLPlugin*>(inst.Id()));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->Debris().EffectOutputTexture() != 0, path.debris) << "the frames took another path";
    io.BindOutput();
    EXPECT_TRUE(inst.Deinstantiate());
  }
  io.Release();
  lib.Unload();
  ctx.Destroy();
}

}  // namespace
