// Shared set-up of the analysis-field tests: a compiled AnalysisFields on the test context,
// the plug-in's own screen quad, a frame context for small field sizes, and uniform-colour
// float inputs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ffgl/FFGLUtilities.h"
#include "framework/FrameContext.h"
#include "framework/fields/AnalysisFields.h"
#include "tests/support/TestGL.h"

namespace fieldstest {

constexpr float kLumaR = 0.299f, kLumaG = 0.587f, kLumaB = 0.114f;

inline float Smoothstep(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return t * t * (3.0f - 2.0f * t);
}

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFX_REQUIRE_GL();
    ASSERT_TRUE(quad.Create());
    f.quad = &quad;
  }
  void TearDown() override {
    fields.Release();
    quad.Release();
    for (GLuint t : textures) qfxtest::DeleteTexture(t);
    textures.clear();
  }

  // Compiles every program and makes the field targets at 480 x fieldH.
  void Start(bool motion, bool inertia, int fieldH) {
    fields.Configure(motion, inertia);
    fields.StartPrograms();
    ASSERT_TRUE(fields.FinishPrograms());
    SetFieldHeight(fieldH);
    bool recreated = false;
    ASSERT_TRUE(fields.EnsureTargets(480, fieldH, &recreated));
    EXPECT_TRUE(recreated);
  }
  void SetFieldHeight(int fieldH) {
    f.fieldWidth = 480;
    f.fieldHeight = fieldH;
    f.fieldTexel[0] = 0.0020833334f;
    f.fieldTexel[1] = 1.0f / float(fieldH);
  }

  // A w x h float texture of one premultiplied colour; used as the host input.
  GLuint Uniform(float r, float g, float b, float a, int w = 4, int h = 4) {
    std::vector<float> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = a;
    }
    return Texture(w, h, px);
  }
  GLuint Texture(int w, int h, const std::vector<float>& px) {
    GLuint t = qfxtest::MakeFloatTexture(w, h, px);
    textures.push_back(t);
    return t;
  }
  void SetInput(GLuint tex, int w = 4, int h = 4) {
    f.hostInputTexture = tex;
    f.frameInputTexture = tex;
    f.inputWidth = f.inputHwWidth = w;
    f.inputHeight = f.inputHwHeight = h;
  }

  // One frame of the field window as Render runs it (without the stabiliser).
  void FieldFrame() {
    fields.RunMaskAndMotion(f);
    fields.RunPhysics(f);
  }

  std::vector<float> Read(GLuint tex) const { return qfxtest::ReadTextureFloat(tex, 480, f.fieldHeight); }
  const float* At(const std::vector<float>& img, int x, int y) const { return qfxtest::Texel(img, 480, x, y); }

  ffglex::FFGLScreenQuad quad;
  qfx::AnalysisFields fields;
  qfx::FrameContext f;
  std::vector<GLuint> textures;
};

}  // namespace fieldstest
