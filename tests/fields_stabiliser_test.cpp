// Input stabiliser and motion reveal: when they run, copy sizes, alpha-only smoothing with
// colour carry-over, the reveal count threshold and history, warm-up and failure handling.
#include <cmath>

#include "framework/fields/FieldsShaders.h"
#include "tests/fields_fixture.h"

namespace {

using fieldstest::FieldsTest;
using fieldstest::Smoothstep;
using qfx::AnalysisFields;

constexpr float kLsb = 1.0f / 255.0f;  // the stabiliser and reveal targets are RGBA8

float Q8(float v) { return std::round(v * 255.0f) / 255.0f; }

struct DecisionCase {
  bool motionEnabled;
  qfx::Scope scope;
  float edgeSmooth;
  qfx::MotionMode motionMode;
  float motion;
  bool smoothing, reveal;
};

TEST(FieldsStabiliserDecision, ScopeEdgeSmoothMotionModeAndMotion) {
  constexpr qfx::Scope kPerson = qfx::Scope::kPerson, kFullFrame = qfx::Scope::kFullFrame;
  constexpr qfx::MotionMode kMotion = qfx::MotionMode::kMotion, kNoMotion = qfx::MotionMode::kNoMotion;
  const DecisionCase cases[] = {
      {true, kPerson, 0.8f, kNoMotion, 1, true, false},      // Person: alpha smoothing only
      {true, kFullFrame, 0.8f, kNoMotion, 1, false, false},  // Full Frame without reveal: nothing
      {true, kFullFrame, 0.8f, kMotion, 1, false, true},     // Full Frame with reveal
      {true, kPerson, 0.0f, kMotion, 1, false, true},        // no smoothing, reveal
      {true, kPerson, 0.001f, kNoMotion, 1, false, false},   // Edge_Smooth must exceed 0.001
      {true, kPerson, 0.8f, kMotion, 0.001f, true, false},   // Motion must exceed 0.001
      {false, kPerson, 0.8f, kMotion, 1, true, false},       // no reveal without the motion feature
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "motion feature " << c.motionEnabled << ", scope " << int(c.scope)
                                    << ", Edge_Smooth " << c.edgeSmooth << ", motion mode " << int(c.motionMode)
                                    << ", Motion " << c.motion);
    qfx::FrameParams p;
    p.scope = c.scope;
    p.edgeSmooth = c.edgeSmooth;
    p.motionMode = c.motionMode;
    p.motion = c.motion;
    EXPECT_EQ(AnalysisFields::SmoothingWanted(p), c.smoothing) << int(c.scope) << " " << c.edgeSmooth;
    EXPECT_EQ(AnalysisFields::RevealWanted(c.motionEnabled, p), c.reveal) << int(c.motionMode) << " " << c.motion;
  }
}

TEST(FieldsStabiliserDecision, InputCopySize) {
  struct Case {
    int hwW, hwH;
    float scale;
    int rw, rh, wantW, wantH;
  } cases[] = {
      {1920, 1088, 1.0f, 1920, 1080, 1920, 1088},  // whole allocated texture at full scale
      {1920, 1088, 0.5f, 960, 540, 960, 540},      // "50%" on a 1920 x 1080 viewport
      {1920, 1088, 0.9989f, 1918, 1079, 1918, 1079},
      {640, 360, 0.75f, 1440, 810, 640, 360},      // never larger than the input
      {0, 0, 1.0f, 16, 16, 1, 1},
  };
  for (const auto& c : cases) {
    qfx::FrameContext f;
    f.inputHwWidth = c.hwW;
    f.inputHwHeight = c.hwH;
    f.renderScale = c.scale;
    f.renderWidth = c.rw;
    f.renderHeight = c.rh;
    int w = 0, h = 0;
    AnalysisFields::InputCopySize(f, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.hwW << "x" << c.hwH << " at " << c.scale;
    EXPECT_EQ(h, c.wantH) << c.hwW << "x" << c.hwH << " at " << c.scale;
  }
}

void TextureSize(GLuint tex, GLint* w, GLint* h, GLint* fmt) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, fmt);
  glBindTexture(GL_TEXTURE_2D, 0);
}

class StabiliserTest : public FieldsTest {
 protected:
  void SetUp() override {
    FieldsTest::SetUp();
    if (HasFatalFailure()) return;
    Start(true, false, 16);
    f.params.scope = qfx::Scope::kPerson;
    f.params.edgeSmooth = 0.8f;
    f.params.motionMode = qfx::MotionMode::kNoMotion;
    f.dt = 1.0f / 60.0f;
  }
  // Runs the stab window with reveal as Render decides it; returns the frame input texture.
  GLuint Stab() {
    return fields.RunStabiliserAndReveal(f, AnalysisFields::RevealWanted(true, f.params));
  }
  std::vector<float> Run(GLuint input, int w, int h) {
    SetInput(input, w, h);
    const GLuint out = Stab();
    EXPECT_NE(out, input) << "the stabiliser ran";
    return qfxtest::ReadTextureFloat(out, w, h);
  }
};

TEST_F(StabiliserTest, RunsOnlyWhenSmoothingOrRevealIsWanted) {
  const GLuint input = Uniform(0.2f, 0.2f, 0.2f, 1.0f);
  SetInput(input);
  f.params.scope = qfx::Scope::kFullFrame;  // Full Frame, Edge_Smooth 0.8, no reveal
  EXPECT_EQ(Stab(), input);
  EXPECT_FALSE(fields.StabiliserActive());
  EXPECT_EQ(fields.StabiliserWidth(), 0) << "nothing made";

  f.params.scope = qfx::Scope::kPerson;  // Person
  GLuint out = Stab();
  EXPECT_NE(out, input);
  EXPECT_TRUE(fields.StabiliserActive());
  EXPECT_FALSE(fields.RevealActive());
  EXPECT_EQ(fields.RevealTexture(), 0u) << "no reveal pass without Motion_Mode";

  f.params.scope = qfx::Scope::kFullFrame;  // Full Frame with reveal: the stabiliser still runs
  f.params.motionMode = qfx::MotionMode::kMotion;
  out = Stab();
  EXPECT_NE(out, input);
  EXPECT_TRUE(fields.RevealActive());
  EXPECT_NE(fields.RevealTexture(), 0u);
}

TEST_F(StabiliserTest, CopySizeFollowsInputAndRenderScale) {
  const GLuint input = Uniform(0.2f, 0.2f, 0.2f, 1.0f);
  f.params.motionMode = qfx::MotionMode::kMotion;
  SetInput(input);
  f.inputWidth = 1920;
  f.inputHeight = 1080;
  f.inputHwWidth = 1920;
  f.inputHwHeight = 1088;
  GLint w = 0, h = 0, fmt = 0;
  TextureSize(Stab(), &w, &h, &fmt);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1088);
  EXPECT_EQ(fmt, GL_RGBA8);
  TextureSize(fields.RevealTexture(), &w, &h, &fmt);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1088);
  EXPECT_EQ(fmt, GL_RGBA8);

  f.renderScale = 0.5f;
  f.renderWidth = 960;
  f.renderHeight = 540;
  TextureSize(Stab(), &w, &h, &fmt);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 540);
  TextureSize(fields.RevealTexture(), &w, &h, &fmt);
  EXPECT_EQ(w, 960) << "the reveal pair is re-made with the copy";
  EXPECT_EQ(h, 540);
}

// Four texels: a small alpha change, an alpha jump, an edge fading out whose current colour is
// nearly transparent, and a medium change that is partly let through.
TEST_F(StabiliserTest, SmoothsAlphaOnlyAndCarriesTheColourOfAFadingEdge) {
  const float amin = AnalysisFields::SmoothingBase(0.8f, 1.0f / 60.0f);
  ASSERT_NEAR(amin, 0.28f, 1e-5);
  const GLuint before = Texture(4, 1, {0.25f, 0.1f, 0.05f, 0.5f,  //
                                       0.0f, 0.0f, 0.0f, 0.0f,    //
                                       0.08f, 0.04f, 0.02f, 0.1f,  //
                                       0.15f, 0.15f, 0.15f, 0.3f});
  const GLuint after = Texture(4, 1, {0.275f, 0.11f, 0.055f, 0.55f,  //
                                      1.0f, 1.0f, 1.0f, 1.0f,        //
                                      0.01f, 0.0f, 0.0f, 0.01f,      // red, nearly transparent
                                      0.25f, 0.25f, 0.25f, 0.5f});
  for (int frame = 0; frame < 3; ++frame) {
    const std::vector<float> img = Run(before, 4, 1);
    EXPECT_NEAR(img[3], 0.5f, kLsb);
    EXPECT_NEAR(img[0], 0.25f, kLsb);
  }
  const std::vector<float> img = Run(after, 4, 1);

  // Small change: alpha moves by amin x the change from the stored previous alpha; the colour
  // is the current one at that alpha.
  const float prevA = Q8(0.5f);
  const float a0 = prevA + amin * (0.55f - prevA);
  EXPECT_NEAR(img[3], a0, 1.2f * kLsb);
  EXPECT_NEAR(img[0], 0.5f * a0, 1.2f * kLsb);
  EXPECT_NEAR(img[1], 0.2f * a0, 1.2f * kLsb);
  EXPECT_NEAR(img[2], 0.1f * a0, 1.2f * kLsb);

  // The jump from 0 to 1 passes at once.
  for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(img[4 + ch], 1.0f, 0.5f * kLsb);

  // Fading edge: alpha eases from 0.1 towards 0.01, and the colour is the previous one
  // (0.8, 0.4, 0.2), not the current red.
  const float prevEdge = Q8(0.1f);
  const float a2 = prevEdge + amin * (0.01f - prevEdge);
  EXPECT_NEAR(img[8 + 3], a2, 1.2f * kLsb);
  EXPECT_NEAR(img[8 + 1], 0.4f * a2, 1.5f * kLsb);
  EXPECT_GT(img[8 + 1], 4.0f * kLsb) << "green of the previous colour survives";
  EXPECT_NEAR(img[8 + 2], 0.2f * a2, 1.5f * kLsb);

  // Medium change 0.3 -> 0.5: k = amin + smoothstep(0.1, 0.45, change).
  const float prevM = Q8(0.3f);
  const float change = 0.5f - prevM;
  const float k = amin + Smoothstep(0.1f, 0.45f, change);
  const float a3 = prevM + k * change;
  EXPECT_NEAR(img[12 + 3], a3, 1.2f * kLsb);
  EXPECT_NEAR(img[12 + 0], 0.5f * a3, 1.2f * kLsb);
}

TEST_F(StabiliserTest, EdgeSmoothZeroCopiesTheInputAndRestartWarmsUpAgain) {
  const GLuint a = Uniform(0.25f, 0.25f, 0.25f, 0.5f);
  const GLuint b = Uniform(0.275f, 0.275f, 0.275f, 0.55f);
  f.params.edgeSmooth = 0.0f;
  f.params.motionMode = qfx::MotionMode::kMotion;  // reveal keeps the stabiliser running
  for (int frame = 0; frame < 3; ++frame) Run(a, 4, 4);
  std::vector<float> img = Run(b, 4, 4);
  EXPECT_NEAR(img[3], 0.55f, 0.75f * kLsb) << "Edge_Smooth 0: alpha passes unchanged";
  EXPECT_NEAR(img[0], 0.275f, 0.75f * kLsb);

  // Stop the stabiliser for a frame, then start it again with smoothing: its history (0.55)
  // is ignored for two frames.
  f.params.motionMode = qfx::MotionMode::kNoMotion;
  f.params.scope = qfx::Scope::kFullFrame;
  SetInput(a);
  EXPECT_EQ(Stab(), a);
  f.params.scope = qfx::Scope::kPerson;
  f.params.edgeSmooth = 0.8f;
  for (int frame = 0; frame < 2; ++frame) {
    img = Run(frame == 0 ? a : b, 4, 4);
    EXPECT_NEAR(img[3], frame == 0 ? 0.5f : 0.55f, 0.75f * kLsb) << "warm-up frame " << frame;
  }
  img = Run(a, 4, 4);
  EXPECT_NEAR(img[3], Q8(0.55f) + 0.28f * (0.5f - Q8(0.55f)), 1.2f * kLsb) << "smoothing again";
}

// The reveal shader on 8 x 8 pictures, read at texel (3, 3): a texel counts as moving when
// five or more of its nine neighbours changed by at least thr.
TEST(FieldsRevealShader, CountThresholdAndHistorySpread) {
  QFX_REQUIRE_GL();
  std::string log;
  const GLuint prog = qfxtest::CompileProgram(
      qfxtest::kFullscreenVS, std::string(ffglex::kGlslVersion) + qfx::shaders::kRevealFS, &log);
  ASSERT_NE(prog, 0u) << log;
  const int n = 8;
  auto picture = [&](int changed, float luma, float alpha) {
    std::vector<float> px(n * n * 4);
    for (int i = 0; i < n * n; ++i) px[i * 4 + 3] = 1.0f;
    // The first `changed` texels of the 3 x 3 block around (3, 3).
    for (int k = 0; k < changed; ++k) {
      const int x = 2 + k % 3, y = 2 + k / 3;
      float* p = &px[(y * n + x) * 4];
      p[0] = p[1] = p[2] = luma;
      p[3] = alpha;
    }
    return px;
  };
  struct Case {
    const char* name;
    int changed;
    float luma, alpha, want;
  } cases[] = {
      {"two of nine", 2, 1.0f, 1.0f, 0.0f},
      {"four of nine", 4, 1.0f, 1.0f, Smoothstep(2.5f, 5.0f, 4.0f)},
      {"five of nine", 5, 1.0f, 1.0f, 1.0f},
      {"all nine", 9, 1.0f, 1.0f, 1.0f},
      {"luma change above thr", 5, 0.15f, 1.0f, 1.0f},
      {"luma change below thr", 5, 0.13f, 1.0f, 0.0f},
      {"alpha change 0.2 (0.8 x 0.2 >= thr)", 5, 0.0f, 0.8f, 1.0f},
      {"alpha change 0.15 (0.8 x 0.15 < thr)", 5, 0.0f, 0.85f, 0.0f},
  };
  const GLuint prev = qfxtest::MakeFloatTexture(n, n, picture(0, 0, 1));
  const GLuint zero = qfxtest::MakeFloatTexture(n, n, std::vector<float>(n * n * 4, 0.0f));
  glUseProgram(prog);
  glUniform1i(glGetUniformLocation(prog, "curTex"), 0);
  glUniform1i(glGetUniformLocation(prog, "prevTex"), 1);
  glUniform1i(glGetUniformLocation(prog, "histTex"), 2);
  glUniform2f(glGetUniformLocation(prog, "texel"), 1.0f / n, 1.0f / n);
  glUniform1f(glGetUniformLocation(prog, "thr"), 0.14f);
  glUniform1f(glGetUniformLocation(prog, "decay"), 0.9f);
  glUniform1f(glGetUniformLocation(prog, "warm"), 1.0f);
  auto render = [&]() {
    glActiveTexture(GL_TEXTURE7);  // RenderToFloat makes its target on the active unit
    std::vector<float> out = qfxtest::RenderToFloat(prog, n, n);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(prog);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GLuint cur = qfxtest::MakeFloatTexture(n, n, picture(c.changed, c.luma, c.alpha));
    ffglex::BindTexture2D(0, cur);
    ffglex::BindTexture2D(1, prev);
    ffglex::BindTexture2D(2, zero);
    const std::vector<float> out = render();
    const float* t = qfxtest::Texel(out, n, 3, 3);
    EXPECT_NEAR(t[1], c.want, 1e-4) << "raw";
    EXPECT_NEAR(t[0], c.want, 1e-4) << "history without a past";
    EXPECT_EQ(t[2], 0.0f);
    EXPECT_EQ(t[3], 1.0f);
    qfxtest::DeleteTexture(cur);
  }

  // History alone (nothing moves, and warm 0 would suppress it anyway): half of its own value
  // and an eighth of each neighbour two texels away, times decay.
  std::vector<float> hist(n * n * 4, 0.0f);
  hist[(3 * n + 3) * 4] = 1.0f;
  const GLuint histTex = qfxtest::MakeFloatTexture(n, n, hist);
  const GLuint moving = qfxtest::MakeFloatTexture(n, n, picture(9, 1.0f, 1.0f));
  ffglex::BindTexture2D(0, moving);
  ffglex::BindTexture2D(2, histTex);
  glUniform1f(glGetUniformLocation(prog, "warm"), 0.0f);
  const std::vector<float> out = render();
  EXPECT_NEAR(qfxtest::Texel(out, n, 3, 3)[1], 0.0f, 1e-6) << "warm 0 suppresses raw motion";
  EXPECT_NEAR(qfxtest::Texel(out, n, 3, 3)[0], 0.5f * 0.9f, 1e-4);
  EXPECT_NEAR(qfxtest::Texel(out, n, 5, 3)[0], 0.125f * 0.9f, 1e-4);
  EXPECT_NEAR(qfxtest::Texel(out, n, 3, 1)[0], 0.125f * 0.9f, 1e-4);
  EXPECT_NEAR(qfxtest::Texel(out, n, 4, 3)[0], 0.0f, 1e-4);
  for (int u = 0; u < 3; ++u) ffglex::BindTexture2D(u, 0);
  for (GLuint t : {prev, zero, histTex, moving}) qfxtest::DeleteTexture(t);
  glDeleteProgram(prog);
}

TEST_F(StabiliserTest, RevealWarmsUpThenUsesItsOwnThreshold) {
  f.params.edgeSmooth = 0.0f;
  f.params.motionMode = qfx::MotionMode::kMotion;
  f.params.hasMotionSens = false;  // the reveal pass falls back to 0.6: thr = 0.074
  f.params.motionSens = 0.0f;
  const GLuint black = Uniform(0, 0, 0, 1);
  const GLuint grey = Uniform(0.2f, 0.2f, 0.2f, 1);
  auto reveal = [&](GLuint input) {
    Run(input, 4, 4);
    return qfxtest::ReadTextureFloat(fields.RevealTexture(), 4, 4);
  };
  // Two warm-up passes see a full change and report nothing.
  EXPECT_NEAR(reveal(black)[1], 0.0f, 1e-6);
  EXPECT_NEAR(reveal(grey)[1], 0.0f, 1e-6);
  std::vector<float> img = reveal(black);
  EXPECT_NEAR(img[1], 1.0f, 1e-6) << "the third pass detects";
  EXPECT_NEAR(img[0], 1.0f, 1e-6);

  // A change of 20/255 (0.078) counts at thr 0.074; 18/255 (0.071) does not, although the
  // motion field's mapping (thr 0.0632 at 0.6) would count it.
  const GLuint step20 = Uniform(20.0f / 255, 20.0f / 255, 20.0f / 255, 1);
  const GLuint step18 = Uniform(18.0f / 255, 18.0f / 255, 18.0f / 255, 1);
  reveal(black);
  EXPECT_NEAR(reveal(step20)[1], 1.0f, 1e-6);
  reveal(black);
  EXPECT_NEAR(reveal(step18)[1], 0.0f, 1e-6);
}

TEST_F(StabiliserTest, TargetsThatCannotBeMadeSkipTheFrame) {
  const GLuint input = Uniform(0.2f, 0.2f, 0.2f, 1.0f);
  f.params.motionMode = qfx::MotionMode::kMotion;
  SetInput(input);
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  f.inputHwWidth = maxSize + 1;
  f.inputHwHeight = 4;
  EXPECT_EQ(Stab(), input) << "without its targets the frame reads the host texture";
  EXPECT_EQ(fields.RevealTexture(), 0u) << "and runs no reveal pass";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  f.inputHwWidth = 4;
  const GLuint out = Stab();
  EXPECT_NE(out, input) << "the next frame tries again";
  EXPECT_NE(fields.RevealTexture(), 0u);
}

}  // namespace
