// Mask field: mask modes and luma key, the two separable blurs, time smoothing, and the creation
// of the field-size targets.
#include <algorithm>
#include <cmath>

#include "ffgl/GLStats.h"
#include "tests/fields_fixture.h"

namespace {

using fieldstest::FieldsTest;
using qfx::AnalysisFields;

constexpr int kH = 16;

struct MaskCase {
  const char* name;
  int scope, maskSource;  // option indices
  float lumaKey;
  float r, g, b, a;  // premultiplied input colour
  float wantMask, wantLumaAlpha;
};

TEST_F(FieldsTest, MaskModesAndLumaKey) {
  Start(false, false, kH);
  const MaskCase cases[] = {
      // Alpha mode: the mask is the input's alpha; a = luma of the unpremultiplied colour x alpha.
      {"alpha 0.7", 1, 0, 0.12f, 0.35f, 0.35f, 0.35f, 0.7f, 0.7f, 0.35f},
      {"alpha opaque", 1, 0, 0.12f, 0.3f, 0.3f, 0.3f, 1.0f, 1.0f, 0.3f},
      // Luma key at 0.12: smoothstep(0.08, 0.16, luma); grey v has luma v.
      {"key luma 0.08", 1, 1, 0.12f, 0.08f, 0.08f, 0.08f, 1.0f, 0.0f, 0.08f},
      {"key luma 0.10", 1, 1, 0.12f, 0.10f, 0.10f, 0.10f, 1.0f, 0.15625f, 0.10f},
      {"key luma 0.12", 1, 1, 0.12f, 0.12f, 0.12f, 0.12f, 1.0f, 0.5f, 0.12f},
      {"key luma 0.16", 1, 1, 0.12f, 0.16f, 0.16f, 0.16f, 1.0f, 1.0f, 0.16f},
      // The key looks at the unpremultiplied colour: 0.06 at alpha 0.5 is luma 0.12.
      {"key premultiplied", 1, 1, 0.12f, 0.06f, 0.06f, 0.06f, 0.5f, 0.5f, 0.06f},
      // Alpha 0 gives 0 whatever the colour, even with a key of 0 (where black would give 0.5).
      {"key alpha 0", 1, 1, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f},
      // Full Frame overrides the mask source.
      {"full frame", 0, 1, 0.12f, 0.2f, 0.4f, 0.1f, 0.5f, 1.0f, 0.5f * (0.299f * 0.4f + 0.587f * 0.8f + 0.114f * 0.2f)},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    f.params.scope = qfx::Scope(c.scope);
    f.params.maskSource = qfx::MaskSource(c.maskSource);
    f.params.lumaKey = c.lumaKey;
    SetInput(Uniform(c.r, c.g, c.b, c.a));
    fields.RunMaskAndMotion(f);
    const std::vector<float> raw = Read(fields.RawMaskTexture());
    for (int y : {0, kH / 2, kH - 1}) {
      for (int x : {0, 240, 479}) {
        const float* t = At(raw, x, y);
        EXPECT_NEAR(t[0], c.wantMask, 1e-3) << x << "," << y;
        EXPECT_NEAR(t[1], c.wantMask, 1e-3) << "small blur of a uniform mask";
        EXPECT_NEAR(t[2], c.wantMask, 1e-3) << "large blur of a uniform mask";
        EXPECT_NEAR(t[3], c.wantLumaAlpha, 1e-3);
      }
    }
  }
}

TEST_F(FieldsTest, FullFrameGivesOneEverywhereInTheSmoothedField) {
  Start(false, false, kH);
  f.params.scope = qfx::Scope::kFullFrame;
  // A picture with an alpha edge: Full Frame ignores it, and the normalised blurs keep 1 at
  // the borders of the field too.
  std::vector<float> px(8 * 8 * 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float* p = &px[(y * 8 + x) * 4];
      const float a = x < 4 ? 1.0f : 0.25f;
      p[0] = p[1] = p[2] = 0.5f * a;
      p[3] = a;
    }
  SetInput(Texture(8, 8, px), 8, 8);
  fields.RunMaskAndMotion(f);
  const std::vector<float> img = Read(fields.MaskTexture());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 480; ++x) {
      const float* t = At(img, x, y);
      ASSERT_NEAR(t[0], 1.0f, 1e-3) << x << "," << y;
      ASSERT_NEAR(t[1], 1.0f, 1e-3) << x << "," << y;
      ASSERT_NEAR(t[2], 1.0f, 1e-3) << x << "," << y;
    }
  // a still carries luma x alpha: 0.5 on the opaque side, 0.5 x 0.25 on the other.
  EXPECT_NEAR(At(img, 20, 5)[3], 0.5f, 1e-3);
  EXPECT_NEAR(At(img, 460, 5)[3], 0.125f, 1e-3);
}

TEST_F(FieldsTest, BlursAreNormalisedGaussiansAlongBothAxes) {
  Start(false, false, kH);
  f.params.scope = qfx::Scope::kPerson;
  f.params.maskSource = qfx::MaskSource::kAlpha;
  // Input of exactly field size: opaque left of x = 240, transparent right of it. The four
  // quarter-texel taps give r = 0.875 at x = 239 and 0.125 at x = 240, else 1 or 0.
  std::vector<float> px(480 * kH * 4, 0.0f);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 240; ++x) px[(y * 480 + x) * 4 + 3] = 1.0f;
  SetInput(Texture(480, kH, px), 480, kH);
  fields.RunMaskAndMotion(f);
  const std::vector<float> img = Read(fields.RawMaskTexture());

  auto r = [](int x) {
    x = x < 0 ? 0 : (x > 479 ? 479 : x);
    return x < 239 ? 1.0 : x == 239 ? 0.875 : x == 240 ? 0.125 : 0.0;
  };
  for (int x : {230, 236, 239, 240, 243, 250, 262}) {
    double small = 0, smallW = 0, large = 0, largeW = 0;
    for (int i = -4; i <= 4; ++i) {
      const double w = std::exp(-i * i / 8.0);
      small += w * r(x + i);
      smallW += w;
    }
    for (int i = -7; i <= 7; ++i) {
      const double w = std::exp(-i * i / 32.0);
      large += w * r(x + 3 * i);
      largeW += w;
    }
    // Columns are uniform, so the vertical pass keeps the horizontal result.
    for (int y : {0, 7, kH - 1}) {
      const float* t = At(img, x, y);
      EXPECT_NEAR(t[0], r(x), 1e-3) << x;
      EXPECT_NEAR(t[1], small / smallW, 2e-3) << x;
      EXPECT_NEAR(t[2], large / largeW, 2e-3) << x;
    }
  }
}

TEST_F(FieldsTest, VerticalBlurUsesOneFieldRowPerStep) {
  Start(false, false, kH);
  f.params.scope = qfx::Scope::kPerson;
  f.params.maskSource = qfx::MaskSource::kAlpha;
  // Opaque in the bottom half only: rows 7 and 8 carry the 0.875 / 0.125 edge.
  std::vector<float> px(480 * kH * 4, 0.0f);
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < 480; ++x) px[(y * 480 + x) * 4 + 3] = 1.0f;
  SetInput(Texture(480, kH, px), 480, kH);
  fields.RunMaskAndMotion(f);
  const std::vector<float> img = Read(fields.RawMaskTexture());
  auto r = [](int y) {
    y = y < 0 ? 0 : (y > kH - 1 ? kH - 1 : y);
    return y < 7 ? 1.0 : y == 7 ? 0.875 : y == 8 ? 0.125 : 0.0;
  };
  for (int y = 0; y < kH; ++y) {
    double small = 0, smallW = 0;
    for (int i = -4; i <= 4; ++i) {
      const double w = std::exp(-i * i / 8.0);
      small += w * r(y + i);
      smallW += w;
    }
    EXPECT_NEAR(At(img, 100, y)[1], small / smallW, 2e-3) << y;
  }
}

TEST(FieldsAmin, FollowsTheFrameInterval) {
  EXPECT_NEAR(AnalysisFields::FieldSmoothingAmin(0.8f, 1.0f / 60.0f), 0.28f, 1e-5);
  EXPECT_NEAR(AnalysisFields::FieldSmoothingAmin(1.0f, 1.0f / 30.0f), 0.19f, 1e-5);
  // Two frames at 60 fps smooth as much as one at 30 fps.
  const float a60 = AnalysisFields::FieldSmoothingAmin(0.8f, 1.0f / 60.0f);
  EXPECT_NEAR(1.0f - (1.0f - a60) * (1.0f - a60), AnalysisFields::FieldSmoothingAmin(0.8f, 1.0f / 30.0f), 1e-5);
  EXPECT_EQ(AnalysisFields::FieldSmoothingAmin(0.0f, 1.0f / 60.0f), 1.0f);
  EXPECT_EQ(AnalysisFields::FieldSmoothingAmin(0.001f, 1.0f / 60.0f), 1.0f);
  EXPECT_EQ(AnalysisFields::MaskMode(qfx::FrameParams{}), 0.0f);  // Person with alpha source
}

struct SmoothCase {
  float edgeSmooth, dt, amin;
};

// Alpha of nine columns in three groups; field x = 10, 240 and 470 each see one group only
// (also through the widest blur).
std::vector<float> ThreeGroups(float a, float b, float c) {
  std::vector<float> px;
  for (float v : {a, a, a, b, b, b, c, c, c}) px.insert(px.end(), {0.0f, 0.0f, 0.0f, v});
  return px;
}

// The mask moves 0.5 -> 0.55 (eased in by amin), 0.3 -> 0.5 (amin plus the smoothstep of the
// change) and 0 -> 1 (passes at once).
TEST_F(FieldsTest, SmoothingEasesSmallChangesAndPassesJumps) {
  const SmoothCase cases[] = {{0.8f, 1.0f / 60.0f, 0.28f}, {1.0f, 1.0f / 30.0f, 0.19f}, {0.0f, 1.0f / 60.0f, 1.0f}};
  Start(false, false, kH);
  f.params.scope = qfx::Scope::kPerson;
  f.params.maskSource = qfx::MaskSource::kAlpha;
  const GLuint before = Texture(9, 1, ThreeGroups(0.5f, 0.3f, 0.0f));
  const GLuint after = Texture(9, 1, ThreeGroups(0.55f, 0.5f, 1.0f));
  // smoothstep(0.06, 0.35, 0.2) by hand: t = 0.14 / 0.29, t^2 (3 - 2t).
  const float t = 0.14f / 0.29f, mid = t * t * (3.0f - 2.0f * t);
  int fieldH = kH;
  for (const SmoothCase& c : cases) {
    SCOPED_TRACE(c.edgeSmooth);
    // A new field size re-creates the targets and restarts the warm-up.
    SetFieldHeight(++fieldH);
    bool recreated = false;
    ASSERT_TRUE(fields.EnsureTargets(480, fieldH, &recreated));
    ASSERT_TRUE(recreated);
    f.params.edgeSmooth = c.edgeSmooth;
    f.dt = c.dt;

    // Warm-up: the first two frames pass the current field unchanged whatever the history.
    SetInput(after, 9, 1);
    fields.RunMaskAndMotion(f);
    EXPECT_NEAR(At(Read(fields.MaskTexture()), 10, 3)[0], 0.55f, 1e-3);
    SetInput(before, 9, 1);
    fields.RunMaskAndMotion(f);
    std::vector<float> img = Read(fields.MaskTexture());
    EXPECT_NEAR(At(img, 10, 3)[0], 0.5f, 1e-3) << "second warm-up frame is unsmoothed";
    EXPECT_NEAR(At(img, 470, 3)[0], 0.0f, 1e-3);
    fields.RunMaskAndMotion(f);

    SetInput(after, 9, 1);
    fields.RunMaskAndMotion(f);
    img = Read(fields.MaskTexture());
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(At(img, 10, 3)[ch], 0.5f + c.amin * 0.05f, 1e-3) << "channel " << ch;
      EXPECT_NEAR(At(img, 240, 3)[ch], 0.3f + std::min(1.0f, c.amin + mid) * 0.2f, 1e-3) << "channel " << ch;
      EXPECT_NEAR(At(img, 470, 3)[ch], 1.0f, 1e-3) << "a jump passes at once, channel " << ch;
    }
  }
}

TEST_F(FieldsTest, FieldTargetsFollowTheSizeAndRecoverFromFailure) {
  Start(true, true, kH);
  bool recreated = true;
  const uint64_t created = ffglex::Stats().objectsCreated;
  ASSERT_TRUE(fields.EnsureTargets(480, kH, &recreated));
  EXPECT_FALSE(recreated);
  EXPECT_EQ(ffglex::Stats().objectsCreated, created) << "same size: nothing re-made";

  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  EXPECT_FALSE(fields.EnsureTargets(480, maxSize + 1, &recreated));
  EXPECT_EQ(fields.MaskTexture(), 0u);
  EXPECT_EQ(fields.PhysTexture(), 0u);
  EXPECT_EQ(fields.MotionTexture(), 0u);
  // A pass after the failure does nothing and leaves no error behind.
  SetInput(Uniform(0.5f, 0.5f, 0.5f, 1.0f));
  FieldFrame();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  SetFieldHeight(20);
  ASSERT_TRUE(fields.EnsureTargets(480, 20, &recreated));
  EXPECT_TRUE(recreated);
  EXPECT_EQ(fields.FieldHeight(), 20);
  for (GLuint tex : {fields.MaskTexture(), fields.MotionTexture(), fields.PhysTexture(), fields.InertiaTexture()}) {
    ASSERT_NE(tex, 0u);
    GLint w = 0, h = 0, fmt = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(fmt, GL_RGBA16F);
  }
}

TEST_F(FieldsTest, WithoutOptionalFeaturesNoMotionOrInertiaTargets) {
  Start(false, false, kH);
  EXPECT_EQ(fields.MotionTexture(), 0u);
  EXPECT_EQ(fields.InertiaTexture(), 0u);
  EXPECT_NE(fields.MaskTexture(), 0u);
  EXPECT_NE(fields.PhysTexture(), 0u);
}

}  // namespace
