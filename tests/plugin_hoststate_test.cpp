// The host's GL state around frames of the plug-in, through plugMain exactly as a host calls it:
// a host that keeps a clear colour of its own gets it back on every path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/gl/GLStateCheck.h"
#include "host/gl/HostGL.h"
#include "host/media/SynthDancer.h"
#include "tests/support/PluginHostFixture.h"
#include "tests/support/PluginParams.h"

using namespace fxhost;

namespace {

const bool kDemoClock = setenv("FX_DEMO_CLOCK", "1", 1) == 0;

constexpr uint32_t kW = 64, kH = 36;

// Parameters by name and option index, as a host sends them.
using Settings = std::vector<std::pair<const char*, float>>;
struct Path {
  const char* name;
  Settings settings;
};
const Path kPaths[] = {
    {"defaults", {}},
    {"Render_Scale 50%", {{"Render_Scale", 3.0f}}},
    {"debris", {{"Material", 1.0f}, {"Scope", 1.0f}}},
};

// The real plug-in with a host clear colour that is not GL's initial one.
class PluginHostState : public qfxtest::PluginHostFixture {
 protected:
  static constexpr float kClear[4] = {0.1f, 0.2f, 0.3f, 0.4f};

  void SetUp() override {
    ASSERT_TRUE(kDemoClock);
    PluginHostFixture::SetUp();
    if (HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(io.CreateOutput(kW, kH, &err)) << err;
    ASSERT_TRUE(io.UploadInput(SynthDancer(kW, kH, 0.4), false, &err)) << err;
    GL().ClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
  }
  void ExpectHostState(const std::string& when) {
    ExpectedHostState expected{io.OutputFbo(), io.OutputFbo(), io.Viewport(), true};
    for (int c = 0; c < 4; ++c) expected.clearColour[c] = kClear[c];
    const std::string problems = CheckDefaultState(expected);
    EXPECT_TRUE(problems.empty()) << when << ": " << problems;
    // Each report names only what the call it follows left changed.
    if (!problems.empty()) ResetDefaultState(expected);
  }
};

// The first frames make and clear the targets of their path, later ones clear only what they draw
// into: both kinds must leave the host's clear colour, as must start-up, whose priming frames take
// every path.
TEST_F(PluginHostState, EveryPathLeavesTheHostsClearColour) {
  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.name);
    std::string err;
    io.BindOutput();
    ASSERT_TRUE(inst.Instantiate(kW, kH, &err)) << err;
    ExpectHostState("after FF_INSTANTIATE_GL");
    for (const auto& s : path.settings)
      ASSERT_EQ(inst.SetParameter(qfxtest::ParamIndex(lib, s.first), s.second), kFFSuccess);
    for (int n = 0; n < 3; ++n) {
      io.ClearOutput();
      ASSERT_EQ(Frame(io.InputTexture(), 1.0 + n / 30.0), kFFSuccess);
      ExpectHostState("after frame " + std::to_string(n));
    }
    io.BindOutput();
    ASSERT_TRUE(inst.Deinstantiate());
    ExpectHostState("after FF_DEINSTANTIATE_GL");
  }
}

}  // namespace
