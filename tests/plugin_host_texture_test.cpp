// However a host sets up its input texture (filters, wrap modes, mipmap levels, sampler objects of
// its own on the units), the real plug-in, driven through plugMain, renders the picture it renders
// from a LINEAR, CLAMP_TO_EDGE texture, and leaves the texture's parameters and the host's sampler
// bindings as they were.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/gl/FrameIO.h"
#include "host/loader/PluginLibrary.h"
#include "tests/support/PluginParams.h"
#include "host/media/SynthDancer.h"
#include "tests/support/TestGL.h"

using namespace fxhost;

// The host's GL table (host/gl/HostGL.h, which cannot sit beside GLEW's header in one file), for
// FrameIO in the tests' own contexts.
namespace fxhost {
bool LoadHostGL(std::string* err);
}

namespace {

const bool kDemoClock = setenv("FX_DEMO_CLOCK", "1", 1) == 0;

// The input is smaller than the output, so the fields and the main pass read between texels.
constexpr int kInW = 96, kInH = 54, kOutW = 200, kOutH = 112;
constexpr int kFrames = 3;
constexpr GLuint kUnits = 16;

using qfxtest::ParamIndex;

// How the host made its texture. `setParams` false leaves GL's defaults (NEAREST_MIPMAP_LINEAR,
// LINEAR, REPEAT) on a texture with level 0 only; `levels` gives it a full mipmap chain whose
// smaller levels are not the picture; `hostSamplers` binds a sampler object of the host's on every
// unit the plug-in may use. An sRGB-format texture holds the same bytes: the plug-in reads the
// stored values of an 8-bit texture, whatever its encoding (hosts such as OBS keep video in sRGB
// textures without its being sRGB-encoded light).
struct TextureSetup {
  const char* what;
  bool setParams;
  GLint minFilter, magFilter, wrap;
  bool levels;
  bool hostSamplers;
  GLint format = GL_RGBA8;
};

const TextureSetup kReference{"LINEAR, CLAMP_TO_EDGE", true, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, false, false};
const TextureSetup kSetups[] = {
    {"LINEAR, REPEAT", true, GL_LINEAR, GL_LINEAR, GL_REPEAT, false, false},
    {"LINEAR, MIRRORED_REPEAT", true, GL_LINEAR, GL_LINEAR, GL_MIRRORED_REPEAT, false, false},
    {"NEAREST, CLAMP_TO_EDGE", true, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, false, false},
    {"NEAREST, REPEAT", true, GL_NEAREST, GL_NEAREST, GL_REPEAT, false, false},
    {"GL's defaults (a mipmapping filter, no levels)", false, 0, 0, 0, false, false},
    {"LINEAR_MIPMAP_LINEAR with levels", true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, true, false},
    {"NEAREST_MIPMAP_NEAREST, MIRRORED_REPEAT, no levels", true, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST,
     GL_MIRRORED_REPEAT, false, false},
    {"host samplers on every unit", true, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, false, true},
    {"SRGB8_ALPHA8", true, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, false, false, GL_SRGB8_ALPHA8},
};

using Settings = std::vector<std::pair<const char*, float>>;
struct Look {
  const char* what;
  Settings settings;
};
// The host texture is read by the main pass and the mask (defaults), by the stabiliser and the
// luma key (Person), and at a reduced size.
const Look kLooks[] = {
    {"defaults", {}},
    {"Person, Luma Key", {{"Scope", 1.0f}, {"Mask_Source", 1.0f}}},
    {"Render_Scale 50%, Motion", {{"Render_Scale", 3.0f}, {"Motion_Mode", 1.0f}}},
};

// The texture parameters a host may rely on.
struct TexParams {
  GLint min = 0, mag = 0, s = 0, t = 0;
  bool operator==(const TexParams& o) const { return min == o.min && mag == o.mag && s == o.s && t == o.t; }
};
TexParams ReadParams(GLuint tex) {
  TexParams p;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &p.min);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &p.mag);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &p.s);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &p.t);
  glBindTexture(GL_TEXTURE_2D, 0);
  return p;
}

std::vector<GLuint> SamplerBindings() {
  std::vector<GLuint> bound(kUnits);
  for (GLuint unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint s = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &s);
    bound[unit] = GLuint(s);
  }
  glActiveTexture(GL_TEXTURE0);
  return bound;
}

class HostTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDemoClock);
    QFX_REQUIRE_GL();
    std::string err;
    ASSERT_TRUE(LoadHostGL(&err)) << err;
    ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
    ASSERT_TRUE(lib.Initialise(&err)) << err;
    ASSERT_TRUE(io.CreateOutput(kOutW, kOutH, &err)) << err;
    io.BindOutput();
    // Kept alive throughout, so that every instance below shares its programs and starts at once.
    ASSERT_TRUE(keeper.Instantiate(kOutW, kOutH, &err)) << err;
    glGenSamplers(1, &hostSampler);
    glSamplerParameteri(hostSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(hostSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(hostSampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(hostSampler, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
  }
  void TearDown() override {
    io.BindOutput();
    if (keeper.Valid()) keeper.Deinstantiate();
    glDeleteSamplers(1, &hostSampler);
    io.Release();
    lib.Unload();
  }

  // The dancer at time t in a texture made as `setup` says.
  GLuint MakeInput(const TextureSetup& setup, double t) {
    const Image picture = SynthDancer(kInW, kInH, t);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Rows bottom first, as GL has them.
    std::vector<uint8_t> rows(picture.rgba.size());
    for (int y = 0; y < kInH; ++y)
      std::copy(picture.Pixel(0, kInH - 1 - y), picture.Pixel(0, kInH - 1 - y) + kInW * 4, &rows[size_t(y) * kInW * 4]);
    glTexImage2D(GL_TEXTURE_2D, 0, setup.format, kInW, kInH, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (setup.levels) {
      glGenerateMipmap(GL_TEXTURE_2D);
      // Smaller levels that are not the picture: sampling one of them shows.
      const std::vector<uint8_t> red(size_t(kInW) * kInH * 4, 200);
      for (int level = 1, w = kInW / 2, h = kInH / 2; w >= 1 && h >= 1; ++level, w /= 2, h /= 2)
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, red.data());
    }
    if (setup.setParams) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, setup.minFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, setup.magFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, setup.wrap);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, setup.wrap);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
  }

  // kFrames frames of a new instance with `look`, from inputs made as `setup` says. Checks that
  // the texture's parameters and the host's sampler bindings are as before each frame.
  std::vector<Image> Render(const TextureSetup& setup, const Look& look) {
    std::string err;
    io.BindOutput();
    PluginInstance inst(lib);
    if (!inst.Instantiate(kOutW, kOutH, &err)) {
      ADD_FAILURE() << err;
      return {};
    }
    for (const auto& s : look.settings) EXPECT_EQ(inst.SetParameter(ParamIndex(lib, s.first), s.second), kFFSuccess);
    std::vector<Image> frames;
    for (int n = 0; n < kFrames; ++n) {
      const double t = 0.4 + n / 30.0;
      const GLuint tex = MakeInput(setup, t);
      const TexParams before = ReadParams(tex);
      if (setup.hostSamplers)
        for (GLuint unit = 0; unit < kUnits; ++unit) glBindSampler(unit, hostSampler);
      const std::vector<GLuint> samplersBefore = SamplerBindings();
      io.BindOutput();
      io.ClearOutput();
      inst.SetTime(1.0 + n / 30.0);
      TextureStruct input{uint32_t(kInW), uint32_t(kInH), uint32_t(kInW), uint32_t(kInH), tex};
      TextureStruct* inputs[1] = {&input};
      EXPECT_EQ(inst.Process(inputs, 1, io.OutputFbo()), kFFSuccess);
      EXPECT_TRUE(SamplerBindings() == samplersBefore) << "the host's sampler bindings, frame " << n;
      for (GLuint unit = 0; unit < kUnits; ++unit) glBindSampler(unit, 0);
      EXPECT_TRUE(ReadParams(tex) == before) << "the texture's parameters, frame " << n;
      Image out;
      EXPECT_TRUE(io.ReadOutput(&out));
      frames.push_back(std::move(out));
      glDeleteTextures(1, &tex);
    }
    io.BindOutput();
    EXPECT_TRUE(inst.Deinstantiate());
    return frames;
  }

  PluginLibrary lib;
  FrameIO io;
  PluginInstance keeper{lib};
  GLuint hostSampler = 0;
};

TEST_F(HostTexture, EverySetupGivesThePictureOfLinearClampToEdge) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.what);
    const std::vector<Image> reference = Render(kReference, look);
    ASSERT_EQ(reference.size(), size_t(kFrames));
    // The picture is not empty: a black or transparent frame would match a broken setup too.
    int lit = 0;
    for (size_t i = 0; i < reference.back().rgba.size(); i += 4) lit += reference.back().rgba[i + 3] > 20;
    ASSERT_GT(lit, kOutW * kOutH / 50);
    for (const TextureSetup& setup : kSetups) {
      SCOPED_TRACE(setup.what);
      const std::vector<Image> frames = Render(setup, look);
      ASSERT_EQ(frames.size(), size_t(kFrames));
      for (int n = 0; n < kFrames; ++n) {
        int differing = 0;
        for (size_t i = 0; i < frames[n].rgba.size(); ++i) differing += frames[n].rgba[i] != reference[n].rgba[i];
        EXPECT_EQ(differing, 0) << "frame " << n;
      }
    }
  }
}

}  // namespace
