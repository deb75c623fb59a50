// Shared set-up of the debris tests: a DebrisSystem on the test context with a screen quad,
// a float host target, hand-made analysis fields, and helpers that seed and read the piece
// state. Render size = host size, so the drawing pass samples the effect output texel for texel.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ffgl/FFGLUtilities.h"
#include "framework/FrameContext.h"
#include "framework/debris/DebrisSystem.h"
#include "tests/support/TestGL.h"

namespace debristest {

// Material option values ("None" 0, "Auto" 1, then the rows).
enum Mat { kNone = 0, kAuto = 1, kFragment = 2, kSolid = 3, kLeaf = 4, kWater = 5, kViscous = 6, kGasFire = 7,
           kLight = 8, kSparks = 9, kSandDust = 10, kDigital = 11 };

// One piece as its four state groups.
struct Piece {
  float x = 0, y = 0, vx = 0, vy = 0;           // state 0
  float life = 0, grav = 0, ang = 0, spin = 0;  // state 1
  float size = 0, phase = 0, born = 0, lifeS = 0;  // state 2
  float z = 0, zs = 0, tilt = 0, tiltS = 0;     // state 3
};

inline float Fract(float v) { return v - std::floor(v); }
// The pieces' hash, in single precision as the shaders compute it.
inline float H21(float a, float b) {
  float px = Fract(a * 123.34f), py = Fract(b * 456.21f);
  const float d = px * (px + 45.32f) + py * (py + 45.32f);
  px += d;
  py += d;
  return Fract(px * py);
}

class DebrisTest : public ::testing::Test {
 public:
  static constexpr int kW = 32, kH = 32;

 protected:

  void SetUp() override {
    QFX_REQUIRE_GL();
    ASSERT_TRUE(quad.Create());
    ASSERT_TRUE(host.Create(kW, kH, GL_RGBA32F));
    sys.Configure(9);
  }
  void TearDown() override {
    sys.Release();
    quad.Release();
    host.Release();
    for (GLuint t : textures) qfxtest::DeleteTexture(t);
  }

  // A frame of the render size with the given debris parameters.
  qfx::FrameContext Frame(int material, float debris = 1.0f, float collide = 1.0f, float ground = 1.0f,
                          float dt = 1.0f / 60.0f) {
    qfx::FrameContext f;
    f.renderWidth = kW;
    f.renderHeight = kH;
    f.hostFbo = host.GetFBOID();
    f.hostViewport[2] = kW;
    f.hostViewport[3] = kH;
    f.dt = dt;
    f.quad = &quad;
    f.params.material = material;
    f.params.debris = debris;
    f.params.collide = collide;
    f.params.ground = ground;
    return f;
  }

  // A linear-filtered float field of w x h texels from a function of the texel centre.
  template <class Fn>
  GLuint Field(int w, int h, Fn fn) {
    std::vector<float> data(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
        const std::array<float, 4> t = fn(u, v);
        for (int c = 0; c < 4; ++c) data[(size_t(y) * w + x) * 4 + c] = t[c];
      }
    GLuint tex = qfxtest::MakeFloatTexture(w, h, data);
    textures.push_back(tex);
    return tex;
  }

  // Fills the effect output (RGBA8, render size) from a function of the texel: bytes.
  template <class Fn>
  void FillEffectOutput(Fn fn) {
    std::vector<unsigned char> data(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::array<int, 4> t = fn(x, y);
        for (int c = 0; c < 4; ++c) data[(size_t(y) * kW + x) * 4 + c] = (unsigned char)t[c];
      }
    glBindTexture(GL_TEXTURE_2D, sys.EffectOutputTexture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // Fills every tile of the current atlas with one colour (bytes).
  void FillAtlas(int r, int g, int b, int a) {
    std::vector<unsigned char> data(size_t(qfx::DebrisSystem::kAtlasWidth) * qfx::DebrisSystem::kAtlasHeight * 4);
    for (size_t i = 0; i < data.size(); i += 4) {
      data[i] = (unsigned char)r;
      data[i + 1] = (unsigned char)g;
      data[i + 2] = (unsigned char)b;
      data[i + 3] = (unsigned char)a;
    }
    glBindTexture(GL_TEXTURE_2D, sys.AtlasTexture(sys.CurrentSet()));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, qfx::DebrisSystem::kAtlasWidth, qfx::DebrisSystem::kAtlasHeight, GL_RGBA,
                    GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // Writes all 96 pieces of the current set; pieces not given are dead and zero.
  void Seed(const std::vector<Piece>& pieces) {
    std::vector<float> groups[4];
    for (auto& g : groups) g.assign(qfx::DebrisSystem::kPieces * 4, 0.0f);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      const float v[16] = {p.x, p.y, p.vx, p.vy, p.life, p.grav, p.ang, p.spin,
                           p.size, p.phase, p.born, p.lifeS, p.z, p.zs, p.tilt, p.tiltS};
      for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 4; ++c) groups[g][i * 4 + c] = v[g * 4 + c];
    }
    for (int g = 0; g < 4; ++g) {
      glBindTexture(GL_TEXTURE_2D, sys.StateTexture(sys.CurrentSet(), g));
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, qfx::DebrisSystem::kPieces, 1, GL_RGBA, GL_FLOAT, groups[g].data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // The 96 pieces of the current set.
  std::vector<Piece> Read() {
    std::vector<float> groups[4];
    for (int g = 0; g < 4; ++g)
      groups[g] = qfxtest::ReadTextureFloat(sys.StateTexture(sys.CurrentSet(), g), qfx::DebrisSystem::kPieces, 1);
    std::vector<Piece> out(qfx::DebrisSystem::kPieces);
    for (int i = 0; i < qfx::DebrisSystem::kPieces; ++i) {
      float* dst[16] = {&out[i].x,    &out[i].y,     &out[i].vx,   &out[i].vy,   &out[i].life, &out[i].grav,
                        &out[i].ang,  &out[i].spin,  &out[i].size, &out[i].phase, &out[i].born, &out[i].lifeS,
                        &out[i].z,    &out[i].zs,    &out[i].tilt, &out[i].tiltS};
      for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 4; ++c) *dst[g * 4 + c] = groups[g][size_t(i) * 4 + c];
    }
    return out;
  }

  std::vector<float> ReadHost() { return qfxtest::ReadTextureFloat(host.GetTextureID(), kW, kH); }

  // Fields of a still, fully covered picture: no edge, no motion; nothing is born on them.
  qfx::DebrisInputs QuietInputs() {
    qfx::DebrisInputs in;
    in.maskField = Field(8, 8, [](float, float) { return std::array<float, 4>{0, 0, 0, 0}; });
    in.physField = Field(8, 8, [](float, float) { return std::array<float, 4>{0, 0, 0, 0}; });
    return in;
  }

  qfx::DebrisSystem sys;
  ffglex::FFGLScreenQuad quad;
  ffglex::RenderTarget host;
  std::vector<GLuint> textures;
};

}  // namespace debristest
