// Hosts that differ from ours, through plugMain of the real plug-in exactly as a host calls it:
// viewports of every shape, input textures with padding or a REPEAT wrap mode, and calls made
// while no GL context is current.
#include <gtest/gtest.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLStateCheck.h"
#include "host/gl/HostGL.h"
#include "host/loader/PluginLibrary.h"
#include "tests/support/PluginHostFixture.h"
#include "tests/support/PluginParams.h"
#include "host/media/SynthDancer.h"

using namespace fxhost;

namespace {

// The block jumps follow the host clock under FX_DEMO_CLOCK, so the frames below see a new jump
// pattern each; the plug-in reads the switch once, at its first frame, hence before any test.
const bool kDemoClock = setenv("FX_DEMO_CLOCK", "1", 1) == 0;

using qfxtest::ParamIndex;

// Every pixel opaque (the input is) and a valid premultiplied colour; empty when so.
std::string CheckOpaquePremultiplied(const Image& img) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.Pixel(x, y);
      if (p[3] != 255 || p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "pixel (%d, %d) = (%d, %d, %d, %d)", x, y, p[0], p[1], p[2], p[3]);
        return buf;
      }
    }
  return "";
}

// The real plug-in loaded, initialised and instantiated in a headless context.
class HostCases : public qfxtest::PluginHostFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDemoClock);
    PluginHostFixture::SetUp();
  }
};

// ---- viewports -------------------------------------------------------------------------------

// Every frame of every viewport shape renders and is a valid picture. Tall outputs used to ask
// for fields beyond the texture limit (16 x 1024 failed every frame) or of 480 x 16320 texels.
TEST_F(HostCases, EveryViewportRendersEveryFrame) {
  struct Case {
    unsigned w, h;
    int outW, outH;  // the host framebuffer; smaller than the viewport only for the largest one
  };
  const Case cases[] = {
      {1, 1, 1, 1},       {1, 34, 1, 34},         {16, 1024, 16, 1024}, {32, 2048, 32, 2048},
      {16, 16384, 16, 16384}, {34, 1, 34, 1},       {16384, 16, 16384, 16},
      {192, 108, 192, 108}, {16384, 16384, 64, 64},
  };
  std::string err;
  Image input;
  input.Resize(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = input.Pixel(x, y);
      p[0] = uint8_t(x * 16);
      p[1] = uint8_t(255 - y * 16);
      p[2] = 90;
      p[3] = 255;
    }
  ASSERT_TRUE(io.CreateOutput(1, 1, &err)) << err;
  ASSERT_TRUE(io.UploadInput(input, false, &err)) << err;
  io.BindOutput();
  ASSERT_TRUE(inst.Instantiate(1920, 1080, &err)) << err;
  // Debris on, so the pooled effect output and the debris targets follow the viewport as well.
  ASSERT_EQ(inst.SetParameter(ParamIndex(lib, "Material"), 3.0f), kFFSuccess);

  const auto start = std::chrono::steady_clock::now();
  double t = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_TRUE(io.CreateOutput(c.outW, c.outH, &err)) << err;
    io.BindOutput();
    ASSERT_EQ(inst.Resize(c.w, c.h), kFFSuccess);
    const ViewportStruct hostViewport{0, 0, c.w, c.h};
    GL().Viewport(0, 0, GLsizei(c.w), GLsizei(c.h));
    const auto caseStart = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 2; ++frame) {
      io.ClearOutput();
      GL().Viewport(0, 0, GLsizei(c.w), GLsizei(c.h));
      ASSERT_EQ(Frame(io.InputTexture(), t += 1.0 / 60.0), kFFSuccess) << "frame " << frame;
      const std::string state = CheckDefaultState(io.OutputFbo(), hostViewport);
      EXPECT_TRUE(state.empty()) << state;
      Image out;
      ASSERT_TRUE(io.ReadOutput(&out));
      const std::string bad = CheckOpaquePremultiplied(out);
      EXPECT_TRUE(bad.empty()) << "frame " << frame << ": " << bad;
    }
    std::printf("  %ux%u: %.2f s\n", c.w, c.h,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - caseStart).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("viewport table: %zu viewports x 2 frames in %.2f s\n", sizeof cases / sizeof cases[0], seconds);
  RecordProperty("viewport_table_seconds", std::to_string(seconds));
}

// ---- input taps ------------------------------------------------------------------------------

// Mix 0 shows the input, displaced sideways where a block jumps; at the picture's edges a jump
// must still read the picture, never the texture's padding nor (with REPEAT) its opposite edge.
TEST_F(HostCases, InputTapsStayOnThePictureWhateverThePaddingAndWrapMode) {
  // 40 rows: one output row per row of jumping blocks; wide, so that the analysis fields are small.
  constexpr int kW = 240, kH = 40;
  struct Case {
    const char* what;
    int padX, padY;       // texture larger than the picture by this much
    uint8_t padValue;     // grey level of the padding
    GLint wrap;
    float scope;          // 0 Full Frame (the host texture is read directly), 1 Person (stabilised copy)
  };
  const Case cases[] = {
      {"clamp to edge", 0, 0, 0, GL_CLAMP_TO_EDGE, 0.0f},
      {"REPEAT", 0, 0, 0, GL_REPEAT, 0.0f},
      {"black padding", 17, 9, 0, GL_CLAMP_TO_EDGE, 0.0f},
      {"white padding, REPEAT", 17, 9, 255, GL_REPEAT, 0.0f},
      {"REPEAT, stabilised", 0, 0, 0, GL_REPEAT, 1.0f},
      {"black padding, stabilised", 17, 9, 0, GL_CLAMP_TO_EDGE, 1.0f},
      {"white padding, REPEAT, stabilised", 17, 9, 255, GL_REPEAT, 1.0f},
  };
  std::string err;
  ASSERT_TRUE(io.CreateOutput(kW, kH, &err)) << err;
  io.BindOutput();
  ASSERT_TRUE(inst.Instantiate(kW, kH, &err)) << err;
  ASSERT_EQ(inst.SetParameter(ParamIndex(lib, "Mix"), 0.0f), kFFSuccess);
  const uint32_t scope = ParamIndex(lib, "Scope");
  const HostGL& gl = GL();
  double t = 10.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(inst.SetParameter(scope, c.scope), kFFSuccess);
    // Left half black, right half white, opaque; the padding right of and above the picture.
    const int hw = kW + c.padX, hh = kH + c.padY;
    std::vector<uint8_t> texels(size_t(hw) * hh * 4, 255);
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < hw; ++x) {
        uint8_t* p = &texels[(size_t(y) * hw + x) * 4];
        const bool picture = x < kW && y < kH;
        p[0] = p[1] = p[2] = picture ? (x < kW / 2 ? 0 : 255) : c.padValue;
      }
    GLuint tex = 0;
    gl.GenTextures(1, &tex);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, c.wrap);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, c.wrap);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    TextureStruct input{uint32_t(kW), uint32_t(kH), uint32_t(hw), uint32_t(hh), tex};

    // Every frame is a new jump pattern (8 a second); one block in about 33 jumps outwards, so
    // 12 frames see some 14 of the 40 edge blocks on each side do so.
    int worstLeft = 0, worstRight = 255;
    for (int frame = 0; frame < 12; ++frame) {
      io.BindOutput();
      io.ClearOutput();
      ASSERT_EQ(Frame(&input, t += 0.125), kFFSuccess);
      Image out;
      ASSERT_TRUE(io.ReadOutput(&out));
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 3; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            worstLeft = std::max(worstLeft, int(out.Pixel(x, y)[ch]));
            worstRight = std::min(worstRight, int(out.Pixel(kW - 1 - x, y)[ch]));
          }
    }
    // No white in the three leftmost columns, no black in the three rightmost.
    EXPECT_LE(worstLeft, 2);
    EXPECT_GE(worstRight, 253);
    gl.DeleteTextures(1, &tex);
  }
}

// ---- no GL context ---------------------------------------------------------------------------

// Settings under which an instance holds every kind of GL object when the context goes away: the
// defaults; a pooled reduced-size target; debris with its targets, stencil and pooled effect
// output (the dancer's edge gives it pieces). The tests run with assertions on, so an owner that
// a teardown without GL leaves holding a name aborts the process.
struct NoContextCase {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
};

class HostCasesNoContext : public HostCases, public ::testing::WithParamInterface<NoContextCase> {};

INSTANTIATE_TEST_SUITE_P(
    Settings, HostCasesNoContext,
    ::testing::Values(NoContextCase{"Defaults", {}}, NoContextCase{"ReducedSize", {{"Render_Scale", 3.0f}}},
                      NoContextCase{"DebrisAlive", {{"Scope", 1.0f}, {"Material", 1.0f}, {"Debris", 1.0f}}}),
    [](const ::testing::TestParamInfo<NoContextCase>& info) { return std::string(info.param.name); });

TEST_P(HostCasesNoContext, NothingTouchesGLAndTeardownStillFreesTheInstance) {
  std::string err;
  const Image input = SynthDancer(64, 36, 0.5);
  ASSERT_TRUE(io.CreateOutput(64, 36, &err)) << err;
  ASSERT_TRUE(io.UploadInput(input, false, &err)) << err;
  io.BindOutput();
  ASSERT_TRUE(inst.Instantiate(64, 36, &err)) << err;
  for (const auto& setting : GetParam().settings)
    ASSERT_EQ(inst.SetParameter(ParamIndex(lib, setting.first), setting.second), kFFSuccess) << setting.first;
  for (int n = 0; n < 6; ++n) ASSERT_EQ(Frame(io.InputTexture(), 1.0 + n / 30.0), kFFSuccess);

  SetPluginLogEcho(false);
  TakePluginLog();
  EglContext::ReleaseCurrent();
  // A frame or a new instance needs GL: refused.
  EXPECT_EQ(Frame(io.InputTexture(), 2.0), kFFFail);
  PluginInstance second(lib);
  EXPECT_FALSE(second.Instantiate(64, 36, &err));
  EXPECT_FALSE(second.Valid());
  // Calls that need no GL carry on.
  EXPECT_EQ(inst.SetParameter(0, 0.25f), kFFSuccess);
  EXPECT_FLOAT_EQ(inst.GetParameter(0), 0.25f);
  EXPECT_EQ(inst.Resize(32, 16), kFFSuccess);
  // GL teardown frees the instance and says that its GL objects stayed behind.
  const FFInstanceID dead = inst.Id();
  EXPECT_TRUE(inst.Deinstantiate());
  const std::vector<std::string> log = TakePluginLog();
  SetPluginLogEcho(true);
  bool told = false;
  for (const std::string& line : log) told |= line.find("GL objects could not be released") != std::string::npos;
  EXPECT_TRUE(told) << (log.empty() ? "no log lines" : log.back());
  EXPECT_EQ(lib.Call(kGetParameter, MixedUInt(0), dead).UIntValue, kFFFail);

  // With the context back, a new instance renders as usual.
  ASSERT_TRUE(ctx.MakeCurrent());
  io.BindOutput();
  ASSERT_TRUE(inst.Instantiate(64, 36, &err)) << err;
  io.ClearOutput();
  ASSERT_EQ(Frame(io.InputTexture(), 3.0), kFFSuccess);
  Image out;
  ASSERT_TRUE(io.ReadOutput(&out));
  int covered = 0;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    ASSERT_LE(std::max({out.rgba[i], out.rgba[i + 1], out.rgba[i + 2]}), out.rgba[i + 3]) << "pixel " << i / 4;
    covered += out.rgba[i + 3] > 0;
  }
  EXPECT_GT(covered, 0) << "the new instance draws the dancer";
  const std::string state = CheckDefaultState(io.OutputFbo(), io.Viewport());
  EXPECT_TRUE(state.empty()) << state;
}

}  // namespace
