// The field passes against frozen references: the passes as first written (kept verbatim below,
// with the way they were driven) run beside the real ones on the same input, over 60 frames of
// the moving dancer at a varying frame interval, and every texel of the smoothed mask, motion and
// physics fields must stay within 1e-3 of the reference (the spring-velocity state within 3e-3,
// see below). The reference physics reads the real smoothed mask field, so each pass is held to
// its own reference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/TemporalHistory.h"
#include "tests/fields_fixture.h"
#include "tests/support/EffectHarness.h"

namespace {

using fieldstest::FieldsTest;

// The mask pass, its two blurs and its time smoothing as four draws, frozen.
constexpr const char kReferenceMaskFS[] = R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
void main() {
    vec2 o = fieldTexel * 0.25;
    int mode = int(maskMode + 0.5);
    vec2 taps[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    float maskSum = 0.0;
    float lumaSum = 0.0;
    vec2 h = 0.5 / vec2(textureSize(inputTexture, 0));  // taps stay on the picture's texel centres
    for (int k = 0; k < 4; ++k) {
        vec4 q = texture(inputTexture, clamp((uv + taps[k]) * maxUV, h, maxUV - h));
        vec3 s = q.a > 1e-4 ? q.rgb / q.a : vec3(0.0);
        float y = dot(s, vec3(0.299, 0.587, 0.114));
        float m;
        if (mode == 0)
            m = q.a;
        else if (mode == 1)
            m = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, q.a);
        else
            m = 1.0;
        maskSum += m;
        lumaSum += y * q.a;
    }
    fragColor = vec4(maskSum * 0.25, 0.0, 0.0, lumaSum * 0.25);
}
)GLSL";

// Separable two-scale blur driven as two draws. The stride is dir times the texture size, rounded,
// so dir = (1/w, 0) gives a step of one texel along x. In the horizontal pass (passIndex 0) both
// kernels read r, writing the small blur to g and the large one to b. In the vertical pass they
// read g and b back, so each channel ends with a full 2D blur. The small kernel takes 9 taps with
// weights exp(-i²/8). The large one takes 15 taps three texels apart. Taps past the edge clamp to
// the border texel, and r and a pass through unchanged.
constexpr const char kReferenceBlurFS[] = R"GLSL(
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;
void main() {
    ivec2 size = textureSize(src, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 stride = ivec2(dir * vec2(size) + 0.5);
    vec4 q = texelFetch(src, p, 0);
    bool horizontal = passIndex < 0.5;
    float small = 0.0, smallW = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texelFetch(src, clamp(p + stride * i, ivec2(0), size - 1), 0);
        small += (horizontal ? t.r : t.g) * w;
        smallW += w;
    }
    float large = 0.0, largeW = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texelFetch(src, clamp(p + stride * (3 * i), ivec2(0), size - 1), 0);
        large += (horizontal ? t.r : t.b) * w;
        largeW += w;
    }
    fragColor = vec4(q.r, small / smallW, large / largeW, q.a);
}
)GLSL";

// Per channel, the rate toward the current value is amin plus a ramp on how much the channel
// changed. A change under 0.06 keeps the rate at amin, and a change of 0.35 or more takes the
// current value outright. While warm is 0, the current value is copied, which seeds the history.
constexpr const char kReferenceSmoothFS[] = R"GLSL(
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 cur = texelFetch(curTex, p, 0);
    if (warm > 0.5) {
        vec4 prev = texelFetch(prevTex, p, 0);
        vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(cur - prev)), 0.0, 1.0);
        fragColor = mix(prev, cur, a);
    } else {
        fragColor = cur;
    }
}
)GLSL";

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

// The frozen sources carry no #version line, so the extension's version string is prepended. A
// failed compile is reported with its log and returns 0, which Start checks.
GLuint Program(const char* fs) {
  std::string log;
  const GLuint p = qfxtest::CompileProgram(qfxtest::kFullscreenVS, std::string(ffglex::kGlslVersion) + fs, &log);
  EXPECT_NE(p, 0u) << log;
  return p;
}

// Zeroes both halves of a pair, so the first frame's reads of the previous state see zeros. It
// leaves the default framebuffer bound.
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
  // All five programs compile before any target is made, and any failure returns false. The mask
  // and blur targets are single targets because the blur alternates between them. The motion and
  // physics pairs are cleared because their shaders read the previous state in every frame; for
  // example, motion's trail term reads prev.r whether warm is set or not.
  bool Start(int w, int h) {
    maskProg = Program(kReferenceMaskFS);
    blurProg = Program(kReferenceBlurFS);
    smoothProg = Program(kReferenceSmoothFS);
    motionProg = Program(kReferenceMotionFS);
    physProg = Program(kReferencePhysicsFS);
    if (!maskProg || !blurProg || !smoothProg || !motionProg || !physProg) return false;
    if (!maskTarget.Create(w, h, GL_RGBA16F) || !blurTarget.Create(w, h, GL_RGBA16F) ||
        !smooth.Create(w, h, GL_RGBA16F))
      return false;
    if (!motion.Create(w, h, GL_RGBA16F) || !phys.Create(w, h, GL_RGBA16F) || !physV.Create(w, h, GL_RGBA16F))
      return false;
    Clear(motion);
    Clear(phys);
    Clear(physV);
    fieldW = w;
    fieldH = h;
    return true;
  }
  // Also reached from TearDown after a failed Start. Deleting a program name of 0 is ignored by
  // GL.
  void Stop() {
    maskTarget.Release();
    blurTarget.Release();
    smooth.Release();
    motion.Release();
    phys.Release();
    physV.Release();
    for (GLuint p : {maskProg, blurProg, smoothProg, motionProg, physProg}) glDeleteProgram(p);
  }

  // Four draws in order: mask into maskTarget, horizontal blur into blurTarget, vertical blur back
  // into maskTarget, then time smoothing into the smooth pair. The mask shader averages four taps
  // a quarter field-texel apart. It writes the mask (alpha, a luma key, or 1) to r and the
  // alpha-weighted luma to a. The blurs then fill g and b. The viewport set here holds for all
  // four draws, since every target is field-sized.
  void Mask(const qfx::FrameContext& f, GLuint input) {
    glBindFramebuffer(GL_FRAMEBUFFER, maskTarget.GetFBOID());
    glViewport(0, 0, fieldW, fieldH);
    glUseProgram(maskProg);
    glUniform1i(glGetUniformLocation(maskProg, "inputTexture"), 0);
    glUniform2f(glGetUniformLocation(maskProg, "maxUV"), f.maxUV[0], f.maxUV[1]);
    glUniform2f(glGetUniformLocation(maskProg, "fieldTexel"), f.fieldTexel[0], f.fieldTexel[1]);
    glUniform1f(glGetUniformLocation(maskProg, "maskMode"), qfx::AnalysisFields::MaskMode(f.params));
    glUniform1f(glGetUniformLocation(maskProg, "lumaKey"), f.params.lumaKey);
    ffglex::BindTexture2D(0, input);
    qfxtest::DrawQuad();

    // The sampler unit is set once, because both blur draws sample unit 0.
    glUseProgram(blurProg);
    glUniform1i(glGetUniformLocation(blurProg, "src"), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, blurTarget.GetFBOID());
    glUniform2f(glGetUniformLocation(blurProg, "dir"), 1.0f / float(fieldW), 0.0f);
    glUniform1f(glGetUniformLocation(blurProg, "passIndex"), 0.0f);
    ffglex::BindTexture2D(0, maskTarget.GetTextureID());
    qfxtest::DrawQuad();
    // The vertical pass writes back into maskTarget, so the smoothing draw below reads the fully
    // blurred mask from there.
    glBindFramebuffer(GL_FRAMEBUFFER, maskTarget.GetFBOID());
    glUniform2f(glGetUniformLocation(blurProg, "dir"), 0.0f, 1.0f / float(fieldH));
    glUniform1f(glGetUniformLocation(blurProg, "passIndex"), 1.0f);
    ffglex::BindTexture2D(0, blurTarget.GetTextureID());
    qfxtest::DrawQuad();

    glUseProgram(smoothProg);
    glUniform1i(glGetUniformLocation(smoothProg, "curTex"), 0);
    glUniform1i(glGetUniformLocation(smoothProg, "prevTex"), 1);
    // The smoothing draw reads the newest smoothed field on unit 1 and writes the other half of
    // the pair.
    glBindFramebuffer(GL_FRAMEBUFFER, smooth.Next().GetFBOID());
    glUniform1f(glGetUniformLocation(smoothProg, "amin"),
                qfx::AnalysisFields::FieldSmoothingAmin(f.params.edgeSmooth, f.dt));
    // Settled() is read before Step(), so this frame uses the counter's state from before this
    // frame is counted.
    glUniform1f(glGetUniformLocation(smoothProg, "warm"), smoothSettling.Settled());
    ffglex::BindTexture2D(0, maskTarget.GetTextureID());
    ffglex::BindTexture2D(1, smooth.Newest().GetTextureID());
    qfxtest::DrawQuad();
    // Flip follows the draw so that Newest, and MaskTexture, return the field just written.
    smooth.Flip();
    smoothSettling.Step();
    Unbind();
  }

  // Motion is one draw into the motion pair. b holds the average luma of four taps, and g holds
  // raw motion: a ramp on the luma change from the previous b. r holds a trail: the larger of raw
  // and the mean of the old trail and its four neighbours, scaled by the per-frame decay. For
  // example, with sens 0.6 the threshold is 0.14 + (0.012 − 0.14) × 0.6 ≈ 0.063. The ramp
  // therefore runs from 0.063 to 0.063 × 2.5 + 0.02 ≈ 0.178.
  void Motion(const qfx::FrameContext& f, GLuint input) {
    glBindFramebuffer(GL_FRAMEBUFFER, motion.Next().GetFBOID());
    glViewport(0, 0, fieldW, fieldH);
    glUseProgram(motionProg);
    glUniform1i(glGetUniformLocation(motionProg, "inputTexture"), 0);
    glUniform1i(glGetUniformLocation(motionProg, "prevTex"), 1);
    glUniform2f(glGetUniformLocation(motionProg, "maxUV"), f.maxUV[0], f.maxUV[1]);
    glUniform2f(glGetUniformLocation(motionProg, "fieldTexel"), f.fieldTexel[0], f.fieldTexel[1]);
    // When the params carry no sensitivity or decay, the pass uses 0.5 and 0.9.
    const float sens = f.params.hasMotionSens ? f.params.motionSens : 0.5f;
    const float decay = f.params.hasMotionDecay ? f.params.motionDecay : 0.9f;
    glUniform1f(glGetUniformLocation(motionProg, "sens"), sens);
    glUniform1f(glGetUniformLocation(motionProg, "decay"), qfx::AnalysisFields::DecayPerFrame(decay, f.dt));
    glUniform1f(glGetUniformLocation(motionProg, "warm"), motionSettling.Settled());
    ffglex::BindTexture2D(0, input);
    ffglex::BindTexture2D(1, motion.Newest().GetTextureID());
    qfxtest::DrawQuad();
    motion.Flip();
    motionSettling.Step();
    Unbind();
  }

  // Two draws of one program. Stage 0 writes the spring velocity to physV, along with the blurred
  // mask (g) and luma (a); the next frame's prevSig reads these. Stage 1 writes body velocity (rg)
  // and displacement (ba) to phys. Both stages read the same Newest textures, because the flips
  // come after both draws. So stage 1 recomputes the spring step instead of reading stage 0's
  // result. The flow is a regularised least-squares solve over a 5×5 window spaced 1.5 texels
  // apart.
  void Physics(const qfx::FrameContext& f, GLuint maskField) {
    glBindFramebuffer(GL_FRAMEBUFFER, physV.Next().GetFBOID());
    glViewport(0, 0, fieldW, fieldH);
    glUseProgram(physProg);
    glUniform1i(glGetUniformLocation(physProg, "fieldTex"), 0);
    glUniform1i(glGetUniformLocation(physProg, "physTex"), 1);
    glUniform1i(glGetUniformLocation(physProg, "physVTex"), 2);
    glUniform2f(glGetUniformLocation(physProg, "fieldTexel"), f.fieldTexel[0], f.fieldTexel[1]);
    glUniform1f(glGetUniformLocation(physProg, "dt"), f.dt);
    glUniform1f(glGetUniformLocation(physProg, "warm"), physSettling.Settled());
    glUniform1f(glGetUniformLocation(physProg, "inertia"), f.params.inertia);
    ffglex::BindTexture2D(0, maskField);
    ffglex::BindTexture2D(1, phys.Newest().GetTextureID());
    ffglex::BindTexture2D(2, physV.Newest().GetTextureID());
    // The spring has k = 101 and damping 2 × 0.35 × √k. Velocity is stepped first and displacement
    // then moves by the new velocity, clamped to ±0.08. The hold factor keep is exp(−h × rate): at
    // h = 1/60 that is ≈0.975 inside the body (rate 1.5) and ≈0.936 outside (rate 4).
    glUniform1f(glGetUniformLocation(physProg, "stage"), 0.0f);
    qfxtest::DrawQuad();
    glBindFramebuffer(GL_FRAMEBUFFER, phys.Next().GetFBOID());
    glUniform1f(glGetUniformLocation(physProg, "stage"), 1.0f);
    qfxtest::DrawQuad();
    phys.Flip();
    physV.Flip();
    physSettling.Step();
    Unbind();
  }

  // Each accessor returns the newest half of its pair, meaning the last field written.
  GLuint MaskTexture() const { return smooth.Newest().GetTextureID(); }
  GLuint MotionTexture() const { return motion.Newest().GetTextureID(); }
  GLuint PhysTexture() const { return phys.Newest().GetTextureID(); }
  GLuint SpringVelocityTexture() const { return physV.Newest().GetTextureID(); }

 private:
  // Three units are cleared, the most any pass binds (physics uses units 0 to 2).
  static void Unbind() {
    for (int u = 0; u < 3; ++u) ffglex::BindTexture2D(u, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  GLuint maskProg = 0, blurProg = 0, smoothProg = 0, motionProg = 0, physProg = 0;
  ffglex::RenderTarget maskTarget, blurTarget;
  // Each pair keeps the current field and the one before it, which the next frame reads as its
  // history.
  qfx::PingPong smooth, motion, phys, physV;
  // Each pass has its own counter, stepped once per call to that pass.
  qfx::SettlingCounter smoothSettling, motionSettling, physSettling;
  int fieldW = 0, fieldH = 0;
};

// Compares index by index over a's length, so b must be at least as long. Two empty vectors give
// 0.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float m = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

class FieldsReferenceTest : public FieldsTest {
 protected:
  // The frozen passes are released before the fixture's own teardown runs.
  void TearDown() override {
    reference.Stop();
    FieldsTest::TearDown();
  }

  // How far the reference fields moved: the largest body speed, motion history and change of
  // the smoothed mask from one frame to the next.
  struct Moved {
    // Each field of Moved is a maximum over all frames, taken from the reference side only.
    float velocity = 0.0f, motion = 0.0f, mask = 0.0f;
  };

  // Runs the fields and the frozen passes side by side over `frames` frames of the moving
  // dancer with the given Scope, every field within its tolerance of the reference each frame.
  Moved CompareOverTheDancer(qfx::Scope scope, int frames) {
    Moved moved;
    // Input pictures are 192×108. The reference fields are 480×64.
    constexpr int kW = 192, kInH = 108, kFieldH = 64;
    Start(true, true, kFieldH);
    EXPECT_TRUE(reference.Start(480, kFieldH));
    // A failed start returns all zeros, so the callers' movement checks fail as well.
    if (HasFailure()) return moved;
    f.params.scope = scope;
    f.params.maskSource = qfx::MaskSource::kAlpha;
    f.params.edgeSmooth = 0.8f;
    f.params.hasMotionSens = f.params.hasMotionDecay = true;
    f.params.motionSens = 0.6f;
    f.params.motionDecay = 0.92f;
    f.params.inertia = 1.0f;
    f.hostViewport[2] = kW;
    f.hostViewport[3] = kInH;

    // Frame intervals of a host that stutters now and then.
    const float intervals[] = {1.0f / 60, 1.0f / 60, 1.0f / 30, 1.0f / 60, 1.0f / 45, 1.0f / 120};
    // t sums the intervals and sets the dancer's pose, so a stutter moves the dancer further in
    // one frame.
    double t = 0.0;
    float previousDt = 1.0f / 60;
    float worst[4] = {0, 0, 0, 0};
    const char* names[4] = {"motion", "physics", "spring velocity", "smoothed mask"};
    // The spring velocity takes -3 x the change of the stored body velocity in a frame, so one
    // half-float step of a velocity (up to 1e-3) shows in it three times.
    const float tolerance[4] = {1e-3f, 1e-3f, 3e-3f, 1e-3f};
    std::vector<float> previousMask;
    for (int frame = 0; frame < frames; ++frame) {
      // The six intervals repeat every six frames.
      const float dt = intervals[frame % 6];
      t += dt;
      const qfxtest::FloatImage img = qfxtest::DancerImage(kW, kInH, t);
      const GLuint tex = Texture(kW, kInH, img.px);
      SetInput(tex, kW, kInH);
      // Mask and motion run with the previous frame's interval and physics with the current one.
      // Both sides get the same FrameContext, so each reference sees the same dt as the pass it
      // checks.
      f.dt = previousDt;
      fields.RunMaskAndMotion(f);
      reference.Mask(f, tex);
      reference.Motion(f, tex);
      f.dt = previousDt = dt;
      fields.RunPhysics(f);
      // The reference physics reads the real smoothed mask, so a mask difference does not carry
      // into the physics comparison.
      reference.Physics(f, fields.MaskTexture());

      // Each entry pairs the real field with its reference, both read back as flat floats.
      const std::vector<float> pairs[4][2] = {
          {Read(fields.MotionTexture()), Read(reference.MotionTexture())},
          {Read(fields.PhysTexture()), Read(reference.PhysTexture())},
          {Read(fields.SpringVelocityTexture()), Read(reference.SpringVelocityTexture())},
          {Read(fields.MaskTexture()), Read(reference.MaskTexture())}};
      for (int k = 0; k < 4; ++k) {
        const float d = MaxDifference(pairs[k][0], pairs[k][1]);
        worst[k] = std::max(worst[k], d);
        EXPECT_LE(d, tolerance[k]) << names[k] << " field, frame " << frame;
        // The run stops at the first field out of tolerance, so one failure does not repeat for
        // every later frame. moved is returned as it stands at that point.
        if (d > tolerance[k]) return moved;
      }
      // Texels are four floats. Physics r and g give body velocity, and motion r gives the trail.
      for (size_t i = 0; i < pairs[1][1].size(); i += 4) {
        moved.velocity = std::max({moved.velocity, std::fabs(pairs[1][1][i]), std::fabs(pairs[1][1][i + 1])});
        moved.motion = std::max(moved.motion, pairs[0][1][i]);
      }
      // The first frame has no earlier mask, so it sets the baseline only.
      if (!previousMask.empty()) moved.mask = std::max(moved.mask, MaxDifference(pairs[3][1], previousMask));
      previousMask = pairs[3][1];
      // The input texture is deleted every frame and dropped from the fixture's list.
      qfxtest::DeleteTexture(tex);
      textures.pop_back();
    }
    // The worst differences go to the test's recorded properties and to stdout, to show the margin
    // under each tolerance.
    RecordProperty("worst_motion", std::to_string(worst[0]));
    RecordProperty("worst_physics", std::to_string(worst[1]));
    RecordProperty("worst_spring", std::to_string(worst[2]));
    RecordProperty("worst_mask", std::to_string(worst[3]));
    std::printf("largest difference: motion %g, physics %g, spring velocity %g, smoothed mask %g\n", worst[0], worst[1],
                worst[2], worst[3]);
    return moved;
  }

  ReferenceFields reference;
};

// The thresholds check that the dancer moved all three fields enough for a match to count.
TEST_F(FieldsReferenceTest, MaskMotionAndPhysicsMatchTheFrozenPassesOverSixtyFramesOfTheDancer) {
  const Moved moved = CompareOverTheDancer(qfx::Scope::kPerson, 60);
  // The comparison means something only if the dancer moved the fields.
  EXPECT_GT(moved.motion, 0.5f);
  EXPECT_GT(moved.velocity, 0.1f);
  EXPECT_GT(moved.mask, 0.2f);
}

// A whole-frame mask is not blurred: the mask pass writes what the blurs would make of it.
TEST_F(FieldsReferenceTest, FullFrameFieldsMatchTheFrozenPassesWithoutTheBlurs) {
  // Twenty frames with a full-frame scope. The mask threshold is lower here than in the person
  // test.
  const Moved moved = CompareOverTheDancer(qfx::Scope::kFullFrame, 20);
  EXPECT_GT(moved.motion, 0.5f);
  EXPECT_GT(moved.mask, 0.05f) << "the luma in a moves with the dancer";
}

}  // namespace
