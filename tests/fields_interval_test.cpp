// Which frame interval each pass of the field window receives: the host times of a stuttering
// host drive the whole frame, and the passes are read back. The field smoothing and the motion
// pass run before the interval update and must use the previous frame's interval; the physics
// solve runs after it and must use this frame's.
//
// The picture (480 x 90, exact float values): left, a uniform grey whose luma alternates between
// 0.30 and 0.34, so that the time smoothing eases every change in by amin alone and the motion
// history only decays; right, far from it, a luma ramp 0 to 1 over 24 texels that stands still
// until it jumps 9 texels to the right in the last frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "effect/TileShear.h"
#include "tests/support/EffectHarness.h"

namespace {

constexpr int kW = 480, kH = 90;

qfxtest::FloatImage Picture(float leftLuma, int rampStart) {
  qfxtest::FloatImage img;
  img.width = kW;
  img.height = kH;
  img.px.assign(size_t(kW) * kH * 4, 0.0f);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float l = x < 200 ? leftLuma : std::clamp((x + 0.5f - float(rampStart)) / 24.0f, 0.0f, 1.0f);
      float* p = img.At(x, y);
      p[0] = p[1] = p[2] = l;
      p[3] = 1.0f;
    }
  return img;
}

double Amin(double dt) { return 1.0 - std::pow(0.9 * 0.8, 60.0 * dt); }  // Edge_Smooth 0.8
double Decay(double dt) { return std::pow(0.92, 60.0 * dt); }            // Motion_Decay 0.92

TEST(FieldsFrameInterval, PassesBeforeTheUpdateSeeThePreviousIntervalThePhysicsThisOne) {
  QFX_REQUIRE_GL();
  auto effect = std::make_unique<IMAG_TileShear>();
  auto harness = std::make_unique<qfxtest::EffectHarness>(effect.get());
  ASSERT_TRUE(harness->Start(160, 90));  // field 480 x 270
  harness->SetParam("Scope", 0.0f);      // full frame: no stabiliser, the mask field's a is luma
  harness->SetParam("Edge_Smooth", 0.8f);
  harness->SetParam("Motion_Mode", 0.0f);
  harness->SetParam("Motion_Sens", 0.6f);
  harness->SetParam("Motion_Decay", 0.92f);
  const qfx::AnalysisFields& fields = effect->Fields();
  const int fieldH = 270;

  // Host time steps and the interval each frame must get from them (first frame: 1/60; a step
  // beyond 1/15 is clamped to it).
  const double steps[] = {0.0, 0.1, 1.0 / 60, 1.0 / 30, 1.0 / 60, 0.5, 1.0 / 120, 1.0 / 60, 1.0 / 30, 1.0 / 60, 1.0 / 30};
  const double dts[] = {1.0 / 60, 1.0 / 15, 1.0 / 60, 1.0 / 30, 1.0 / 60, 1.0 / 15, 1.0 / 120, 1.0 / 60, 1.0 / 30, 1.0 / 60, 1.0 / 30};
  constexpr int kFrames = 11, kJump = 10;
  const int rampStart = 340;

  double t = 5.0, prevSmooth = 0.0, prevHistory = 0.0;
  for (int n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n);
    t += steps[n];
    // Frames 0, 1 warm up; frame 2 jumps (the smoothing passes it at once, the motion history
    // becomes 1); then small alternating steps.
    const float luma = n < 2 ? 0.8f : (n % 2 ? 0.34f : 0.30f);
    harness->SetInput(Picture(luma, n < kJump ? rampStart : rampStart + 9), true);
    ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
    ASSERT_EQ(fields.FieldHeight(), fieldH);
    const std::vector<float> mask = qfxtest::ReadTextureFloat(fields.MaskTexture(), 480, fieldH);
    const std::vector<float> motion = qfxtest::ReadTextureFloat(fields.MotionTexture(), 480, fieldH);
    const float smooth = qfxtest::Texel(mask, 480, 100, fieldH / 2)[3];
    const float history = qfxtest::Texel(motion, 480, 100, fieldH / 2)[0];
    if (n >= 3 && n < kJump) {
      // Field smoothing: smooth = prev + amin (luma - prev). Motion: raw 0, so a uniform history
      // decays by decay per frame. Each checked frame's own interval differs from the previous
      // one by enough that the wrong choice is told apart beyond half-float rounding.
      const double smoothWith[2] = {prevSmooth + Amin(dts[n - 1]) * (luma - prevSmooth),
                                    prevSmooth + Amin(dts[n]) * (luma - prevSmooth)};
      EXPECT_NEAR(smooth, smoothWith[0], 4e-4) << "the smoothing uses the previous frame's interval";
      ASSERT_GT(std::fabs(smoothWith[1] - smoothWith[0]), 1.5e-3);
      const double historyWith[2] = {prevHistory * Decay(dts[n - 1]), prevHistory * Decay(dts[n])};
      EXPECT_NEAR(history, historyWith[0], 4e-4) << "the motion pass uses the previous frame's interval";
      ASSERT_GT(std::fabs(historyWith[1] - historyWith[0]), 5e-3);
    }
    if (n == 2) {
      ASSERT_NEAR(smooth, 0.30f, 1e-3f);
      ASSERT_NEAR(history, 1.0f, 1e-3f);
    }
    prevSmooth = smooth;
    prevHistory = history;
  }

  // The ramp jumped 9 texels in the last frame, from rest. Around its middle the flow has the
  // closed form of a moving linear signal (gradient g = 0.25 x 480 / 24 per field unit, window
  // weight sum W): vn = v W g^2 / (1.02 W g^2 + 0.001) with v = 9 / 480 / dt, and from rest the
  // body velocity is 0.6 vn.
  double W = 0.0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) W += std::exp(-(i * i + j * j) * 0.25);
  const double g = 0.25 * 480.0 / 24.0, sxx = W * g * g;
  auto velocity = [&](double dt) { return 0.6 * (9.0 / 480.0 / dt) * sxx / (1.02 * sxx + 0.001); };
  const double expected = velocity(dts[kJump]);
  ASSERT_GT(std::fabs(expected - velocity(dts[kJump - 1])), 0.2 * expected);
  const std::vector<float> phys = qfxtest::ReadTextureFloat(fields.PhysTexture(), 480, fieldH);
  for (int x = rampStart + 14; x <= rampStart + 19; ++x)
    EXPECT_NEAR(qfxtest::Texel(phys, 480, x, fieldH / 2)[0], expected, 0.02 * expected)
        << "the physics uses this frame's interval, x " << x;
  harness.reset();
  effect.reset();
}

}  // namespace
