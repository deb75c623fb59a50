// The warm-up at GL initialisation draws every program a frame can use. In the debug-stats build
// every program of the context's share records whether it was drawn: after GL initialisation each
// one must have been, and frames through every kind of setting must find no program that was not
// made then.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effect/TileShear.h"
#include "ffgl/GLStats.h"
#include "ffgl/ProgramShare.h"
#include "framework/FXBase.h"
#include "tests/support/EffectHarness.h"

namespace {

// An effect with every kind of effect memory: pre-pass, state and past frames.
class MemoryEverything : public qfx::FXBase {
 public:
  MemoryEverything() : FXBase("Test Memory Everything") {
    EnablePre();
    EnableState(1.0f, 2);
    EnableHistory(2, 0.5f, 0.0f);
    InitEffect(R"GLSL(
// memory probe, no body inertia
vec4 fxPre(vec2 uv) { return texture(inputTexture, uv * maxUV); }
vec4 fxState(vec2 uv) { return stateCell(uv) * 0.5 + preAt(uv) * 0.5; }
void main() {
    vec2 uv = i_uv / maxUV;
    fragColor = stateCell(uv) * 0.5 + echoAt(1, uv) * 0.5;
}
)GLSL",
               false, 0, 1);
  }
};

using Settings = std::vector<std::pair<const char*, float>>;

// Frames of every kind: each main program, the reveal, the smoothing, debris in every material at
// full and reduced size, the blit.
const std::vector<Settings> kFrameSettings = {
    {},
    {{"Studio_3D", 1.0f}},
    {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}},
    {{"Inertia", 0.0f}},
    {{"Render_Scale", 3.0f}},
    {{"Render_Scale", 2.0f}, {"Scope", 1.0f}, {"Edge_Smooth", 0.9f}},
    {{"Scope", 1.0f}, {"Material", 1.0f}, {"Debris", 1.0f}},
    {{"Scope", 1.0f}, {"Material", 4.0f}, {"Debris", 1.0f}, {"Render_Scale", 3.0f}},
    {{"Scope", 1.0f}, {"Material", 9.0f}, {"Debris", 1.0f}, {"Studio_3D", 1.0f}, {"Motion_Mode", 1.0f}},
};

struct Case {
  const char* name;
  std::unique_ptr<qfx::FXBase> (*make)();
};

const Case kCases[] = {
    {"TileShear", [] { return std::unique_ptr<qfx::FXBase>(new IMAG_TileShear); }},
    {"EffectMemory", [] { return std::unique_ptr<qfx::FXBase>(new MemoryEverything); }},
};

class WarmUpCoverage : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Effects, WarmUpCoverage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_P(WarmUpCoverage, EveryProgramOfTheContextIsDrawnAtGLInitialisation) {
#ifndef QFX_DEBUG_STATS
  GTEST_SKIP() << "programs record their draws only with QFX_DEBUG_STATS";
#else
  QFX_REQUIRE_GL();
  ASSERT_TRUE(ffglex::ProgramShare::ProgramsOfCurrentContext().empty()) << "another instance holds programs";
  std::unique_ptr<qfx::FXBase> effect = GetParam().make();
  qfxtest::EffectHarness harness(effect.get());
  ASSERT_TRUE(harness.Start(72, 40));

  const std::vector<ffglex::ProgramShare::Record> programs = ffglex::ProgramShare::ProgramsOfCurrentContext();
  ASSERT_GT(programs.size(), 5u);
  std::set<GLuint> made;
  for (const ffglex::ProgramShare::Record& p : programs) {
    made.insert(p.program);
    EXPECT_TRUE(p.drawn) << "the warm-up left program \"" << p.name << "\" (" << p.program << ") undrawn";
  }

  // Frames of every kind use no program that GL initialisation did not make.
  const uint64_t compiled = ffglex::Stats().programsCompiled;
  qfxtest::FloatImage input = qfxtest::DancerImage(72, 40, 0.5);
  harness.SetInput(input);
  double t = 1.0;
  for (const Settings& settings : kFrameSettings) {
    for (const auto& s : settings)
      if (effect->FindParam(s.first)) harness.SetParam(s.first, s.second);
    for (int n = 0; n < 2; ++n) ASSERT_EQ(harness.Frame(t += 1.0 / 30.0), FF_SUCCESS);
    for (const auto& s : settings)
      if (ffglqs::Param* p = effect->FindParam(s.first)) harness.SetParam(s.first, p->GetDefault());
  }
  EXPECT_EQ(ffglex::Stats().programsCompiled, compiled);
  for (const ffglex::ProgramShare::Record& p : ffglex::ProgramShare::ProgramsOfCurrentContext())
    EXPECT_TRUE(made.count(p.program)) << "program \"" << p.name << "\" was made after GL initialisation";
  harness.Stop();
  EXPECT_TRUE(ffglex::ProgramShare::ProgramsOfCurrentContext().empty()) << "the only instance deletes its programs";
#endif
}

}  // namespace
