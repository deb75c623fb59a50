// Motion field: detection thresholds, warm-up after creation, decay per frame interval and the
// spreading of the history. Motion_Mode stays "No Motion" in all of these: the pass runs anyway.
#include "tests/fields_fixture.h"

namespace {

using fieldstest::FieldsTest;
using fieldstest::Smoothstep;
using qfx::AnalysisFields;

// Each test grows the field height from this value so that EnsureTargets re-creates the targets,
// which restarts the two-frame warm-up for every case.
constexpr int kH = 16;

// Nine grey columns in three groups; field x = 10, 240 and 470 see exactly one group each.
std::vector<float> ThreeGroups(float a, float b, float c) {
  // One opaque row of nine texels stretched across the 480-wide field, so each group covers 160
  // field columns with x = 10, 240 and 470 near their middles.
  std::vector<float> px;
  for (float v : {a, a, a, b, b, b, c, c, c}) px.insert(px.end(), {v, v, v, 1.0f});
  return px;
}

struct ThresholdCase {
  const char* name;
  bool hasSens;
  float sens;
  // Example: sens 0.6 gives 0.14 + 0.6 x (0.012 - 0.14) = 0.0632; the missing-parameter case uses
  // sens 0.5, giving 0.076 whatever motionSens holds.
  float thr;  // mix(0.14, 0.012, sens) worked out by hand
};

TEST_F(FieldsTest, MotionThresholdsFollowSensitivity) {
  const ThresholdCase cases[] = {
      {"sens 0", true, 0.0f, 0.14f},
      {"sens 0.6", true, 0.6f, 0.0632f},
      {"sens 1", true, 1.0f, 0.012f},
      {"missing parameter: 0.5", false, 0.9f, 0.076f},
  };
  Start(true, false, kH);
  const GLuint black = Uniform(0, 0, 0, 1);
  int fieldH = kH;
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-creating the targets here clears the previous case's stored luma and history.
    SetFieldHeight(++fieldH);
    ASSERT_TRUE(fields.EnsureTargets(480, fieldH, nullptr));
    f.params.hasMotionSens = c.hasSens;
    f.params.motionSens = c.sens;
    // The change against black equals the grey itself. For sens 0.6: full = 0.178, below = 0.0569,
    // mid = 0.1206 (smoothstep gives 0.5 there), above = 0.1869.
    const float full = c.thr * 2.5f + 0.02f;
    const float below = c.thr * 0.9f, mid = 0.5f * (c.thr + full), above = full * 1.05f;
    SetInput(black);
    // Both warm-up frames see black, so the luma stored for the detecting frame is 0.
    fields.RunMaskAndMotion(f);
    fields.RunMaskAndMotion(f);
    // The third frame after creation detects against the stored luma of the second.
    SetInput(Texture(9, 1, ThreeGroups(below, mid, above)), 9, 1);
    fields.RunMaskAndMotion(f);
    const std::vector<float> img = Read(fields.MotionTexture());
    const float* lo = At(img, 10, 5);
    const float* md = At(img, 240, 5);
    const float* hi = At(img, 470, 5);
    EXPECT_NEAR(lo[1], 0.0f, 1e-3) << "a change below thr is no motion";
    EXPECT_NEAR(md[1], 0.5f, 4e-3) << "half way between thr and thr * 2.5 + 0.02";
    EXPECT_NEAR(hi[1], 1.0f, 1e-3) << "full motion from thr * 2.5 + 0.02";
    EXPECT_NEAR(md[0], md[1], 1e-3) << "history starts at the raw motion";
    EXPECT_NEAR(md[2], mid, 1e-3) << "b keeps this frame's luma";
    EXPECT_EQ(md[3], 1.0f);
  }
}

TEST_F(FieldsTest, FirstTwoFramesAfterCreationDetectNothing) {
  Start(true, false, kH);
  const GLuint black = Uniform(0, 0, 0, 1), white = Uniform(1, 1, 1, 1);
  f.params.hasMotionSens = true;
  f.params.motionSens = 1.0f;
  // White on frame 1 is a full change but falls inside the warm-up; black on frame 2 differs by 1
  // from the stored white, above sens 1's full-motion level of 0.012 x 2.5 + 0.02 = 0.05.
  const GLuint seq[] = {black, white, black};
  for (int frame = 0; frame < 3; ++frame) {
    SetInput(seq[frame]);
    fields.RunMaskAndMotion(f);
    const std::vector<float> img = Read(fields.MotionTexture());
    const float want = frame < 2 ? 0.0f : 1.0f;
    for (int y : {0, 8, 15})
      for (int x : {0, 200, 479}) {
        const float* t = At(img, x, y);
        EXPECT_NEAR(t[0], want, 1e-3) << "frame " << frame;
        EXPECT_NEAR(t[1], want, 1e-3) << "frame " << frame;
        EXPECT_NEAR(t[2], frame == 1 ? 1.0f : 0.0f, 1e-3) << "the luma is stored from the first frame";
      }
  }
}

struct DecayCase {
  bool hasDecay;
  float decay, dt, perFrame;
};

TEST_F(FieldsTest, HistoryDecaysPerFrameInterval) {
  const DecayCase cases[] = {
      {true, 0.92f, 1.0f / 60.0f, 0.92f},
      {true, 0.99f, 1.0f / 30.0f, 0.9801f},
      {true, 0.0f, 1.0f / 60.0f, 0.0f},  // history equals the raw motion
      {false, 0.5f, 1.0f / 60.0f, 0.9f},  // missing parameter: 0.9
  };
  Start(true, false, kH);
  const GLuint black = Uniform(0, 0, 0, 1), white = Uniform(1, 1, 1, 1);
  int fieldH = kH;
  for (const DecayCase& c : cases) {
    SCOPED_TRACE(c.perFrame);
    SetFieldHeight(++fieldH);
    ASSERT_TRUE(fields.EnsureTargets(480, fieldH, nullptr));
    f.params.hasMotionDecay = c.hasDecay;
    f.params.motionDecay = c.decay;
    f.dt = c.dt;
    SetInput(black);
    fields.RunMaskAndMotion(f);
    fields.RunMaskAndMotion(f);
    SetInput(white);
    // Black to white is a full change everywhere, so the uniform history is 1 and spreading cannot
    // alter it on the next frame.
    fields.RunMaskAndMotion(f);  // history 1 everywhere
    fields.RunMaskAndMotion(f);  // still: raw 0, history = mix(1, 1, 0.5) x decay
    const std::vector<float> img = Read(fields.MotionTexture());
    const float* t = At(img, 100, 5);
    EXPECT_NEAR(t[1], 0.0f, 1e-3);
    EXPECT_NEAR(t[0], c.perFrame, 1e-3);
  }
  // A decay of 1 would keep the history forever, so it is capped just below; negative decay clamps
  // to 0.
  EXPECT_NEAR(AnalysisFields::DecayPerFrame(1.0f, 1.0f / 60.0f), 0.999f, 1e-6) << "clamped below 1";
  EXPECT_NEAR(AnalysisFields::DecayPerFrame(-1.0f, 1.0f / 60.0f), 0.0f, 1e-6);
}

TEST_F(FieldsTest, StillHistorySpreadsToItsFourNeighbours) {
  Start(true, false, kH);
  f.params.hasMotionSens = true;
  f.params.motionSens = 0.6f;
  f.params.hasMotionDecay = true;
  f.params.motionDecay = 0.92f;
  f.dt = 1.0f / 60.0f;
  const GLuint black = Uniform(0, 0, 0, 1);
  // Only the bottom-left texel of a 2x2 picture lights up: a soft corner of motion.
  const GLuint corner = Texture(2, 2, {1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  SetInput(black);
  fields.RunMaskAndMotion(f);
  fields.RunMaskAndMotion(f);
  SetInput(corner, 2, 2);
  fields.RunMaskAndMotion(f);
  const std::vector<float> h3 = Read(fields.MotionTexture());
  // The picture is unchanged, so raw motion is 0 and the new history is only the spread of h3
  // times the decay.
  fields.RunMaskAndMotion(f);  // the same picture again
  const std::vector<float> h4 = Read(fields.MotionTexture());

  // Clamping the coordinates models edge texels reusing themselves as their missing neighbours.
  auto h = [&](int x, int y) {
    x = x < 0 ? 0 : (x > 479 ? 479 : x);
    y = y < 0 ? 0 : (y > kH - 1 ? kH - 1 : y);
    return double(At(h3, x, y)[0]);
  };
  double maxErr = 0;
  int moving = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 480; ++x) {
      const double nb = 0.25 * (h(x + 1, y) + h(x - 1, y) + h(x, y + 1) + h(x, y - 1));
      // At 1/60 s the per-frame decay equals Motion_Decay, so 0.92 applies unchanged.
      const double want = (0.5 * h(x, y) + 0.5 * nb) * 0.92;
      maxErr = std::max(maxErr, std::fabs(At(h4, x, y)[0] - want));
      // A uniform history would match the formula trivially; counting graded texels proves the
      // spreading was exercised.
      if (h(x, y) > 0.01 && h(x, y) < 0.99) ++moving;
      ASSERT_NEAR(At(h4, x, y)[1], 0.0f, 1e-3) << "a still picture has no raw motion";
    }
  EXPECT_GT(moving, 100) << "the corner must give a graded history to spread";
  EXPECT_LT(maxErr, 2e-3);
}

}  // namespace
