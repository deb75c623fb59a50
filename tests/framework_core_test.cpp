// FXBase without GL: what InitEffect adds and switches for different effects, the per-frame read
// of the framework parameters, the clock rules, render scale and field size. And, with GL, the render-target pool.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/Log.h"
#include "framework/FXBase.h"
#include "tests/support/EffectHarness.h"
#include "framework/RenderTargetPool.h"
#include "framework/TextureUnits.h"
#include "tests/support/TestGL.h"

namespace {

const char* const kPlainText = "void main() { fragColor = texture(inputTexture, i_uv); }\n";

// A test effect: optional parameters of its own, then InitEffect with the given settings.
class TestEffect : public qfx::FXBase {
 public:
  TestEffect(const std::vector<std::string>& ownParams, const char* text, bool studio3D, int autoMaterial,
             int maskPreset, bool ownInertia = false)
      : FXBase("Test Effect") {
    for (const auto& name : ownParams) AddParam(ffglqs::ParamRange::Create(name, 0.5f, {0.0f, 1.0f}));
    if (ownInertia) HandleOwnInertia();
    InitEffect(text, studio3D, autoMaterial, maskPreset);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < GetNumParams(); ++i) names.push_back(GetParam(i)->GetName());
    return names;
  }
  float Default(const char* name) const { return FindParam(name)->GetDefault(); }
  using qfx::FXBase::DemoClockStep;
};

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(InitEffect, AddsTheMotionGroupOnlyWithoutAnOwnMotionSens) {
  TestEffect none({}, kPlainText, false, 0, 0);
  const std::vector<std::string> expected = {"Motion_Mode", "Motion",     "Motion_Sens", "Motion_Decay", "Debris",
                                             "Collide",     "Ground",     "Material",    "Edge_Smooth",  "Inertia",
                                             "Scope",       "Mask_Source", "Luma_Key",   "Render_Scale"};
  EXPECT_EQ(none.Names(), expected);
  EXPECT_TRUE(none.MotionEnabled());
  EXPECT_TRUE(Contains(none.GetFragmentShader(), "#define FX_MOTION_REVEAL 1"));

  TestEffect own({"Amount", "Motion_Sens"}, kPlainText, true, 0, 0);
  const std::vector<std::string> expectedOwn = {"Amount", "Motion_Sens", "Studio_3D", "Debris", "Collide",
                                                "Ground", "Material",    "Edge_Smooth", "Inertia", "Scope",
                                                "Mask_Source", "Luma_Key", "Render_Scale"};
  EXPECT_EQ(own.Names(), expectedOwn);
  EXPECT_FALSE(own.MotionEnabled());
  EXPECT_TRUE(Contains(own.GetFragmentShader(), "#define FX_MOTION_REVEAL 0"));
  EXPECT_TRUE(Contains(own.GetFragmentShader(), "#define FX_MAKE_3D 1"));

  // A name that only starts like it does not count.
  TestEffect similar({"Motion_Sensor"}, kPlainText, false, 0, 0);
  EXPECT_TRUE(similar.MotionEnabled());
}

// The effect's switch decides, never its text: a comment or a name that mentions inertia or the
// body's velocity changes nothing.
TEST(InitEffect, GenericInertiaIsTheEffectsSwitchNotItsText) {
  struct Case {
    const char* text;
    bool ownInertia;
    bool generic;
  } cases[] = {
      {"// follows the body's inertia\nvoid main() { fragColor = vec4(0.0); }\n", false, true},
      {"uniform vec2 bodyVelocity;\nvoid main() { fragColor = vec4(0.0); }\n", false, true},
      {"void main() { fragColor = vec4(Inertia); }\n", false, true},
      {kPlainText, false, true},
      {kPlainText, true, false},
      {"// follows the body's inertia\nvoid main() { fragColor = vec4(0.0); }\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestEffect e({}, c.text, false, 0, 0, c.ownInertia);
    EXPECT_EQ(e.GenericInertia(), c.generic) << c.text;
    EXPECT_TRUE(Contains(e.GetFragmentShader(), c.generic ? "#define FX_GENERIC_INERTIA 1" : "#define FX_GENERIC_INERTIA 0"));
  }
}

TEST(InitEffect, AutoMaterialIsClampedAndMaskPresetChoosesDefaults) {
  EXPECT_EQ(TestEffect({}, kPlainText, false, -3, 0).AutoMaterial(), 0);
  EXPECT_EQ(TestEffect({}, kPlainText, false, 12, 0).AutoMaterial(), 9);
  EXPECT_EQ(TestEffect({}, kPlainText, false, 4, 0).AutoMaterial(), 4);
  struct Case {
    int preset;
    float scope, maskSource;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset);
    TestEffect e({}, kPlainText, false, 0, c.preset);
    EXPECT_EQ(e.Default("Scope"), c.scope) << c.preset;
    EXPECT_EQ(e.Default("Mask_Source"), c.maskSource) << c.preset;
    EXPECT_EQ(e.FindParam("Scope")->GetValue(), c.scope);
  }
}

// The per-frame read: each framework parameter fills its own field (option indices rounded for
// Material), a parameter the effect lacks leaves its field at the effect's default, and the
// presence flags tell which motion parameters exist.
TEST(FrameParamsRead, EachParameterFillsItsFieldAndMissingOnesKeepTheDefaults) {
  // An own Motion_Sens keeps the motion group out; no Studio_3D; mask preset 2 (Full Frame).
  TestEffect e({"Motion_Sens"}, kPlainText, false, 0, 2);
  const qfx::FrameworkParamRefs refs = qfx::FindFrameworkParams(e);
  const qfx::FrameParams defaults = qfx::FrameworkDefaults(2);
  struct Set {
    const char* name;
    float value;
  };
  for (const Set& s : {Set{"Motion_Sens", 0.31f}, Set{"Debris", 0.42f}, Set{"Collide", 0.53f}, Set{"Ground", 0.64f},
                       Set{"Material", 3.6f}, Set{"Edge_Smooth", 0.27f}, Set{"Inertia", 1.7f}, Set{"Scope", 1.0f},
                       Set{"Mask_Source", 1.0f}, Set{"Luma_Key", 0.33f}, Set{"Render_Scale", 2.0f}})
    e.FindParam(s.name)->SetValue(s.value);
  qfx::FrameParams p;
  p.motionDecay = -1.0f;  // overwritten by the read, whatever the struct held
  qfx::ReadFrameParams(refs, defaults, p);
  EXPECT_TRUE(p.hasMotionSens);
  EXPECT_FLOAT_EQ(p.motionSens, 0.31f);
  EXPECT_FALSE(p.hasMotionDecay);
  EXPECT_FLOAT_EQ(p.motionDecay, 0.92f);
  EXPECT_EQ(p.motionMode, qfx::MotionMode::kNoMotion);
  EXPECT_FLOAT_EQ(p.motion, 1.0f);
  EXPECT_FLOAT_EQ(p.studio3D, 0.0f);
  EXPECT_FLOAT_EQ(p.debris, 0.42f);
  EXPECT_FLOAT_EQ(p.collide, 0.53f);
  EXPECT_FLOAT_EQ(p.ground, 0.64f);
  EXPECT_EQ(p.material, 4);
  EXPECT_FLOAT_EQ(p.edgeSmooth, 0.27f);
  EXPECT_FLOAT_EQ(p.inertia, 1.7f);
  EXPECT_EQ(p.scope, qfx::Scope::kPerson);
  EXPECT_EQ(p.maskSource, qfx::MaskSource::kLumaKey);
  EXPECT_FLOAT_EQ(p.lumaKey, 0.33f);
  EXPECT_EQ(p.renderScaleOption, qfx::RenderScaleOption::k75);

  // With every parameter at its default the read gives the defaults: Scope "Full Frame" here.
  TestEffect fresh({}, kPlainText, true, 0, 2);
  qfx::ReadFrameParams(qfx::FindFrameworkParams(fresh), defaults, p);
  EXPECT_TRUE(p.hasMotionSens && p.hasMotionDecay);
  EXPECT_EQ(p.scope, qfx::Scope::kFullFrame);
  EXPECT_FLOAT_EQ(p.debris, fresh.Default("Debris"));
  EXPECT_FLOAT_EQ(p.lumaKey, fresh.Default("Luma_Key"));
  EXPECT_FLOAT_EQ(p.motionSens, fresh.Default("Motion_Sens"));
}

// An option's value rounds to its nearest option; a value that rounds to none of them (a host may
// send any number) reads as the first option.
TEST(FrameParamsRead, OptionValuesRoundToAnOptionAndStrayValuesReadAsTheFirst) {
  TestEffect e({}, kPlainText, true, 0, 0);
  const qfx::FrameworkParamRefs refs = qfx::FindFrameworkParams(e);
  struct Case {
    float value;
    int scope, renderScale, material;
  } cases[] = {{0.4f, 0, 0, 0}, {0.6f, 1, 1, 1}, {2.0f, 0, 2, 2}, {3.4f, 0, 3, 3},
               {11.0f, 0, 0, 11}, {12.0f, 0, 0, 0}, {-1.0f, 0, 0, 0}, {1e9f, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (const char* name : {"Scope", "Render_Scale", "Material"}) e.FindParam(name)->SetValue(c.value);
    qfx::FrameParams p;
    qfx::ReadFrameParams(refs, qfx::FrameworkDefaults(0), p);
    EXPECT_EQ(int(p.scope), c.scope);
    EXPECT_EQ(int(p.renderScaleOption), c.renderScale);
    EXPECT_EQ(p.material, c.material);
  }
}

TEST(InitEffect, LabelsShowBlanksWhereNamesHaveUnderscores) {
  TestEffect e({"My_Own_Knob"}, kPlainText, true, 0, 0);
  for (size_t i = 0; i < e.GetNumParams(); ++i) {
    std::string label = e.GetParam(i)->GetName();
    for (char& c : label)
      if (c == '_') c = ' ';
    EXPECT_EQ(e.GetParam(i)->GetDisplayName(), label);
  }
  EXPECT_EQ(e.FindParam("My_Own_Knob")->GetDisplayName(), "My Own Knob");
  // The uniform keeps the underscores.
  e.FindParam("My_Own_Knob");
  EXPECT_TRUE(Contains(e.BuildFragmentText(e.GetFragmentShader()), "uniform float My_Own_Knob;"));
  EXPECT_TRUE(Contains(e.BuildFragmentText(e.GetFragmentShader()), "uniform float Studio_3D;"));
}

// The compile-time checks that keep a unit family and the tables made from it in step, on tables
// whose verdict is known: a program table with a unit outside its family, a family with a unit
// twice or a unit beyond the 16 every driver offers is refused; a table in step passes.
TEST(TextureUnits, ATableOutOfStepWithItsFamilyIsRefused) {
  static constexpr qfx::SamplerRow kFamily[] = {{"a", 0}, {"b", 1}, {"c", 2}};
  static constexpr qfx::SamplerRow kInStep[] = {{"a", 0}, {"c", 2}};
  static constexpr qfx::SamplerRow kOutside[] = {{"a", 0}, {"d", 3}};
  static constexpr qfx::SamplerRow kTwice[] = {{"a", 0}, {"b", 1}, {"c", 1}};
  static constexpr qfx::SamplerRow kBeyond[] = {{"a", 0}, {"b", 16}};
  constexpr bool inStep = qfx::UnitsBelongTo(kInStep, kFamily) && qfx::UnitsAreDistinct(kInStep);
  constexpr bool outside = qfx::UnitsBelongTo(kOutside, kFamily);
  constexpr bool twice = qfx::UnitsAreDistinct(kTwice);
  constexpr bool beyond = qfx::UnitsAreDistinct(kBeyond);
  EXPECT_TRUE(inStep);
  EXPECT_FALSE(outside);
  EXPECT_FALSE(twice);
  EXPECT_FALSE(beyond);
  constexpr GLuint c = qfx::UnitOf(kFamily, "c");
  EXPECT_EQ(c, 2u);
  // The families the passes use: every named unit is its family's row.
  EXPECT_EQ(qfx::kUnitInertia, qfx::UnitOf(qfx::kFrameUnits, "inertiaField"));
  EXPECT_TRUE(qfx::UnitsBelongTo(qfx::kEchoSamplers, qfx::kFrameUnits));
}

TEST(Clock, DemoClockWrapsClampsAndStopsOnStepsBack) {
  float t = 0, d = 0;
  TestEffect::DemoClockStep(4096.0 + 4.5, 0.0f, &t, &d);
  EXPECT_FLOAT_EQ(t, 4.5f);
  TestEffect::DemoClockStep(11.0, 10.0f, &t, &d);
  EXPECT_FLOAT_EQ(d, 0.25f);  // a one-second step is limited
  TestEffect::DemoClockStep(10.1, 10.0f, &t, &d);
  EXPECT_NEAR(d, 0.1f, 1e-5f);
  TestEffect::DemoClockStep(9.0, 10.0f, &t, &d);
  EXPECT_EQ(d, 0.0f);  // backwards
  TestEffect::DemoClockStep(10.0, 10.0f, &t, &d);
  EXPECT_EQ(d, 0.0f);  // standing still
  TestEffect::DemoClockStep(4096.0 + 0.05, 4095.9f, &t, &d);
  EXPECT_EQ(d, 0.0f);  // the wrap reads as a step back
}

// Runs this test binary again with FX_DEMO_CLOCK set or not, and one test selected.
int RunChild(const char* filter, bool demo) {
  pid_t pid = fork();
  if (pid == 0) {
    if (demo)
      setenv("FX_DEMO_CLOCK", "", 1);  // an empty value counts
    else
      unsetenv("FX_DEMO_CLOCK");
    setenv("QFX_CLOCK_CHILD", "1", 1);
    std::string arg = std::string("--gtest_filter=") + filter;
    execl("/proc/self/exe", "child", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClockChild, DemoSwitchIsReadOnceAndFollowsHostTime) {
  if (!std::getenv("QFX_CLOCK_CHILD")) GTEST_SKIP() << "runs as a child of Clock.ProcessSwitch";
  const bool demoAtStart = std::getenv("FX_DEMO_CLOCK") != nullptr;
  TestEffect e({}, kPlainText, false, 0, 0);
  EXPECT_EQ(qfx::FXBase::DemoClock(), demoAtStart);
  // Changing the environment later changes nothing for this process.
  if (demoAtStart)
    unsetenv("FX_DEMO_CLOCK");
  else
    setenv("FX_DEMO_CLOCK", "1", 1);
  EXPECT_EQ(qfx::FXBase::DemoClock(), demoAtStart);
}

TEST(Clock, ProcessSwitch) {
  if (std::getenv("QFX_CLOCK_CHILD")) GTEST_SKIP();
  EXPECT_EQ(RunChild("ClockChild.*", true), 0);
  EXPECT_EQ(RunChild("ClockChild.*", false), 0);
}

TEST(Clock, WallClockIsNotClamped) {
  if (qfx::FXBase::DemoClock()) GTEST_SKIP() << "FX_DEMO_CLOCK set for this process";
  // The quick-start clock measures the wall clock; a stall shows up in full.
  class Probe : public TestEffect {
   public:
    Probe() : TestEffect({}, kPlainText, false, 0, 0) {}
    void Step() { StepClock(); }
  } probe;
  probe.Step();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  probe.Step();
  EXPECT_GE(probe.GetDeltaTime(), 0.39f);  // well above the demo clock's 0.25 limit
  EXPECT_EQ(probe.GetFrame(), 2);
}

TEST(Pipeline, RenderScaleTable) {
  EXPECT_FLOAT_EQ(qfx::FXBase::RenderScale(qfx::RenderScaleOption(0), 3840, 2160), 1.0f);
  EXPECT_FLOAT_EQ(qfx::FXBase::RenderScale(qfx::RenderScaleOption(0), 7680, 4320), 0.5f);
  const float s = qfx::FXBase::RenderScale(qfx::RenderScaleOption(0), 4096, 2400);
  EXPECT_LT(s, 0.92f);
  EXPECT_GT(s, 0.91f);
  EXPECT_FLOAT_EQ(qfx::FXBase::RenderScale(qfx::RenderScaleOption(1), 7680, 4320), 1.0f);
  EXPECT_FLOAT_EQ(qfx::FXBase::RenderScale(qfx::RenderScaleOption(2), 100, 100), 0.75f);
  EXPECT_FLOAT_EQ(qfx::FXBase::RenderScale(qfx::RenderScaleOption(3), 20, 20), 0.5f);
  EXPECT_FLOAT_EQ(qfx::FXBase::RenderScale(qfx::RenderScaleOption(0), 0, 0), 1.0f);
}

TEST(Pipeline, FieldHeight) {
  EXPECT_EQ(qfx::FXBase::FieldHeight(1920, 1080), 270);
  EXPECT_EQ(qfx::FXBase::FieldHeight(1080, 1920), 853);
  EXPECT_EQ(qfx::FXBase::FieldHeight(0, 0), 480);
  EXPECT_EQ(qfx::FXBase::FieldHeight(10000, 100), 16);
}

TEST(FieldSize, LandscapeSquareAndModestPortraitKeepTheirFieldTallerOnesStayWithinTheBudget) {
  const int budget = qfx::FXBase::kFieldTexelBudget;
  ASSERT_EQ(budget, 480 * 1920);
  // Every output up to 1:4 portrait: 480 wide, max(16, round(480 h / w)) high, as always.
  for (unsigned w : {1u, 16u, 34u, 640u, 1080u, 1920u, 16384u})
    for (unsigned h : {1u, 9u, 100u, 1080u, 4096u, 16384u}) {
      if (double(h) / double(w) > 4.0) continue;
      const auto d = qfx::FXBase::FieldSize(w, h);
      long expectH = std::lround(480.0 * h / w);
      if (expectH < 16) expectH = 16;
      EXPECT_EQ(d.width, 480) << w << "x" << h;
      EXPECT_EQ(d.height, expectH) << w << "x" << h;
    }
  struct Case {
    unsigned w, h;
    int fieldW, fieldH;
  };
  const Case tall[] = {
      {1080, 4320, 480, 1920},  // exactly 1:4
      {1, 34, 164, 5576},       // floor(sqrt(921600 / 34)) = 164 columns, the same texel shape
      {16, 1024, 120, 7680},    // 1:64 fills the budget exactly
      {32, 2048, 120, 7680},
      {16, 16384, 30, 16384},   // 1:1024: the column reaches the texture limit
      {1, 16384, 16, 16384},    // at least 16 columns
  };
  for (const Case& c : tall) {
    const auto d = qfx::FXBase::FieldSize(c.w, c.h);
    EXPECT_EQ(d.width, c.fieldW) << c.w << "x" << c.h;
    EXPECT_EQ(d.height, c.fieldH) << c.w << "x" << c.h;
  }
  // Whatever the shape, within the budget and the texture limit, and at least 16 x 16.
  for (unsigned w = 1; w <= 16384; w = w * 3 + 1)
    for (unsigned h = 1; h <= 16384; h = h * 5 + 3) {
      for (int maxTex : {16384, 8192}) {
        const auto d = qfx::FXBase::FieldSize(w, h, maxTex);
        EXPECT_LE(long(d.width) * d.height, budget) << w << "x" << h;
        EXPECT_GE(d.width, 16);
        EXPECT_GE(d.height, 16);
        EXPECT_LE(d.width, 480);
        EXPECT_LE(d.height, maxTex) << w << "x" << h;
      }
    }
}

// >>render-target pool ------------------------------------------------------------------------

class Pool : public ::testing::Test {
 protected:
  void SetUp() override { QFX_REQUIRE_GL(); }
  static const qfx::PooledTarget* Find(int w, int h) {
    for (size_t i = 0; i < qfx::RenderTargetPool::EntryCount(); ++i) {
      const auto* e = qfx::RenderTargetPool::EntryAt(i);
      if (e->width == w && e->height == h) return e;
    }
    return nullptr;
  }
};

TEST_F(Pool, InstancesInOneContextShareOneEntry) {
  using namespace qfx::RenderTargetPool;
  qfx::PooledTargetRef a;
  qfx::PooledTargetRef b;
  const size_t before = EntryCount();
  ASSERT_TRUE(Acquire(a, 64, 36));
  ASSERT_TRUE(Acquire(b, 64, 36));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_EQ(EntryCount(), before + 1);
  EXPECT_EQ(a->target.GetInternalFormat(), GLenum(GL_RGBA8));
  Release(a);
  EXPECT_EQ(a, nullptr);
  ASSERT_NE(Find(64, 36), nullptr);
  EXPECT_EQ(b.use_count(), 1);
  Release(b);
  EXPECT_EQ(Find(64, 36), nullptr);
  EXPECT_EQ(EntryCount(), before);
}

// One frame holds several working targets of one size and format at once (the flow targets and the
// ring): holders share only within one use and one format.
TEST_F(Pool, UsesAndFormatsNeverShare) {
  using namespace qfx::RenderTargetPool;
  using qfx::PoolUse;
  qfx::PooledTargetRef flow, ring, flow8, flowAgain;
  const size_t before = EntryCount();
  ASSERT_TRUE(Acquire(flow, 40, 24, GL_RGBA32F, PoolUse::kFieldFlow));
  ASSERT_TRUE(Acquire(ring, 40, 24, GL_RGBA32F, PoolUse::kFieldRing));
  ASSERT_TRUE(Acquire(flow8, 40, 24, GL_RGBA8, PoolUse::kFieldFlow));
  ASSERT_TRUE(Acquire(flowAgain, 40, 24, GL_RGBA32F, PoolUse::kFieldFlow));
  EXPECT_NE(flow->target.GetTextureID(), ring->target.GetTextureID());
  EXPECT_NE(flow->target.GetTextureID(), flow8->target.GetTextureID());
  EXPECT_EQ(flowAgain, flow);
  EXPECT_EQ(flow->target.GetInternalFormat(), GLenum(GL_RGBA32F));
  EXPECT_EQ(EntryCount(), before + 3);
  for (qfx::PooledTargetRef* r : {&flow, &ring, &flow8, &flowAgain}) Release(*r);
  EXPECT_EQ(EntryCount(), before);
}

// Teardown without a context: references go as with release, but the last one leaves the GL
// objects alone (here they stay alive in the test context, so their names can be checked).
TEST_F(Pool, AbandonDropsTheEntryWithoutReleasingItsGLObjects) {
  using namespace qfx::RenderTargetPool;
  qfx::PooledTargetRef a;
  qfx::PooledTargetRef b;
  const size_t before = EntryCount();
  ASSERT_TRUE(Acquire(a, 48, 20));
  ASSERT_TRUE(Acquire(b, 48, 20));
  const GLuint texture = a->target.GetTextureID();
  Abandon(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b.use_count(), 1);
  ASSERT_NE(Find(48, 20), nullptr);
  Abandon(b);
  EXPECT_EQ(Find(48, 20), nullptr);
  EXPECT_EQ(EntryCount(), before);
  EXPECT_TRUE(glIsTexture(texture));
  glDeleteTextures(1, &texture);
}

TEST_F(Pool, SizeChangeMovesTheReferenceAndSameSizeTouchesNothing) {
  using namespace qfx::RenderTargetPool;
  qfx::PooledTargetRef a;
  ASSERT_TRUE(Acquire(a, 32, 18));
  const qfx::PooledTarget* first = a.get();
  const GLuint fbo = a->target.GetFBOID();
  ASSERT_TRUE(Acquire(a, 32, 18));
  EXPECT_EQ(a.get(), first);
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(a->target.GetFBOID(), fbo);
  ASSERT_TRUE(Acquire(a, 48, 27));
  EXPECT_EQ(Find(32, 18), nullptr);  // it had no other holder
  ASSERT_NE(Find(48, 27), nullptr);
  EXPECT_EQ(a.use_count(), 1);
  Release(a);
}

TEST_F(Pool, TwoContextsGetTwoEntries) {
  using namespace qfx::RenderTargetPool;
  qfxtest::ExtraContext other;
  std::string err;
  ASSERT_TRUE(qfxtest::CreateExtraContext(other, &err)) << err;
  qfx::PooledTargetRef a;
  qfx::PooledTargetRef b;
  ASSERT_TRUE(Acquire(a, 40, 20));
  qfxtest::MakeCurrent(other);
  ASSERT_TRUE(Acquire(b, 40, 20));
  EXPECT_NE(a, b);
  EXPECT_NE(a->context, b->context);
  Release(b);
  qfxtest::MakeMainCurrent();
  Release(a);
  qfxtest::DestroyExtraContext(other);
  EXPECT_EQ(Find(40, 20), nullptr);
}

TEST_F(Pool, RefusedCreationLeavesNoEntry) {
  using namespace qfx::RenderTargetPool;
  qfx::PooledTargetRef a;
  const size_t before = EntryCount();
  EXPECT_FALSE(Acquire(a, 1 << 20, 16));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(EntryCount(), before);
}

// The effect's text is compiled as source 1 from its own line 1, so a compiler error names the
// line its author wrote, not one some hundreds of lines into the assembled program.
TEST(InitEffect, ACompileErrorNamesTheLineOfTheEffectsOwnText) {
  QFX_REQUIRE_GL();
  static const char kBroken[] =
      "void main()\n"           // 1
      "{\n"                     // 2
      "  vec2 p = fxUV;\n"      // 3
      "  float a = p.x;\n"      // 4
      "  float b = p.y;\n"      // 5
      "  float c = a * b;\n"    // 6
      "  fragColor = nope;\n"   // 7: undeclared
      "}\n";
  TestEffect effect({}, kBroken, false, 0, 0);
  static std::vector<std::string>* sink = nullptr;
  std::vector<std::string> log;
  sink = &log;
  ffgl::SetHostLogCallback([](const char* line) { sink->emplace_back(line); });
  qfxtest::EffectHarness harness(&effect);
  {
    qfxtest::ExpectDebugMessages compileError(qfxtest::ExpectDebugMessages::Required::kAny);
    EXPECT_FALSE(harness.Start(16, 16));
  }
  ffgl::SetHostLogCallback(nullptr);
  // Drivers write "<source>:<line>(<column>)" or "<source>:<line>:" (Mesa prints source 0
  // whatever the #line says); the line of the error must be the effect's 7.
  std::string all, errorLine;
  for (const std::string& entry : log) all += entry + "\n";
  for (size_t start = 0, end; start < all.size(); start = end + 1) {
    end = all.find('\n', start);
    const std::string line = all.substr(start, end - start);
    if (line.find("nope") != std::string::npos) errorLine = line;
  }
  ASSERT_FALSE(errorLine.empty()) << all;
  EXPECT_TRUE(errorLine.find(":7(") != std::string::npos || errorLine.find(":7:") != std::string::npos) << errorLine;
}
