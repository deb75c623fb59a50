// The motion and physics passes against frozen references: the passes as first written (kept
// verbatim below, with the way they were driven) run beside the real ones on the same mask field
// and input, over 60 frames of the moving dancer at a varying frame interval, and every texel of
// the motion and physics fields must stay within 1e-3 of the reference (the spring-velocity
// state within 3e-3, see below).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/RenderTargets.h"
#include "tests/fields_fixture.h"
#include "tests/support/EffectHarness.h"

namespace {

using fieldstest::FieldsTest;

// The motion pass, frozen.
constexpr const char kReferenceMotionFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;
void main() {
    const vec3 W = vec3(0.299, 0.587, 0.114);
    vec2 o = fieldTexel * 0.25;
    float lc = dot(texture(inputTexture, clamp(uv + vec2(-o.x, -o.y), 0.0, 1.0) * maxUV).rgb, W)
             + dot(texture(inputTexture, clamp(uv + vec2( o.x, -o.y), 0.0, 1.0) * maxUV).rgb, W)
             + dot(texture(inputTexture, clamp(uv + vec2(-o.x,  o.y), 0.0, 1.0) * maxUV).rgb, W)
             + dot(texture(inputTexture, clamp(uv + vec2( o.x,  o.y), 0.0, 1.0) * maxUV).rgb, W);
    lc *= 0.25;
    vec4 prev = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(lc - prev.b)) * warm;
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r
                     + texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r
                     + texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r
                     + texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    float hist = max(raw, mix(prev.r, nb, 0.5) * decay);
    fragColor = vec4(hist, raw, lc, 1.0);
}
)GLSL";

// The physics pass, frozen: two stages of one shader, each evaluating the whole flow solve.
constexpr const char kReferencePhysicsFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
uniform float stage;

float sig(vec2 p) {
    vec4 f = texture(fieldTex, p);
    return 0.75 * f.g + 0.25 * f.a;
}
float prevSig(vec2 p) {
    vec4 v = texture(physVTex, p);
    return 0.75 * v.b + 0.25 * v.a;
}

void main() {
    vec2 e = fieldTexel;
    float h = max(dt, 1e-4);
    vec4 F = texture(fieldTex, uv);
    vec4 P = texture(physTex, uv);
    vec4 V = texture(physVTex, uv);

    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            vec2 g = vec2(sig(q + vec2(e.x, 0.0)) - sig(q - vec2(e.x, 0.0)),
                          sig(q + vec2(0.0, e.y)) - sig(q - vec2(0.0, e.y))) / (2.0 * e);
            float t = (sig(q) - prevSig(q)) / h;
            float w = exp(-float(i * i + j * j) * 0.25);
            sxx += g.x * g.x * w;
            sxy += g.x * g.y * w;
            syy += g.y * g.y * w;
            sxt += g.x * t * w;
            syt += g.y * t * w;
        }
    }
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    vec2 vn = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    vn *= smoothstep(0.03, 0.09, length(vn));
    float trust = smoothstep(20.0, 200.0, tr) * warm;

    vec2 nbr = vec2(0.0);
    float nbrW = 0.0;
    for (int k = 0; k < 8; ++k) {
        float ang = 6.28318530718 * float(k) / 8.0;
        vec2 q = uv + vec2(cos(ang), sin(ang)) * e * 2.5;
        float w = 0.3 + texture(fieldTex, q).g;
        nbr += texture(physTex, q).rg * w;
        nbrW += w;
    }
    nbr /= nbrW;

    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-h * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, P.rg, 0.35) * keep, vn, trust * 0.6) * warm;
    vec2 acc = clamp((vel - P.rg) / h, -6.0, 6.0);

    const float k = 101.0;
    float d = 2.0 * 0.35 * sqrt(k);
    vec2 sv = V.rg + (-k * P.ba - d * V.rg - acc * 3.0 * inertia) * h;
    vec2 D = clamp(P.ba + sv * h, -0.08, 0.08);

    if (stage < 0.5)
        fragColor = vec4(sv * warm, F.g, F.a);
    else
        fragColor = vec4(vel, D * warm);
}
)GLSL";

GLuint Program(const char* fs) {
  std::string log;
  const GLuint p = qfxtest::CompileProgram(qfxtest::kFullscreenVS, std::string(ffglex::kGlslVersion) + fs, &log);
  EXPECT_NE(p, 0u) << log;
  return p;
}

void Clear(qfx::PingPong& pair) {
  for (ffglex::RenderTarget& t : pair.targets) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.GetFBOID());
    glViewport(0, 0, t.GetWidth(), t.GetHeight());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The frozen passes with their own targets, driven as the fields first drove them.
class ReferenceFields {
 public:
  bool Start(int w, int h) {
    motionProg = Program(kReferenceMotionFS);
    physProg = Program(kReferencePhysicsFS);
    if (!motionProg || !physProg) return false;
    if (!motion.Create(w, h, GL_RGBA16F) || !phys.Create(w, h, GL_RGBA16F) || !physV.Create(w, h, GL_RGBA16F))
      return false;
    Clear(motion);
    Clear(phys);
    Clear(physV);
    fieldW = w;
    fieldH = h;
    return true;
  }
  void Stop() {
    motion.Release();
    phys.Release();
    physV.Release();
    glDeleteProgram(motionProg);
    glDeleteProgram(physProg);
  }

  void Motion(const qfx::FrameContext& f, GLuint input) {
    glBindFramebuffer(GL_FRAMEBUFFER, motion.Next().GetFBOID());
    glViewport(0, 0, fieldW, fieldH);
    glUseProgram(motionProg);
    glUniform1i(glGetUniformLocation(motionProg, "inputTexture"), 0);
    glUniform1i(glGetUniformLocation(motionProg, "prevTex"), 1);
    glUniform2f(glGetUniformLocation(motionProg, "maxUV"), f.maxUV[0], f.maxUV[1]);
    glUniform2f(glGetUniformLocation(motionProg, "fieldTexel"), f.fieldTexel[0], f.fieldTexel[1]);
    const float sens = f.params.hasMotionSens ? f.params.motionSens : 0.5f;
    const float decay = f.params.hasMotionDecay ? f.params.motionDecay : 0.9f;
    glUniform1f(glGetUniformLocation(motionProg, "sens"), sens);
    glUniform1f(glGetUniformLocation(motionProg, "decay"), qfx::AnalysisFields::DecayPerFrame(decay, f.dt));
    glUniform1f(glGetUniformLocation(motionProg, "warm"), motionWarm.Warm());
    ffglex::BindTexture2D(0, input);
    ffglex::BindTexture2D(1, motion.Newest().GetTextureID());
    qfxtest::DrawQuad();
    motion.Flip();
    motionWarm.Step();
    Unbind();
  }

  void Physics(const qfx::FrameContext& f, GLuint maskField) {
    glBindFramebuffer(GL_FRAMEBUFFER, physV.Next().GetFBOID());
    glViewport(0, 0, fieldW, fieldH);
    glUseProgram(physProg);
    glUniform1i(glGetUniformLocation(physProg, "fieldTex"), 0);
    glUniform1i(glGetUniformLocation(physProg, "physTex"), 1);
    glUniform1i(glGetUniformLocation(physProg, "physVTex"), 2);
    glUniform2f(glGetUniformLocation(physProg, "fieldTexel"), f.fieldTexel[0], f.fieldTexel[1]);
    glUniform1f(glGetUniformLocation(physProg, "dt"), f.dt);
    glUniform1f(glGetUniformLocation(physProg, "warm"), physWarm.Warm());
    glUniform1f(glGetUniformLocation(physProg, "inertia"), f.params.inertia);
    ffglex::BindTexture2D(0, maskField);
    ffglex::BindTexture2D(1, phys.Newest().GetTextureID());
    ffglex::BindTexture2D(2, physV.Newest().GetTextureID());
    glUniform1f(glGetUniformLocation(physProg, "stage"), 0.0f);
    qfxtest::DrawQuad();
    glBindFramebuffer(GL_FRAMEBUFFER, phys.Next().GetFBOID());
    glUniform1f(glGetUniformLocation(physProg, "stage"), 1.0f);
    qfxtest::DrawQuad();
    phys.Flip();
    physV.Flip();
    physWarm.Step();
    Unbind();
  }

  GLuint MotionTexture() const { return motion.Newest().GetTextureID(); }
  GLuint PhysTexture() const { return phys.Newest().GetTextureID(); }
  GLuint SpringVelocityTexture() const { return physV.Newest().GetTextureID(); }

 private:
  static void Unbind() {
    for (int u = 0; u < 3; ++u) ffglex::BindTexture2D(u, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  GLuint motionProg = 0, physProg = 0;
  qfx::PingPong motion, phys, physV;
  qfx::WarmUp motionWarm, physWarm;
  int fieldW = 0, fieldH = 0;
};

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float m = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

class FieldsReferenceTest : public FieldsTest {
 protected:
  void TearDown() override {
    reference.Stop();
    FieldsTest::TearDown();
  }
  ReferenceFields reference;
};

TEST_F(FieldsReferenceTest, MotionAndPhysicsMatchTheFrozenPassesOverSixtyFramesOfTheDancer) {
  constexpr int kW = 192, kInH = 108, kFieldH = 64;
  Start(true, true, kFieldH);
  ASSERT_TRUE(reference.Start(480, kFieldH));
  f.params.scope = 1;
  f.params.maskSource = 0;
  f.params.edgeSmooth = 0.8f;
  f.params.hasMotionSens = f.params.hasMotionDecay = true;
  f.params.motionSens = 0.6f;
  f.params.motionDecay = 0.92f;
  f.params.inertia = 1.0f;
  f.hostViewport[2] = kW;
  f.hostViewport[3] = kInH;

  // Frame intervals of a host that stutters now and then.
  const float intervals[] = {1.0f / 60, 1.0f / 60, 1.0f / 30, 1.0f / 60, 1.0f / 45, 1.0f / 120};
  double t = 0.0;
  float previousDt = 1.0f / 60, maxVelocity = 0.0f, maxMotion = 0.0f;
  float worst[3] = {0, 0, 0};
  const char* names[3] = {"motion", "physics", "spring velocity"};
  // The spring velocity takes -3 x the change of the stored body velocity in a frame, so one
  // half-float step of a velocity (up to 1e-3) shows in it three times.
  const float tolerance[3] = {1e-3f, 1e-3f, 3e-3f};
  for (int frame = 0; frame < 60; ++frame) {
    const float dt = intervals[frame % 6];
    t += dt;
    const qfxtest::FloatImage img = qfxtest::DancerImage(kW, kInH, t);
    const GLuint tex = Texture(kW, kInH, img.px);
    SetInput(tex, kW, kInH);
    f.dt = previousDt;
    fields.RunMask(f);
    reference.Motion(f, tex);
    fields.RunMotion(f);
    f.dt = previousDt = dt;
    fields.RunPhysics(f);
    reference.Physics(f, fields.MaskTexture());

    const std::vector<float> pairs[3][2] = {
        {Read(fields.MotionTexture()), Read(reference.MotionTexture())},
        {Read(fields.PhysTexture()), Read(reference.PhysTexture())},
        {Read(fields.SpringVelocityTexture()), Read(reference.SpringVelocityTexture())}};
    for (int k = 0; k < 3; ++k) {
      const float d = MaxDifference(pairs[k][0], pairs[k][1]);
      worst[k] = std::max(worst[k], d);
      ASSERT_LE(d, tolerance[k]) << names[k] << " field, frame " << frame;
    }
    for (size_t i = 0; i < pairs[1][1].size(); i += 4) {
      maxVelocity = std::max({maxVelocity, std::fabs(pairs[1][1][i]), std::fabs(pairs[1][1][i + 1])});
      maxMotion = std::max(maxMotion, pairs[0][1][i]);
    }
    qfxtest::DeleteTexture(tex);
    textures.pop_back();
  }
  RecordProperty("worst_motion", std::to_string(worst[0]));
  RecordProperty("worst_physics", std::to_string(worst[1]));
  RecordProperty("worst_spring", std::to_string(worst[2]));
  std::printf("largest difference: motion %g, physics %g, spring velocity %g\n", worst[0], worst[1], worst[2]);
  // The comparison means something only if the dancer moved the fields.
  EXPECT_GT(maxMotion, 0.5f);
  EXPECT_GT(maxVelocity, 0.1f);
}

}  // namespace
