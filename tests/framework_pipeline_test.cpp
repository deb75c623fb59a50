// The frame pipeline of FXBase on llvmpipe with a small test effect: frame interval, beat clock,
// render size, the inertia pre-filter switch, the reduced-scale path with its copy program, and
// that warm frames make no GL objects, compile nothing and look up no uniform.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ffgl/GLStats.h"
#include "framework/FXBase.h"
#include "tests/support/EffectHarness.h"
#include "tests/support/GLChecks.h"

namespace {

using qfxtest::FloatImage;

class CopyEffect : public qfx::FXBase {
 public:
  explicit CopyEffect(const char* copyText = nullptr) : FXBase("Test Copy") {
    if (copyText) SetCopyShaderText(copyText);
    InitEffect("void main() { fragColor = texture(inputTexture, i_uv); }\n", false, 0, 2);
  }
  using qfx::FXBase::SetCopyShaderText;
};

FloatImage Checker(int w, int h) {
  FloatImage img;
  img.width = w;
  img.height = h;
  img.px.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = img.At(x, y);
      const float v = ((x / 4 + y / 4) % 2) ? 1.0f : 0.2f;
      p[0] = v;
      p[1] = 0.5f * v;
      p[2] = 0.25f;
      p[3] = 1.0f;
    }
  return img;
}

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { QFX_REQUIRE_GL(); }
  void Make(const char* copyText = nullptr) {
    effect = std::make_unique<CopyEffect>(copyText);
    harness = std::make_unique<qfxtest::EffectHarness>(effect.get());
  }
  void TearDown() override {
    harness.reset();
    effect.reset();
  }
  std::unique_ptr<CopyEffect> effect;
  std::unique_ptr<qfxtest::EffectHarness> harness;
};

}  // namespace

TEST_F(Pipeline, FrameIntervalFollowsHostTime) {
  Make();
  ASSERT_TRUE(harness->Start(32, 32));
  harness->SetInput(Checker(32, 32));
  struct Step {
    double t;
    float dt;
  } steps[] = {
      {5.0, 1.0f / 60.0f},    // no previous time
      {5.0, 1.0f / 60.0f},    // standing still
      {5.02, 0.02f},          // an ordinary frame
      {5.021, 1.0f / 240.0f}, // too short a step is raised
      {6.021, 1.0f / 15.0f},  // a one-second gap is limited
      {4.0, 1.0f / 60.0f},    // backwards
  };
  for (const Step& s : steps) {
    ASSERT_EQ(harness->Frame(s.t), FF_SUCCESS);
    EXPECT_NEAR(effect->FrameInterval(), s.dt, 1e-6f) << "at " << s.t;
  }
}

TEST_F(Pipeline, BeatClockCountsBarsWhenThePhaseWraps) {
  Make();
  ASSERT_TRUE(harness->Start(32, 32));
  harness->SetInput(Checker(32, 32));
  ASSERT_EQ(harness->Frame(1.0, 0.9f), FF_SUCCESS);
  const float start = effect->BeatClock();
  EXPECT_NEAR(start, 0.9f, 1e-6f);
  ASSERT_EQ(harness->Frame(1.1, 0.1f), FF_SUCCESS);
  EXPECT_NEAR(effect->BeatClock() - start, 0.2f, 1e-6f);  // one more bar
  ASSERT_EQ(harness->Frame(1.2, 0.9f), FF_SUCCESS);
  const float before = effect->BeatClock();
  ASSERT_EQ(harness->Frame(1.3, 0.5f), FF_SUCCESS);
  EXPECT_NEAR(effect->BeatClock() - before, -0.4f, 1e-6f);  // no bar counted
}

TEST_F(Pipeline, RenderSizeHasALowerLimitOf16) {
  Make();
  ASSERT_TRUE(harness->Start(20, 20));
  harness->SetInput(Checker(20, 20));
  harness->SetParam("Render_Scale", 3.0f);  // "50%"
  ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
  EXPECT_EQ(effect->LastFrame().renderWidth, 16);
  EXPECT_EQ(effect->LastFrame().renderHeight, 16);
}

TEST_F(Pipeline, InertiaPreFilterOnlyAboveFourMillionPixels) {
  for (int w : {2000, 2001}) {
    SCOPED_TRACE("host viewport " + std::to_string(w) + "x2000");
    Make();
    ASSERT_TRUE(harness->Start(w, 2000));
    harness->SetInput(Checker(64, 64));
    harness->SetParam("Render_Scale", 1.0f);  // "Full": the size is the host's
    ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
    EXPECT_EQ(effect->LastFrame().inertiaPre, w == 2001) << w;
    harness.reset();
    effect.reset();
  }
}

TEST_F(Pipeline, ReducedScaleIsUpscaledIntoTheHostFramebuffer) {
  Make();
  ASSERT_TRUE(harness->Start(64, 64));
  harness->SetInput(Checker(64, 64), true);
  harness->SetParam("Render_Scale", 1.0f);
  ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
  const FloatImage full = harness->Output();
  harness->SetParam("Render_Scale", 3.0f);
  ASSERT_EQ(harness->Frame(1.1), FF_SUCCESS);
  const FloatImage half = harness->Output();
  EXPECT_EQ(effect->LastFrame().renderWidth, 32);
  // Same picture, softened by the 2x bilinear round trip: never far off, but not identical.
  double diff = 0;
  for (size_t i = 0; i < full.px.size(); ++i) diff += std::fabs(full.px[i] - half.px[i]);
  EXPECT_GT(diff, 1.0);
  EXPECT_LT(diff / double(full.px.size()), 0.25);
  for (size_t i = 3; i < half.px.size(); i += 4) ASSERT_NEAR(half.px[i], 1.0f, 1e-3f);
}

TEST_F(Pipeline, BrokenCopyProgramFallsBackToFullSizeUntilGLTeardown) {
  Make("this is not GLSL");
  // Until teardown: the copy program's compile errors, also reported as GL debug errors.
  auto compileErrors = std::make_unique<qfxtest::ExpectDebugMessages>();
  ASSERT_TRUE(harness->Start(64, 64));
  harness->SetInput(Checker(64, 64), true);
  harness->SetParam("Render_Scale", 1.0f);
  ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
  const FloatImage full = harness->Output();
  harness->SetParam("Render_Scale", 3.0f);
  for (double t : {1.1, 1.2}) {
    ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
    EXPECT_TRUE(effect->CopyProgramFailed());
    const FloatImage out = harness->Output();
    for (size_t i = 0; i < out.px.size(); ++i) ASSERT_NEAR(out.px[i], full.px[i], 1e-5f) << i;
  }
  // Teardown forgets the failure; with a good copy shader the next context draws scaled.
  harness->Stop();
  compileErrors.reset();
  effect->SetCopyShaderText(nullptr);
  ASSERT_TRUE(harness->Start(64, 64));
  harness->SetInput(Checker(64, 64), true);
  ASSERT_EQ(harness->Frame(2.0), FF_SUCCESS);
  EXPECT_FALSE(effect->CopyProgramFailed());
}

TEST_F(Pipeline, WarmFramesCreateNothing) {
  Make();
  ASSERT_TRUE(harness->Start(48, 27));
  harness->SetInput(qfxtest::DancerImage(48, 27, 0.0));
  for (float scale : {1.0f, 3.0f}) {
    harness->SetParam("Render_Scale", scale);
    SCOPED_TRACE("Render_Scale " + std::to_string(scale));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(harness->Frame(1.0 + i * 0.03), FF_SUCCESS);
    const ffglex::GLStats before = ffglex::Stats();
    for (int i = 3; i < 6; ++i) ASSERT_EQ(harness->Frame(1.0 + i * 0.03), FF_SUCCESS);
    qfxtest::ExpectNoGLWork(before);
  }
}

// With debris on, the main pass draws the effect output the drawing pass takes as it stands:
// valid premultiplied colour even where the effect copies an input whose colour is above alpha.
TEST_F(Pipeline, DebrisEffectOutputIsValidPremultipliedColour) {
  Make();
  ASSERT_TRUE(harness->Start(16, 16));
  FloatImage img = Checker(16, 16);
  for (size_t k = 0; k < img.px.size(); k += 4) img.px[k + 3] = 0.5f;  // colour 1 or 0.2 over alpha 0.5
  harness->SetInput(img);
  harness->SetParam("Material", 1.0f);
  harness->SetParam("Debris", 1.0f);
  ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
  const qfx::DebrisSystem& debris = effect->Debris();
  ASSERT_NE(debris.EffectOutputTexture(), 0u);
  const std::vector<float> fx =
      qfxtest::ReadTextureFloat(debris.EffectOutputTexture(), debris.EffectOutputWidth(), debris.EffectOutputHeight());
  int above = 0;
  for (size_t k = 0; k < fx.size(); k += 4) above += fx[k] > fx[k + 3] || fx[k + 1] > fx[k + 3] || fx[k + 2] > fx[k + 3];
  EXPECT_EQ(above, 0);
  EXPECT_NEAR(fx[3], 0.5f, 1.0f / 255.0f);
  EXPECT_NEAR(fx[0], 0.5f * (img.px[0] > 0.5f ? 1.0f : 0.4f), 1.0f / 255.0f) << "colour clamped to alpha only where above it";
}
