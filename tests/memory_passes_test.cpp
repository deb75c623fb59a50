// The effect-memory passes on llvmpipe, driven through a whole FXBase instance as a host drives
// it: small test effects that enable the pre-pass, state or past frames and whose main programs
// print what they read (pre-pass texels, state texels, echo samplers, ages and counts) into the
// float output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ffgl/GLStats.h"
#include "framework/FXBase.h"
#include "tests/support/EffectHarness.h"
#include "tests/support/GLChecks.h"

namespace {

using qfxtest::FloatImage;

struct Options {
  bool pre = false;
  float preScale = 0.5f;
  double preBudget = 1036800.0;
  int preFixedW = 0, preFixedH = 0;
  bool state = false;
  float stateScale = 1.0f;
  int statePasses = 1;
  int history = 0;
  float historyScale = 0.5f;
  float captureInterval = 0.1f;
  bool delayParam = false;
};

// Every text mentions inertia in its first comment so that the wrapper leaves fxUV alone; mask
// preset 2 (Full Frame) keeps the input stabiliser off, so the frame input is the host texture.
class MemoryEffect : public qfx::FXBase {
 public:
  MemoryEffect(const Options& o, const char* text) : FXBase("Test Memory") {
    if (o.delayParam) AddParam(ffglqs::ParamRange::Create("Delay", 0.0f, {0.0f, 1.0f}));
    if (o.pre) EnablePre(o.preScale, o.preBudget, o.preFixedW, o.preFixedH);
    if (o.state) EnableState(o.stateScale, o.statePasses);
    if (o.history > 0) EnableHistory(o.history, o.historyScale, o.captureInterval);
    InitEffect(text, false, 0, 2);
  }
};

// Left half of the pre target: what the pre program saw as resolution, and two values beyond the
// clamp. Right half: the beat clock it got, the target size from its texel size, and FX_PRE.
const char* const kPreText = R"GLSL(
// pre-pass probe, no body inertia
#ifdef FX_PRE
const float kInPre = 1.0;
#else
const float kInPre = 0.0;
#endif
vec4 fxPre(vec2 uv) {
    if (uv.x < 0.5) return vec4(resolution, 1.0e6, -1.0e6);
    return vec4(beatClock, 1.0 / preTexel, kInPre);
}
void main() {
    fragColor = vec4(preAt(vec2(0.1, 0.5)).x, preAt(vec2(0.9, 0.5)).x, 1.0 / preTexel);
}
)GLSL";

// r: sum of stateDt over the passes, g: number of passes, b: last stateIter, a: resolution.x.
const char* const kStateText = R"GLSL(
// state probe, no body inertia
vec4 fxState(vec2 uv) {
    vec4 prev = stateCell(uv);
    return vec4(prev.r + stateDt, prev.g + 1.0, float(stateIter), resolution.x);
}
void main() {
    vec4 s = stateCell(i_uv / maxUV);
    fragColor = vec4(s.r, s.g, stateDt, s.a);
}
)GLSL";

// Column i of four: lower half the colour of echoAt(i), upper half (echoAge[i], echoCount, 0, 1).
const char* const kEchoText = R"GLSL(
// echo probe, no body inertia
void main() {
    vec2 uv = i_uv / maxUV;
    int i = clamp(int(uv.x * 4.0), 0, 3);
    if (uv.y < 0.5) fragColor = echoAt(i, vec2(0.5));
    else fragColor = vec4(echoAge[i], float(echoCount), 0.0, 1.0);
}
)GLSL";

// Viewports are wide and low: the analysis fields are 480 wide and 480 * h / w high, and on
// llvmpipe they cost more than the memory passes under test.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override { QFX_REQUIRE_GL(); }
  void TearDown() override {
    harness.reset();
    effect.reset();
  }
  bool Make(const Options& o, const char* text, int w, int h) {
    harness.reset();  // GL teardown of the previous effect while it still exists
    effect = std::make_unique<MemoryEffect>(o, text);
    harness = std::make_unique<qfxtest::EffectHarness>(effect.get());
    return harness->Start(w, h);
  }
  const qfx::EffectMemory& Mem() const { return effect->MemoryPasses(); }
  std::vector<float> ReadTarget(const ffglex::RenderTarget& t) const {
    return qfxtest::ReadTextureFloat(t.GetTextureID(), t.GetWidth(), t.GetHeight());
  }

  std::unique_ptr<MemoryEffect> effect;
  std::unique_ptr<qfxtest::EffectHarness> harness;
};

}  // namespace

// At 50 % render scale on a 64 x 32 viewport the render size is 32 x 16: the pre program sees
// that as resolution, values beyond +-65000 are clamped, and a fixed size gives an RGBA32F target.
// Back at full scale the target follows the new render size and the main pass reads it.
TEST_F(Memory, PrePassSizeFormatResolutionClampAndBeatClock) {
  struct Case {
    int fixedW, fixedH;
    int w, h;          // at 50 %
    int fullW, fullH;  // at full scale
    GLenum format;
    float clampTolerance;  // a half float holds 65000 as 64992
  } cases[] = {
      {0, 0, 32, 16, 64, 32, GL_RGBA16F, 16.0f},
      {64, 36, 64, 36, 64, 36, GL_RGBA32F, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixedW);
    Options o;
    o.pre = true;
    o.preFixedW = c.fixedW;
    o.preFixedH = c.fixedH;
    ASSERT_TRUE(Make(o, kPreText, 64, 32));
    EXPECT_TRUE(Mem().PreProgramReady());
    EXPECT_FALSE(Mem().StateProgramReady());
    EXPECT_FALSE(Mem().CopyProgramReady());
    harness->SetParam("Render_Scale", 3.0f);  // 50%
    harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));

    // The bar phase wraps on the second frame: the main pass counts the bar, the pre-pass (which
    // runs before it) still adds the phase to the previous count.
    const float phases[] = {0.9f, 0.1f, 0.2f};
    const float preBeat[] = {0.9f, 0.1f, 1.2f};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(harness->Frame(1.0 + 0.02 * k, phases[k]), FF_SUCCESS);
      const ffglex::RenderTarget& t = Mem().PreTarget();
      ASSERT_EQ(t.GetWidth(), c.w);
      ASSERT_EQ(t.GetHeight(), c.h);
      EXPECT_EQ(t.GetInternalFormat(), c.format);
      EXPECT_EQ(Mem().PreWidth(), c.w);
      EXPECT_EQ(Mem().PreHeight(), c.h);
      const std::vector<float> px = ReadTarget(t);
      const float* left = qfxtest::Texel(px, c.w, 0, c.h / 2);
      EXPECT_EQ(left[0], 32.0f);
      EXPECT_EQ(left[1], 16.0f);
      EXPECT_NEAR(left[2], 65000.0f, c.clampTolerance);
      EXPECT_NEAR(left[3], -65000.0f, c.clampTolerance);
      const float* right = qfxtest::Texel(px, c.w, c.w - 1, c.h / 2);
      EXPECT_NEAR(right[0], preBeat[k], 1e-3f);
      EXPECT_EQ(right[1], float(c.w));
      EXPECT_EQ(right[2], float(c.h));
      EXPECT_EQ(right[3], 1.0f);  // compiled with FX_PRE
    }
    EXPECT_NEAR(effect->BeatClock(), 1.2f, 1e-6f);  // the main pass counted one bar

    // Full scale: the main pass draws straight into the float output and reads unit 4.
    harness->SetParam("Render_Scale", 1.0f);
    ASSERT_EQ(harness->Frame(1.1, 0.3f), FF_SUCCESS);
    EXPECT_EQ(Mem().PreWidth(), c.fullW);
    EXPECT_EQ(Mem().PreHeight(), c.fullH);
    const FloatImage out = harness->Output();
    const float* m = out.At(10, 10);
    EXPECT_EQ(m[0], 64.0f);
    EXPECT_NEAR(m[1], 1.3f, 1e-3f);
    EXPECT_NEAR(m[2], float(c.fullW), 1e-3f);
    EXPECT_NEAR(m[3], float(c.fullH), 1e-3f);

    harness->Stop();
    EXPECT_FALSE(Mem().PreProgramReady());
    EXPECT_FALSE(Mem().AnyTargetExists());
    EXPECT_EQ(Mem().PreWidth(), 0);
  }
}

// A trail that adds stateDt and counts passes: it accumulates frame after frame, a gap of more
// than a second clears it, and so does a new GL context.
TEST_F(Memory, StateTrailAccumulatesAndRestartsOnJumps) {
  Options o;
  o.state = true;
  ASSERT_TRUE(Make(o, kStateText, 32, 16));
  EXPECT_TRUE(Mem().StateProgramReady());
  harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));

  struct Step {
    double t;
    float sum, passes, dt;
  } steps[] = {
      {1.00, 1.0f / 60.0f, 1.0f, 1.0f / 60.0f},                 // new targets: cleared, 1/60
      {1.05, 1.0f / 60.0f + 0.05f, 2.0f, 0.05f},
      {1.10, 1.0f / 60.0f + 0.10f, 3.0f, 0.05f},
      {1.10, 1.0f / 60.0f + 0.10f + 1.0f / 240.0f, 4.0f, 1.0f / 240.0f},  // same time twice
      {4.00, 1.0f / 60.0f, 1.0f, 1.0f / 60.0f},                 // a 2.9 s jump clears the trail
      {4.50, 1.0f / 60.0f + 1.0f / 15.0f, 2.0f, 1.0f / 15.0f},  // half a second counts as 1/15
      {3.00, 1.0f / 60.0f, 1.0f, 1.0f / 60.0f},                 // backwards
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t);
    ASSERT_EQ(harness->Frame(s.t), FF_SUCCESS);
    EXPECT_EQ(Mem().StateWidth(), 32);
    EXPECT_EQ(Mem().StateHeight(), 16);
    EXPECT_EQ(Mem().StateTarget(0).GetInternalFormat(), GLenum(GL_RGBA16F));
    const FloatImage out = harness->Output();
    const float* m = out.At(20, 10);
    EXPECT_NEAR(m[0], s.sum, 1e-3f);
    EXPECT_EQ(m[1], s.passes);
    EXPECT_NEAR(m[2], s.dt, 1e-6f);
    EXPECT_EQ(m[3], 32.0f);
  }

  // At 50 % the render size is 16 x 16 (its floor); the state keeps the viewport's size and its
  // program sees the viewport as resolution.
  harness->SetParam("Render_Scale", 3.0f);
  ASSERT_EQ(harness->Frame(3.02), FF_SUCCESS);
  EXPECT_EQ(Mem().StateWidth(), 32);
  const std::vector<float> latest = ReadTarget(Mem().StateTarget(Mem().LatestStateIndex()));
  EXPECT_EQ(qfxtest::Texel(latest, 32, 20, 10)[3], 32.0f);
  EXPECT_EQ(qfxtest::Texel(latest, 32, 20, 10)[1], 2.0f);
  harness->SetParam("Render_Scale", 1.0f);

  // A new GL context starts the memory again even though host time goes on smoothly.
  harness->Stop();
  EXPECT_FALSE(Mem().AnyTargetExists());
  EXPECT_EQ(Mem().StateClock(), -1.0);
  ASSERT_TRUE(harness->Start(32, 16));
  harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));
  ASSERT_EQ(harness->Frame(3.04), FF_SUCCESS);
  EXPECT_EQ(harness->Output().At(20, 10)[1], 1.0f);
}

// stateIter runs 0..N-1 within a frame; an odd number of passes ends on the other target, an even
// number on the same one, and the main pass always reads the one written last.
TEST_F(Memory, StatePassesFlipTheLatestTarget) {
  for (int passes : {3, 2}) {
    SCOPED_TRACE(passes);
    Options o;
    o.state = true;
    o.statePasses = passes;
    ASSERT_TRUE(Make(o, kStateText, 64, 16));
    harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));
    ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
    for (int frame = 2; frame <= 3; ++frame) {
      const int before = Mem().LatestStateIndex();
      ASSERT_EQ(harness->Frame(1.0 + 0.02 * frame), FF_SUCCESS);
      EXPECT_EQ(Mem().LatestStateIndex() != before, passes % 2 == 1);
      const FloatImage out = harness->Output();
      const float* m = out.At(8, 8);
      EXPECT_EQ(m[1], float(passes * frame));
      const std::vector<float> latest = ReadTarget(Mem().StateTarget(Mem().LatestStateIndex()));
      EXPECT_EQ(qfxtest::Texel(latest, 64, 8, 8)[2], float(passes - 1));  // last stateIter
    }
  }
}

// Without passes nothing writes the state, yet a restart still clears what the targets hold.
TEST_F(Memory, ZeroStatePassesStillClearOnRestart) {
  Options o;
  o.state = true;
  o.statePasses = 0;
  ASSERT_TRUE(Make(o, kStateText, 64, 16));
  harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));
  ASSERT_EQ(harness->Frame(1.0), FF_SUCCESS);
  EXPECT_EQ(harness->Output().At(8, 8)[1], 0.0f);

  // Something else left values in both targets.
  for (int i = 0; i < 2; ++i) {
    glBindFramebuffer(GL_FRAMEBUFFER, Mem().StateTarget(i).GetFBOID());
    glClearColor(0.5f, 0.25f, 0.5f, 0.75f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_EQ(harness->Frame(1.05), FF_SUCCESS);  // no restart: the main pass sees them
  EXPECT_EQ(harness->Output().At(8, 8)[1], 0.25f);
  ASSERT_EQ(harness->Frame(3.0), FF_SUCCESS);   // a jump: cleared
  const FloatImage out = harness->Output();
  const float* m = out.At(8, 8);
  EXPECT_EQ(m[0], 0.0f);
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[3], 0.0f);
}

// The echo samplers over a sequence of frames of different colours: newest first, the oldest
// repeated, ages in seconds, refills on jumps and steps back but not at exactly 1.5 s.
TEST_F(Memory, PastFramesNewestFirstWithAgesAndRefills) {
  struct Colour {
    float r, g, b;
  };
  const Colour A{0.2f, 0.4f, 0.6f}, B{0.8f, 0.2f, 0.4f}, C{0.4f, 0.6f, 0.2f}, D{1.0f, 1.0f, 0.0f},
      E{0.0f, 0.2f, 1.0f};
  struct Step {
    double t;
    Colour in;
    Colour echo[4];
    float ages[4];
  };
  struct Case {
    int frames;
    std::vector<Step> steps;
  } cases[] = {
      {1,
       {
           {1.0, A, {A, A, A, A}, {0, 0, 0, 0}},
           {1.05, B, {A, A, A, A}, {0.05f, 0.05f, 0.05f, 0.05f}},  // interval not reached
           {1.2, B, {B, B, B, B}, {0, 0, 0, 0}},
       }},
      {3,
       {
           {1.0, A, {A, A, A, A}, {0, 0, 0, 0}},                     // first frame: every slot
           {1.2, B, {B, A, A, A}, {0, 0.2f, 0.2f, 0.2f}},            // one capture later
           {1.4, C, {C, B, A, A}, {0, 0.2f, 0.4f, 0.4f}},
           {3.5, D, {D, D, D, D}, {0, 0, 0, 0}},                     // 2.1 s gap: refill
           {5.0, E, {E, D, D, D}, {0, 1.5f, 1.5f, 1.5f}},            // exactly 1.5 s: one capture
           {4.0, A, {A, A, A, A}, {0, 0, 0, 0}},                     // backwards: refill
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Options o;
    o.history = c.frames;
    ASSERT_TRUE(Make(o, kEchoText, 32, 16));
    EXPECT_TRUE(Mem().CopyProgramReady());
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.t);
      harness->SetInput(qfxtest::SolidImage(8, 8, s.in.r, s.in.g, s.in.b, 1.0f));
      ASSERT_EQ(harness->Frame(s.t), FF_SUCCESS);
      EXPECT_EQ(Mem().HistoryWidth(), 16);
      EXPECT_EQ(Mem().HistoryHeight(), 8);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(Mem().HistoryTarget(k).IsReady(), k < c.frames);
      EXPECT_EQ(Mem().HistoryTarget(0).GetInternalFormat(), GLenum(GL_RGBA8));
      const FloatImage out = harness->Output();
      for (int i = 0; i < 4; ++i) {
        const float* col = out.At(4 + 8 * i, 4);
        EXPECT_NEAR(col[0], s.echo[i].r, 1.5f / 255.0f) << "echoTex" << i;
        EXPECT_NEAR(col[1], s.echo[i].g, 1.5f / 255.0f) << "echoTex" << i;
        EXPECT_NEAR(col[2], s.echo[i].b, 1.5f / 255.0f) << "echoTex" << i;
        EXPECT_NEAR(col[3], 1.0f, 1.5f / 255.0f);
        const float* info = out.At(4 + 8 * i, 12);
        EXPECT_NEAR(info[0], s.ages[i], 1e-5f) << "echoAge " << i;
        EXPECT_EQ(info[1], float(c.frames)) << "echoCount";
      }
    }
  }
}

// Which frames capture, seen through the time of the last capture.
TEST_F(Memory, CaptureIntervalDelayParameterAndItsFloor) {
  struct Case {
    const char* what;
    bool delayParam;
    float interval;
    double step;
    std::vector<int> capturing;  // frames (of 10) that capture
  } cases[] = {
      {"0.1 s at 0.04 s per frame", false, 0.1f, 0.04, {0, 3, 6, 9}},
      {"Delay 0 counts as 0.02 s", true, 0.1f, 0.01, {0, 2, 4, 6, 8}},
      {"a setting of 0 captures every frame", false, 0.0f, 0.01, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.history = 2;
    o.captureInterval = c.interval;
    o.delayParam = c.delayParam;
    ASSERT_TRUE(Make(o, kEchoText, 64, 16));
    harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));
    double expectedLast = -1.0;
    size_t next = 0;
    for (int k = 0; k < 10; ++k) {
      const double t = 2.0 + c.step * k;
      ASSERT_EQ(harness->Frame(t), FF_SUCCESS);
      if (next < c.capturing.size() && c.capturing[next] == k) {
        expectedLast = t;
        ++next;
      }
      EXPECT_EQ(Mem().LastCapture(), expectedLast) << "frame " << k;
    }
  }
}

// All three memories on: once warm, frames make no GL object, compile nothing and look up no
// uniform; and GL teardown gives everything back.
TEST_F(Memory, WarmFramesCreateNothingAndCleanReleasesAll) {
  const char* text = R"GLSL(
// all memories, no body inertia
vec4 fxPre(vec2 uv) { return vec4(uv, 0.0, 1.0); }
vec4 fxState(vec2 uv) { return stateAt(uv) * 0.5 + preAt(uv) * 0.5; }
void main() { fragColor = safePM(stateAt(fxUV0 / maxUV) + echoAt(0, fxUV0 / maxUV) * 0.0); }
)GLSL";
  Options o;
  o.pre = true;
  o.state = true;
  o.statePasses = 2;
  o.history = 4;
  ASSERT_TRUE(Make(o, text, 32, 16));
  harness->SetInput(qfxtest::SolidImage(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));
  for (int k = 0; k < 2; ++k) ASSERT_EQ(harness->Frame(1.0 + 0.05 * k), FF_SUCCESS);
  const ffglex::GLStats before = ffglex::Stats();
  const uint64_t drawsBefore = Mem().DrawCount();
  for (int k = 2; k < 6; ++k) ASSERT_EQ(harness->Frame(1.0 + 0.05 * k), FF_SUCCESS);
  qfxtest::ExpectNoGLWork(before);
  EXPECT_GT(Mem().DrawCount(), drawsBefore);
  EXPECT_EQ(qfxtest::CheckPremultiplied(harness->Output()), "");
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  harness->Stop();
  EXPECT_FALSE(Mem().AnyTargetExists());
  EXPECT_FALSE(Mem().PreProgramReady() || Mem().StateProgramReady() || Mem().CopyProgramReady());
  EXPECT_EQ(Mem().LastCapture(), -1.0);
  EXPECT_EQ(Mem().WriteIndex(), 0);
}

// A state effect without fxState cannot link its state program: GL initialisation fails and
// leaves nothing behind.
TEST_F(Memory, MissingStateFunctionFailsInit) {
  Options o;
  o.state = true;
  qfxtest::ExpectDebugMessages compileErrors;  // the state program does not compile: GL debug errors
  EXPECT_FALSE(Make(o, "// no body inertia\nvoid main() { fragColor = vec4(0.0); }\n", 64, 16));
  EXPECT_FALSE(Mem().StateProgramReady());
  EXPECT_FALSE(Mem().AnyTargetExists());
}
