// Debris through the real TileShear pipeline on the synthetic dancer clip, driven the way a
// host drives the plug-in: pieces are born on the moving figure's edges, move and die; a change
// of render scale keeps them; a debris program that fails to compile turns debris off until the
// GL context is re-made while every frame is still drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "effect/TileShear.h"
#include "ffgl/GLStats.h"
#include "tests/debris_fixture.h"
#include "tests/support/EffectFixture.h"

namespace {

using debristest::Piece;
using qfx::DebrisSystem;
using qfxtest::FloatImage;

class TestTileShear : public IMAG_TileShear {
 public:
  using qfx::FXBase::DebrisPasses;
};

constexpr int kW = 96, kH = 72;
constexpr double kFps = 15.0;  // frame interval 1/15 s: lifetimes pass in few frames

std::vector<Piece> ReadPieces(const DebrisSystem& d) {
  std::vector<float> g[4];
  for (int k = 0; k < 4; ++k) g[k] = qfxtest::ReadTextureFloat(d.StateTexture(d.CurrentSet(), k), DebrisSystem::kPieces, 1);
  std::vector<Piece> out(DebrisSystem::kPieces);
  for (int i = 0; i < DebrisSystem::kPieces; ++i) {
    const float* s0 = &g[0][i * 4];
    const float* s1 = &g[1][i * 4];
    const float* s2 = &g[2][i * 4];
    const float* s3 = &g[3][i * 4];
    Piece& p = out[i];
    p.x = s0[0], p.y = s0[1], p.vx = s0[2], p.vy = s0[3];
    p.life = s1[0], p.grav = s1[1], p.ang = s1[2], p.spin = s1[3];
    p.size = s2[0], p.phase = s2[1], p.born = s2[2], p.lifeS = s2[3];
    p.z = s3[0], p.zs = s3[1], p.tilt = s3[2], p.tiltS = s3[3];
  }
  return out;
}

// Channel c of an image of w x h at frame coordinate (u, v), filtered as GL_LINEAR with
// clamp to edge samples it.
float Linear(const std::vector<float>& img, int w, int h, float u, float v, int c) {
  const float fx = u * w - 0.5f, fy = v * h - 0.5f;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const float tx = fx - x0, ty = fy - y0;
  auto at = [&](int x, int y) {
    x = std::min(std::max(x, 0), w - 1);
    y = std::min(std::max(y, 0), h - 1);
    return img[(size_t(y) * w + x) * 4 + c];
  };
  return (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) + (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
}

class DebrisHost : public qfxtest::EffectFixture<TestTileShear> {
 protected:
  uint32_t RunFrame() {
    const double t = frame++ / kFps;
    harness->SetInput(qfxtest::DancerImage(kW, kH, t));
    return harness->Frame(t);
  }
  int frame = 0;
};

}  // namespace

TEST_F(DebrisHost, PiecesAreBornOnTheMovingFiguresEdgesMoveAndDie) {
  ASSERT_TRUE(harness->Start(kW, kH));
  harness->SetParam("Material", 1.0f);  // "Auto": Digital for this effect
  harness->SetParam("Debris", 1.0f);
  harness->SetParam("Scope", 1.0f);  // "Person": the mask follows the figure, so it has edges
  const DebrisSystem& debris = effect->Debris();

  std::vector<int> wasAlive(DebrisSystem::kPieces, 0), died(DebrisSystem::kPieces, 0);
  int bornChecked = 0, moved = 0;
  std::vector<Piece> previous;
  for (int n = 0; n < 36; ++n) {
    ASSERT_EQ(RunFrame(), FF_SUCCESS);
    ASSERT_NE(debris.EffectOutputFbo(), 0u) << "debris runs at frame " << n;
    const std::vector<Piece> pieces = ReadPieces(debris);
    const std::vector<float> mask = qfxtest::ReadTextureFloat(effect->Fields().MaskTexture(), effect->Fields().FieldWidth(),
                                                              effect->Fields().FieldHeight());
    const std::vector<float> fx = qfxtest::ReadTextureFloat(debris.EffectOutputTexture(), debris.EffectOutputWidth(),
                                                            debris.EffectOutputHeight());
    // The main pass leaves the effect output valid premultiplied colour: the drawing pass may
    // take it as it stands.
    for (size_t k = 0; k < fx.size(); k += 4)
      ASSERT_TRUE(fx[k] <= fx[k + 3] && fx[k + 1] <= fx[k + 3] && fx[k + 2] <= fx[k + 3]) << "frame " << n << " texel " << k / 4;
    for (int i = 0; i < DebrisSystem::kPieces; ++i) {
      const Piece& p = pieces[i];
      if (p.born > 0.5f) {
        // Born on the edge band of the mask where the effect output is opaque enough.
        // (Half-float and 8-bit storage against the shader's own filtering: small tolerances.)
        const float b = Linear(mask, effect->Fields().FieldWidth(), effect->Fields().FieldHeight(), p.x, p.y, 2);
        EXPECT_GE(1.0f - std::fabs(b - 0.5f) * 2.0f, 0.35f - 0.02f) << "frame " << n << " piece " << i;
        EXPECT_GE(Linear(fx, debris.EffectOutputWidth(), debris.EffectOutputHeight(), p.x, p.y, 3), 0.6f - 0.02f)
            << "frame " << n << " piece " << i;
        ++bornChecked;
      } else if (!previous.empty() && p.life > 0.0f && previous[i].life > 0.0f) {
        if (std::hypot(p.x - previous[i].x, p.y - previous[i].y) > 1e-4f) ++moved;
      }
      if (p.life > 0.0f) wasAlive[i] = 1;
      if (wasAlive[i] && p.life <= 0.0f) died[i] = 1;
      if (!previous.empty() && previous[i].life > 0.0f && p.born > 0.5f) died[i] = 1;  // died and was reborn at once
    }
    previous = pieces;
    if (n % 10 == 9) {
      const std::string bad = qfxtest::CheckPremultiplied(harness->Output());
      EXPECT_TRUE(bad.empty()) << bad;
    }
  }
  int dead = 0;
  for (int d : died) dead += d;
  EXPECT_GT(bornChecked, 10);
  EXPECT_GT(moved, 30);
  EXPECT_GT(dead, 5) << "Digital pieces live at most 1.2 x 1.4 s; 36 frames are 2.4 s";
}

TEST_F(DebrisHost, RenderScaleChangeKeepsThePieces) {
  ASSERT_TRUE(harness->Start(kW, kH));
  harness->SetParam("Material", 8.0f);  // "Light": no collisions, so one frame's motion is pure drag
  harness->SetParam("Debris", 1.0f);
  harness->SetParam("Scope", 1.0f);
  harness->SetParam("Render_Scale", 1.0f);  // "Full"
  const DebrisSystem& debris = effect->Debris();
  for (int n = 0; n < 12; ++n) ASSERT_EQ(RunFrame(), FF_SUCCESS);
  ASSERT_EQ(debris.EffectOutputWidth(), kW);
  const std::vector<Piece> before = ReadPieces(debris);
  const GLuint state0 = debris.StateTexture(0, 0), atlas1 = debris.AtlasTexture(1);
  int alive = 0;
  for (const Piece& p : before) alive += p.life > 0.0f;
  ASSERT_GT(alive, 3);

  harness->SetParam("Render_Scale", 3.0f);  // "50%"
  ASSERT_EQ(RunFrame(), FF_SUCCESS);
  EXPECT_EQ(debris.EffectOutputWidth(), kW / 2);
  EXPECT_EQ(debris.EffectOutputHeight(), kH / 2);
  EXPECT_EQ(debris.StateTexture(0, 0), state0);
  EXPECT_EQ(debris.AtlasTexture(1), atlas1);
  const std::vector<Piece> after = ReadPieces(debris);
  int carried = 0;
  for (int i = 0; i < DebrisSystem::kPieces; ++i) {
    if (before[i].life <= 0.0f || after[i].life <= 0.0f || after[i].born > 0.5f) continue;
    ++carried;
    const Piece& p = before[i];
    const qfx::DebrisMaterial& m = qfx::kDebrisMaterials[6];
    const double dt = 1.0 / kFps, lifeS = p.lifeS > 0.1f ? p.lifeS : 1.0;
    const double mid = 0.5 * (double(m.mSizeMin) + m.mSizeMax);
    const double tau = m.mTau * std::min(std::max(p.size / mid, 0.35), 2.8), k = std::exp(-dt / tau);
    const double gv = -p.grav * tau;
    EXPECT_NEAR(after[i].x, p.x + p.vx * tau * (1.0 - k), 1e-4) << i;
    EXPECT_NEAR(after[i].y, p.y + gv * dt + (p.vy - gv) * tau * (1.0 - k), 1e-4) << i;
    EXPECT_NEAR(after[i].life, p.life - dt / (m.mLife * lifeS), 1e-4) << i;
  }
  EXPECT_GT(carried, 3);
  const std::string bad = qfxtest::CheckPremultiplied(harness->Output());
  EXPECT_TRUE(bad.empty()) << bad;
}

TEST_F(DebrisHost, FailingDebrisProgramTurnsDebrisOffUntilGLTeardown) {
  effect->DebrisPasses().SetSimulationTextForTest("out vec4 fragColor; void main() { fragColor = notDeclared; }");
  const DebrisSystem& debris = effect->Debris();
  {
    // The failed compile is also reported as GL debug errors; the frames after it report none.
    qfxtest::ExpectDebugMessages compileErrors;
    ASSERT_TRUE(harness->Start(kW, kH));
    harness->SetParam("Material", 1.0f);
    harness->SetParam("Debris", 1.0f);
    ASSERT_EQ(RunFrame(), FF_SUCCESS);
  }
  EXPECT_TRUE(debris.CompileFailed());
  EXPECT_EQ(debris.EffectOutputFbo(), 0u);
  const uint64_t compiles = ffglex::Stats().programsCompiled;
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(RunFrame(), FF_SUCCESS);
    const FloatImage out = harness->Output();
    const std::string bad = qfxtest::CheckPremultiplied(out);
    EXPECT_TRUE(bad.empty()) << bad;
    size_t covered = 0;
    for (size_t i = 3; i < out.px.size(); i += 4) covered += out.px[i] > 0.01f;
    EXPECT_GT(covered, size_t(kW * kH / 20)) << "the frame is still drawn";
  }
  EXPECT_EQ(ffglex::Stats().programsCompiled, compiles) << "no retry before GL teardown";

  // A new GL context tries again (and now compiles).
  harness->Stop();
  effect->DebrisPasses().SetSimulationTextForTest(nullptr);
  ASSERT_TRUE(harness->Start(kW, kH));
  ASSERT_EQ(RunFrame(), FF_SUCCESS);
  EXPECT_FALSE(debris.CompileFailed());
  EXPECT_NE(debris.EffectOutputFbo(), 0u);
}

