// The analysis fields as the TileShear effect uses them, through the framework's whole frame:
// the motion reveal, the body inertia over time, an aspect change, a field target that cannot
// be made, and GL teardown giving back everything the effect made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "effect/TileShear.h"
#include "ffgl/GLStats.h"
#include "tests/support/EffectFixture.h"

namespace {

const bool g_demoClock = [] {
  setenv("FX_DEMO_CLOCK", "1", 1);
  return true;
}();

using qfxtest::FloatImage;

// An opaque square of side s at (x0, y0) on transparency.
FloatImage Square(int w, int h, int x0, int y0, int s) {
  FloatImage img;
  img.width = w;
  img.height = h;
  img.px.assign(size_t(w) * h * 4, 0.0f);
  for (int y = y0; y < y0 + s && y < h; ++y)
    for (int x = x0; x < x0 + s && x < w; ++x) {
      float* p = img.At(x, y);
      p[0] = 0.8f;
      p[1] = 0.6f;
      p[2] = 0.3f;
      p[3] = 1.0f;
    }
  return img;
}

class EffectFields : public qfxtest::EffectFixture<IMAG_TileShear> {
 protected:
  std::vector<float> Field(GLuint tex) const {
    return qfxtest::ReadTextureFloat(tex, 480, effect->Fields().FieldHeight());
  }
};

}  // namespace

TEST_F(EffectFields, MotionModeShowsTheEffectOnlyWhereThePictureMoves) {
  ASSERT_TRUE(harness->Start(160, 90));
  harness->SetParam("Motion_Mode", 1.0f);
  harness->SetParam("Motion", 1.0f);
  harness->SetParam("Density", 1.0f);
  FloatImage in, out;
  double t = 0.0;
  for (int i = 0; i < 8; ++i, t += 1.0 / 30.0) {
    in = Square(160, 90, 20 + 6 * i, 30, 24);  // moving right
    harness->SetInput(in, true);
    ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
  }
  out = harness->Output();
  // Far from the square nothing moves: the input (transparent) shows unchanged.
  size_t farChanged = 0, nearChanged = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      const float* o = out.At(x, y);
      const float* p = in.At(x, y);
      const float d = std::fabs(o[0] - p[0]) + std::fabs(o[1] - p[1]) + std::fabs(o[2] - p[2]) + std::fabs(o[3] - p[3]);
      const bool nearSquare = x >= 50 && x < 110 && y >= 22 && y < 62;
      if (nearSquare)
        nearChanged += d > 0.05f;
      else if (x >= 130 || y < 12 || y >= 78)
        farChanged += d > 1e-3f;
    }
  EXPECT_EQ(farChanged, 0u);
  EXPECT_GT(nearChanged, 30u);
  // Without the reveal the blocks cover the whole frame.
  harness->SetParam("Motion_Mode", 0.0f);
  ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
  const FloatImage all = harness->Output();
  size_t covered = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 130; x < 160; ++x) covered += all.At(x, y)[3] > 1e-3f;
  EXPECT_GT(covered, 100u);
}

TEST_F(EffectFields, InertiaLagsAMovingBodyThenOvershootsAndSettles) {
  ASSERT_TRUE(harness->Start(160, 90));
  harness->SetParam("Scope", 1.0f);  // "Person": the square's alpha is the body
  // Mean spring displacement (x) over the body, per frame.
  auto displacement = [&]() {
    const std::vector<float> phys = Field(effect->Fields().PhysTexture());
    const std::vector<float> mask = Field(effect->Fields().MaskTexture());
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < phys.size(); i += 4)
      if (mask[i] > 0.5f) {
        sum += phys[i + 2];
        ++n;
      }
    return n ? sum / n : 0.0;
  };
  auto run = [&](float inertia) {
    effect->FindParam("Inertia")->SetValue(inertia);
    std::vector<double> d;
    double t = 10.0;
    int x = 20;
    for (int i = 0; i < 60; ++i, t += 1.0 / 30.0) {
      if (i < 14) x += 4;  // moves right for 14 frames, then stands still
      harness->SetInput(Square(160, 90, x, 30, 28), true);
      EXPECT_EQ(harness->Frame(t), FF_SUCCESS);
      d.push_back(displacement());
    }
    return d;
  };
  const std::vector<double> d = run(1.0f);
  // While moving the body drags the spring one way; after the stop it swings through rest the
  // other way and dies out.
  double during = 0;
  for (int i = 4; i < 14; ++i) during += d[i];
  ASSERT_GT(std::fabs(during), 1e-3) << "no displacement while moving";
  const double sign = during > 0 ? 1.0 : -1.0;
  double peak = 0, overshoot = 0;
  for (int i = 0; i < 14; ++i) peak = std::fmax(peak, sign * d[i]);
  for (int i = 14; i < 60; ++i) overshoot = std::fmax(overshoot, -sign * d[i]);
  EXPECT_GT(overshoot, 0.05 * peak) << "no overshoot after the stop";
  for (double v : d) EXPECT_LE(std::fabs(v), 0.08 + 1e-4);
  EXPECT_LT(std::fabs(d.back()), 0.25 * peak) << "does not settle";

  // Inertia 0 gives the spring no drive.
  harness->Stop();
  ASSERT_TRUE(harness->Start(160, 90));
  const std::vector<double> still = run(0.0f);
  for (double v : still) EXPECT_NEAR(v, 0.0, 1e-6);
}

TEST_F(EffectFields, AspectChangeRemakesTheFieldsAndTheNextTwoFramesAreUnsmoothed) {
  ASSERT_TRUE(harness->Start(96, 54));
  harness->SetParam("Scope", 1.0f);
  harness->SetParam("Edge_Smooth", 1.0f);
  double t = 1.0;
  auto frame = [&](int i) {
    harness->SetInput(Square(harness->Width(), harness->Height(), 8 + 3 * i, 10, 20), true);
    EXPECT_EQ(harness->Frame(t), FF_SUCCESS);
    t += 1.0 / 30.0;
    const std::vector<float> smooth = Field(effect->Fields().MaskTexture());
    const std::vector<float> raw = Field(effect->Fields().RawMaskTexture());
    // Largest difference between the smoothed and the raw mask (half floats: 1e-3 is rounding).
    double worst = 0;
    for (size_t k = 0; k < raw.size(); ++k) worst = std::fmax(worst, std::fabs(smooth[k] - raw[k]));
    return worst;
  };
  for (int i = 0; i < 4; ++i) frame(i);
  EXPECT_GT(frame(4), 0.02);  // warm: the moving edge is eased in
  EXPECT_EQ(effect->Fields().FieldHeight(), 270);
  ASSERT_TRUE(harness->Resize(54, 96));
  EXPECT_LT(frame(5), 1e-3);
  EXPECT_EQ(effect->Fields().FieldHeight(), 853);
  EXPECT_LT(frame(6), 1e-3);
  EXPECT_GT(frame(7), 0.02);
}

// A 1 x 16384 viewport once asked for fields 480 x 7,864,320 texels high, which no driver makes,
// and failed every frame. Its field now keeps within the texel budget and the texture limit;
// the failure of a field target that cannot be made is covered at the fields' level.
TEST_F(EffectFields, ATallViewportRendersWithinTheFieldBudgetAndBack) {
  ASSERT_TRUE(harness->Start(64, 36));
  harness->SetInput(Square(64, 36, 10, 10, 12), true);
  ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
  ASSERT_TRUE(harness->Resize(1, 16384));
  EXPECT_EQ(harness->Frame(1.1), FF_SUCCESS);
  EXPECT_EQ(effect->Fields().FieldWidth(), 16);
  // The flow target adds its margin on both sides, so the tallest field stays that much short of
  // the 16384 texture limit.
  EXPECT_EQ(effect->Fields().FieldHeight(), 16384 - 2 * qfx::AnalysisFields::kTargetMargin);
  ASSERT_TRUE(harness->Resize(64, 36));
  EXPECT_EQ(harness->Frame(1.2), FF_SUCCESS);
  EXPECT_EQ(effect->Fields().FieldWidth(), 480);
  EXPECT_EQ(effect->Fields().FieldHeight(), 270);
  EXPECT_TRUE(qfxtest::CheckPremultiplied(harness->Output()).empty());
}

TEST_F(EffectFields, GLTeardownReleasesEverythingTheEffectMade) {
  const ffglex::GLStats before = ffglex::Stats();
  ASSERT_TRUE(harness->Start(96, 54));
  harness->SetParam("Scope", 1.0f);
  harness->SetParam("Motion_Mode", 1.0f);
  harness->SetParam("Material", 1.0f);  // "Auto": debris runs
  double t = 1.0;
  for (float scale : {0.0f, 3.0f}) {
    harness->SetParam("Render_Scale", scale);
    for (int i = 0; i < 3; ++i, t += 1.0 / 30.0) {
      harness->SetInput(qfxtest::DancerImage(96, 54, t), false);
      ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
    }
  }
  harness->SetParam("Material", 0.0f);  // scaled main target without debris
  ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
  effect->DeInitGL();
  const ffglex::GLStats after = ffglex::Stats();
  EXPECT_GT(after.objectsCreated, before.objectsCreated);
  EXPECT_EQ(after.objectsCreated - before.objectsCreated, after.objectsReleased - before.objectsReleased);
  // A new GL initialisation builds everything again and renders.
  ASSERT_TRUE(harness->Start(96, 54));
  harness->SetInput(qfxtest::DancerImage(96, 54, t), false);
  EXPECT_EQ(harness->Frame(t + 0.1), FF_SUCCESS);
}
