// Physics field: the spring and velocity update worked out by hand on uniform fields, warm-up,
// direction of the measured flow, the displacement bound, the inertia low-pass and when it runs.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "framework/fields/FieldsShaders.h"
#include "tests/fields_fixture.h"

namespace {

using fieldstest::FieldsTest;
using fieldstest::Smoothstep;

constexpr int kH = 16;

std::vector<float> Fill(int w, int h, float r, float g, float b, float a) {
  std::vector<float> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, a});
  return px;
}

// RenderToFloat makes its target texture on the active unit: keep that away from the inputs.
std::vector<float> Render(GLuint prog, int w, int h) {
  glActiveTexture(GL_TEXTURE7);
  std::vector<float> out = qfxtest::RenderToFloat(prog, w, h);
  glActiveTexture(GL_TEXTURE0);
  return out;
}

GLuint Program(const char* fs) {
  std::string log;
  const GLuint p = qfxtest::CompileProgram(qfxtest::kFullscreenVS, std::string(ffglex::kGlslVersion) + fs, &log);
  EXPECT_NE(p, 0u) << log;
  return p;
}

struct SpringCase {
  const char* name;
  float maskG;        // soft mask of the (uniform) field
  float p[4];         // body velocity rg, displacement ba of the previous frame
  float v[2];         // spring velocity of the previous frame
  float dt, inertia, warm;
};

// The physics draws as the fields make them, on textures of the test's choosing: the flow pass,
// reading its three fields through a nearest-filtering sampler, writes the flow terms at the
// texel centres, half a texel right and half a texel up (locations 0-2, nearest-filtered) and
// the ring's copy of mask and velocity (location 3) into float targets kFlowMargin texels larger
// on every side; then one solve, reading the previous physics and spring-velocity fields and
// the ring's copy nearest, writes the spring-velocity field (location 0) and the physics field
// (location 1).
struct PhysicsDraw {
  // A bound framebuffer drawing location n into targets[n].
  static GLuint Framebuffer(std::initializer_list<const ffglex::RenderTarget*> targets) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLenum buffers[8] = {};
    GLsizei n = 0;
    for (const ffglex::RenderTarget* t : targets) {
      buffers[n] = GLenum(GL_COLOR_ATTACHMENT0 + n);
      glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[n], GL_TEXTURE_2D, t->GetTextureID(), 0);
      ++n;
    }
    glDrawBuffers(n, buffers);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    return fbo;
  }

  GLuint flowProg = Program(qfx::shaders::kFieldFlowFS);
  GLuint physProg = Program(qfx::shaders::kFieldPhysicsFS);
  ~PhysicsDraw() {
    glDeleteProgram(flowProg);
    glDeleteProgram(physProg);
  }
  // Returns {spring-velocity field, physics field}.
  std::pair<std::vector<float>, std::vector<float>> Run(GLuint F, GLuint P, GLuint V, int n, float dt, float warm,
                                                       float inertia) {
    const int m = qfx::shaders::kFlowMargin;
    ffglex::RenderTarget flow[3], ring, springOut, physOut;
    for (ffglex::RenderTarget& t : flow) {
      EXPECT_TRUE(t.Create(n + 2 * m, n + 2 * m, GL_RGBA32F));
      ffglex::BindTexture2D(0, t.GetTextureID());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    EXPECT_TRUE(ring.Create(n + 2 * m, n + 2 * m, GL_RGBA32F));
    EXPECT_TRUE(springOut.Create(n, n, GL_RGBA32F));
    EXPECT_TRUE(physOut.Create(n, n, GL_RGBA32F));
    ffglex::BindTexture2D(0, F);
    ffglex::BindTexture2D(1, P);
    ffglex::BindTexture2D(2, V);
    glUseProgram(flowProg);
    glUniform1i(glGetUniformLocation(flowProg, "fieldTex"), 0);
    glUniform1i(glGetUniformLocation(flowProg, "physTex"), 1);
    glUniform1i(glGetUniformLocation(flowProg, "physVTex"), 2);
    glUniform2f(glGetUniformLocation(flowProg, "fieldTexel"), 1.0f / n, 1.0f / n);
    glUniform1f(glGetUniformLocation(flowProg, "dt"), dt);
    const GLuint flowFbo = Framebuffer({&flow[0], &flow[1], &flow[2], &ring});
    glViewport(0, 0, n + 2 * m, n + 2 * m);
    GLuint nearest = 0;
    glGenSamplers(1, &nearest);
    glSamplerParameteri(nearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(nearest, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, nearest);
    qfxtest::DrawQuad();
    for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, 0);

    const GLuint fbo = Framebuffer({&springOut, &physOut});
    glViewport(0, 0, n, n);
    glUseProgram(physProg);
    const char* samplers[] = {"fieldTex", "physTex", "physVTex", "flowTex", "ringTex", "flowRightTex", "flowUpTex",
                              "ringNearTex"};
    for (int unit = 0; unit < 8; ++unit) glUniform1i(glGetUniformLocation(physProg, samplers[unit]), unit);
    glUniform2f(glGetUniformLocation(physProg, "flowTexel"), 1.0f / (n + 2 * m), 1.0f / (n + 2 * m));
    glUniform1f(glGetUniformLocation(physProg, "dt"), dt);
    glUniform1f(glGetUniformLocation(physProg, "warm"), warm);
    glUniform1f(glGetUniformLocation(physProg, "inertia"), inertia);
    ffglex::BindTexture2D(3, flow[0].GetTextureID());
    ffglex::BindTexture2D(4, ring.GetTextureID());
    for (int k = 1; k < 3; ++k) ffglex::BindTexture2D(4 + k, flow[k].GetTextureID());
    ffglex::BindTexture2D(7, ring.GetTextureID());
    for (GLuint unit : {1u, 2u, 7u}) glBindSampler(unit, nearest);
    qfxtest::DrawQuad();
    for (GLuint unit : {1u, 2u, 7u}) glBindSampler(unit, 0);
    glDeleteSamplers(1, &nearest);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteFramebuffers(1, &flowFbo);
    for (int u = 0; u < 8; ++u) ffglex::BindTexture2D(u, 0);
    glUseProgram(0);
    std::pair<std::vector<float>, std::vector<float>> out{qfxtest::ReadTextureFloat(springOut.GetTextureID(), n, n),
                                                         qfxtest::ReadTextureFloat(physOut.GetTextureID(), n, n)};
    for (ffglex::RenderTarget& t : flow) t.Release();
    ring.Release();
    springOut.Release();
    physOut.Release();
    return out;
  }
};

// On a uniform field there is no gradient, so the measured flow has no weight and every step of
// the update can be followed by hand.
TEST(FieldsPhysicsShader, SpringAndVelocityOnUniformFields) {
  QFX_REQUIRE_GL();
  const SpringCase cases[] = {
      {"inertia 0: no drive", 0.5f, {0.5f, -0.3f, 0.0f, 0.0f}, {0, 0}, 1.0f / 60, 0.0f, 1},
      {"inertia 1: drive from deceleration", 0.5f, {0.5f, -0.3f, 0.0f, 0.0f}, {0, 0}, 1.0f / 60, 1.0f, 1},
      {"inside the body", 1.0f, {0.5f, -0.3f, 0.0f, 0.0f}, {0, 0}, 1.0f / 60, 1.0f, 1},
      {"acceleration clamped at 6", 0.0f, {3.0f, 0.0f, 0.0f, 0.0f}, {0, 0}, 1.0f / 15, 0.5f, 1},
      {"displacement clamped at 0.08", 0.5f, {0.0f, 0.0f, 0.07f, -0.07f}, {5, -5}, 1.0f / 15, 1.0f, 1},
      {"inertia 0: present displacement springs back", 0.5f, {0.0f, 0.0f, 0.05f, 0.0f}, {0, 0}, 1.0f / 60, 0.0f, 1},
      {"warm-up writes zeros", 0.5f, {0.5f, -0.3f, 0.05f, 0.02f}, {1, 1}, 1.0f / 60, 1.0f, 0},
  };
  PhysicsDraw draw;
  ASSERT_NE(draw.flowProg, 0u);
  ASSERT_NE(draw.physProg, 0u);
  for (const SpringCase& c : cases) {
    SCOPED_TRACE(c.name);
    const float luma = 0.3f;
    // The previous signal (b, a of the spring-velocity field) equals this frame's: no change.
    const GLuint F = qfxtest::MakeFloatTexture(4, 4, Fill(4, 4, 1.0f, c.maskG, 1.0f, luma));
    const GLuint P = qfxtest::MakeFloatTexture(4, 4, Fill(4, 4, c.p[0], c.p[1], c.p[2], c.p[3]));
    const GLuint V = qfxtest::MakeFloatTexture(4, 4, Fill(4, 4, c.v[0], c.v[1], c.maskG, luma));
    const auto [s0, s1] = draw.Run(F, P, V, 4, c.dt, c.warm, c.inertia);

    const double inside = Smoothstep(0.3f, 0.7f, c.maskG);
    const double keep = std::exp(-c.dt * (4.0 + (1.5 - 4.0) * inside));
    const double k = 101.0, d = 2.0 * 0.35 * std::sqrt(k);
    for (int axis = 0; axis < 2; ++axis) {
      const double vel = c.p[axis] * keep * c.warm;
      const double acc = std::clamp((vel - c.p[axis]) / c.dt, -6.0, 6.0);
      const double sv = c.v[axis] + (-k * c.p[2 + axis] - d * c.v[axis] - acc * 3.0 * c.inertia) * c.dt;
      const double D = std::clamp(c.p[2 + axis] + sv * c.dt, -0.08, 0.08);
      for (int i = 0; i < 16; i += 5) {
        EXPECT_NEAR(s0[i * 4 + axis], sv * c.warm, 1e-4) << "spring velocity, axis " << axis;
        EXPECT_NEAR(s1[i * 4 + axis], vel, 1e-5) << "body velocity, axis " << axis;
        EXPECT_NEAR(s1[i * 4 + 2 + axis], D * c.warm, 1e-5) << "displacement, axis " << axis;
      }
    }
    EXPECT_NEAR(s0[2], c.maskG, 1e-6) << "the spring-velocity field stores the signal for the next frame";
    EXPECT_NEAR(s0[3], luma, 1e-6);
    qfxtest::DeleteTexture(F);
    qfxtest::DeleteTexture(P);
    qfxtest::DeleteTexture(V);
  }
}

// A column of value 1 right of x = 0.5 in a 64 x 64 displacement field; the low-pass mean over
// the spiral taps is worked out with the same bilinear sampling on the CPU.
TEST(FieldsPhysicsShader, InertiaLowPassIsASpiralMeanScaledByAspect) {
  QFX_REQUIRE_GL();
  const int n = 64;
  std::vector<float> px(n * n * 4, 0.0f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      px[(y * n + x) * 4 + 2] = x >= n / 2 ? 1.0f : 0.0f;
      px[(y * n + x) * 4 + 3] = 0.25f;
    }
  const GLuint tex = qfxtest::MakeFloatTexture(n, n, px);
  const GLuint prog = Program(qfx::shaders::kInertiaFS);
  ASSERT_NE(prog, 0u);
  auto column = [&](double u) {  // bilinear along x of the step, clamp to edge
    double t = u * n - 0.5;
    t = std::clamp(t, 0.0, double(n - 1));
    const int i0 = int(std::floor(t));
    const int i1 = std::min(i0 + 1, n - 1);
    const double fr = t - i0;
    auto v = [&](int i) { return i >= n / 2 ? 1.0 : 0.0; };
    return v(i0) * (1 - fr) + v(i1) * fr;
  };
  for (float asp : {1.0f, 0.5625f}) {
    SCOPED_TRACE(asp);
    glUseProgram(prog);
    glUniform1i(glGetUniformLocation(prog, "physTex"), 0);
    glUniform1f(glGetUniformLocation(prog, "aspYX"), asp);
    ffglex::BindTexture2D(0, tex);
    const std::vector<float> out = Render(prog, n, n);
    for (int x = 26; x <= 37; ++x) {
      const double u = (x + 0.5) / n;
      double sum = 0, wsum = 0;
      for (int k = 0; k < 9; ++k) {
        const double ang = 2.39996 * k;
        const double r = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
        const double w = k == 0 ? 2.0 : 1.0;
        sum += w * column(std::clamp(u + std::cos(ang) * r * asp, 0.0, 1.0));
        wsum += w;
      }
      const float* t = qfxtest::Texel(out, n, x, 30);
      EXPECT_NEAR(t[0], sum / wsum, 5e-3) << x;
      EXPECT_NEAR(t[1], 0.25f, 1e-5) << "a uniform component keeps its value";
      EXPECT_EQ(t[2], 0.0f);
      EXPECT_EQ(t[3], 1.0f);
    }
  }
  ffglex::BindTexture2D(0, 0);
  qfxtest::DeleteTexture(tex);
  glDeleteProgram(prog);
}

// Alpha-mode input of field size with the subject left of `edge`.
std::vector<float> EdgePicture(int edge, int h) {
  std::vector<float> px(480 * size_t(h) * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < edge; ++x) {
      float* p = &px[(size_t(y) * 480 + x) * 4];
      p[0] = p[1] = p[2] = 0.6f;
      p[3] = 1.0f;
    }
  return px;
}

class PhysicsFieldTest : public FieldsTest {
 protected:
  void SetUpFields(float inertia) {
    Start(false, true, kH);
    f.params.scope = qfx::Scope::kPerson;
    f.params.maskSource = qfx::MaskSource::kAlpha;
    f.params.edgeSmooth = 0.0f;
    f.params.inertia = inertia;
    f.dt = 1.0f / 60.0f;
  }
  void Frame(int edge) {
    GLuint& tex = pictures[edge];
    if (!tex) tex = Texture(480, kH, EdgePicture(edge, kH));
    SetInput(tex, 480, kH);
    fields.RunMaskAndMotion(f);
    fields.RunPhysics(f);
  }
  std::map<int, GLuint> pictures;
};

TEST_F(PhysicsFieldTest, WarmUpThenFlowAlongTheMovingEdge) {
  SetUpFields(1.0f);
  // The subject's edge moves right by 4 texels per frame.
  for (int frame = 0; frame < 2; ++frame) {
    Frame(196 + 4 * frame);
    const std::vector<float> phys = Read(fields.PhysTexture());
    const std::vector<float> springV = Read(fields.SpringVelocityTexture());
    const std::vector<float> mask = Read(fields.MaskTexture());
    for (int y = 0; y < kH; y += 5)
      for (int x = 180; x < 220; ++x) {
        for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(At(phys, x, y)[ch], 0.0f) << "frame " << frame;
        ASSERT_EQ(At(springV, x, y)[0], 0.0f);
        ASSERT_EQ(At(springV, x, y)[1], 0.0f);
        ASSERT_NEAR(At(springV, x, y)[2], At(mask, x, y)[1], 1e-3) << "small-blur mask kept as the reference";
        ASSERT_NEAR(At(springV, x, y)[3], At(mask, x, y)[3], 1e-3) << "luma kept as the reference";
      }
  }
  Frame(204);
  const std::vector<float> phys = Read(fields.PhysTexture());
  const float* atEdge = At(phys, 202, 8);
  EXPECT_GT(atEdge[0], 0.1f) << "the body moves right";
  EXPECT_NEAR(atEdge[1], 0.0f, 0.02f) << "and not up or down";
  EXPECT_LT(atEdge[2], 0.0f) << "the spring lags behind the acceleration";
  EXPECT_NEAR(At(phys, 20, 8)[0], 0.0f, 1e-4) << "nothing moves far inside the subject";
  EXPECT_NEAR(At(phys, 440, 8)[0], 0.0f, 1e-4) << "nor in empty space";
}

// A grey luma ramp, 0 to 2 over 48 texels (a float input may be brighter than white), that moves
// right by 2 texels per frame on a full-frame mask. The signal is 0.75 + 0.25 luma, so its gradient is g = 0.25 x 480 / 24 = 5 per field unit
// across the ramp and 0 along y, and on a linear signal the time derivative is exactly
// -g x (shift per frame) / dt. The regularised solve then gives, with W the sum of the window
// weights, Sxx = W g^2 and lambda = 0.02 Sxx + 0.001:
//   vn = v Sxx / (Sxx + lambda), v = 2 / 480 / dt field units per second.
// Sxx is above 200, so the measurement is fully trusted. The first moving frame starts from rest
// (velocity 0 everywhere): vel = 0.6 vn. The ramp is long enough that its ends, where the flow is
// measured differently, do not reach its middle within the ten frames. Moving on, the velocity field settles where
// vel = 0.4 keep vel + 0.6 vn, keep = exp(-1.5 dt) inside the full-frame subject.
TEST_F(PhysicsFieldTest, BodyVelocityOnAMovingLinearRampHasTheClosedForm) {
  auto ramp = [&](int x0) {
    std::vector<float> px(480 * size_t(kH) * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < 480; ++x) {
        const float l = std::clamp((x + 0.5f - float(x0)) / 24.0f, 0.0f, 2.0f);
        float* p = &px[(size_t(y) * 480 + x) * 4];
        p[0] = p[1] = p[2] = l;
        p[3] = 1.0f;
      }
    const GLuint tex = Texture(480, kH, px);
    SetInput(tex, 480, kH);
    fields.RunMaskAndMotion(f);
    fields.RunPhysics(f);
  };
  double W = 0.0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) W += std::exp(-(i * i + j * j) * 0.25);
  const double g = 0.25 * 480.0 / 24.0;
  const double sxx = W * g * g;
  ASSERT_GT(sxx, 200.0);

  for (float dt : {1.0f / 60.0f, 1.0f / 24.0f}) {
    SCOPED_TRACE(dt);
    fields.Release();  // at rest again, two frames of warm-up
    SetUpFields(1.0f);
    f.params.scope = qfx::Scope::kFullFrame;
    f.dt = dt;
    int x0 = 100;
    for (int frame = 0; frame < 3; ++frame) ramp(x0);  // warm-up, then one still frame
    const double v = 2.0 / 480.0 / dt;
    const double vn = v * sxx / (sxx + 0.02 * sxx + 0.001);
    const double keep = std::exp(-1.5 * dt);
    for (int frame = 0; frame < 10; ++frame) {
      ramp(x0 += 2);
      if (frame != 0 && frame != 9) continue;
      const double expected = frame == 0 ? 0.6 * vn : 0.6 * vn / (1.0 - 0.4 * keep);
      const std::vector<float> phys = Read(fields.PhysTexture());
      for (int x = x0 + 20; x <= x0 + 28; ++x) {
        const float* p = At(phys, x, kH / 2);
        EXPECT_NEAR(p[0], expected, 0.01 * expected) << "frame " << frame << " x " << x;
        EXPECT_NEAR(p[1], 0.0f, 1e-4) << "no flow along the ramp's level lines";
      }
    }
  }
}

TEST_F(PhysicsFieldTest, InertiaZeroGivesNoDisplacement) {
  SetUpFields(0.0f);
  float maxVel = 0.0f;
  for (int frame = 0; frame < 8; ++frame) {
    Frame(180 + 6 * frame);
    const std::vector<float> phys = Read(fields.PhysTexture());
    for (size_t i = 0; i < phys.size(); i += 4) {
      maxVel = std::max(maxVel, std::fabs(phys[i]));
      ASSERT_EQ(phys[i + 2], 0.0f);
      ASSERT_EQ(phys[i + 3], 0.0f);
    }
  }
  EXPECT_GT(maxVel, 0.1f) << "the body moved, only the spring stayed at rest";
}

TEST_F(PhysicsFieldTest, DisplacementStaysWithinBoundsAndOvershootsWhenStill) {
  SetUpFields(2.0f);
  f.dt = 1.0f / 15.0f;
  float maxD = 0.0f;
  int edge = 120;
  auto scan = [&]() {
    const std::vector<float> phys = Read(fields.PhysTexture());
    for (size_t i = 0; i < phys.size(); i += 4) maxD = std::max({maxD, std::fabs(phys[i + 2]), std::fabs(phys[i + 3])});
    return phys;
  };
  // Violent motion: the edge jumps back and forth.
  for (int frame = 0; frame < 12; ++frame) {
    edge = frame % 2 ? 140 : 320;
    Frame(edge);
    scan();
  }
  EXPECT_LE(maxD, 0.0801f) << "displacement never beyond 0.08";
  EXPECT_GE(maxD, 0.079f) << "the bound was reached";

  // Then still: follow the texel with the largest horizontal displacement as the spring swings
  // through rest and settles.
  f.dt = 1.0f / 60.0f;
  Frame(edge);
  std::vector<float> phys = scan();
  int px = 0, py = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 480; ++x)
      if (std::fabs(At(phys, x, y)[2]) > std::fabs(At(phys, px, py)[2])) px = x, py = y;
  const float first = At(phys, px, py)[2];
  ASSERT_GT(std::fabs(first), 0.01f);
  float d = first, opposite = 0.0f;
  for (int frame = 0; frame < 150; ++frame) {
    Frame(edge);
    d = At(scan(), px, py)[2];
    if (d * first < 0.0f) opposite = std::max(opposite, std::fabs(d));
  }
  EXPECT_LE(maxD, 0.0801f);
  EXPECT_GT(opposite, 0.1f * std::fabs(first)) << "overshoot through the rest position";
  EXPECT_LT(std::fabs(d), 0.1f * std::fabs(first)) << "and dies out";
}

TEST_F(PhysicsFieldTest, InertiaLowPassRunsOnlyForLargeOutputsWithInertia) {
  SetUpFields(1.0f);
  f.hostViewport[2] = 1920;
  f.hostViewport[3] = 1080;
  // Mark the inertia field so that an untouched field can be told apart.
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  auto mark = [&]() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fields.InertiaTexture(), 0);
    glClearColor(7, 7, 7, 7);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  };
  struct Case {
    bool pre;
    float inertia;
    bool runs;
  } cases[] = {{false, 1.0f, false}, {true, 0.0f, false}, {true, 1.0f, true}};
  int edge = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pre-filter " << c.pre << ", inertia " << c.inertia);
    mark();
    f.inertiaPre = c.pre;
    f.params.inertia = c.inertia;
    Frame(edge += 4);
    const std::vector<float> img = Read(fields.InertiaTexture());
    const float* t = At(img, 240, 8);
    if (c.runs) {
      EXPECT_EQ(t[2], 0.0f);
      EXPECT_EQ(t[3], 1.0f);
      EXPECT_LE(std::fabs(t[0]), 0.0801f);
    } else {
      EXPECT_EQ(t[3], 7.0f) << "pre " << c.pre << " inertia " << c.inertia;
    }
  }
  glDeleteFramebuffers(1, &fbo);
}

}  // namespace
