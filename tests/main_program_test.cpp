// The main program against a frozen reference: the wrapper main as it was before the main pass
// was specialised (kept verbatim below), assembled with the live library and effect text and run
// as the general program of a second instance, must draw the same frames, bit for bit, as the
// effect with its specialised programs. The settings cover every program the effect chooses
// from: 3D studio and reveal off with no inertia, with the nine inertia taps and with the
// low-pass target (outputs above 4,000,000 pixels), and the general program for the 3D studio
// and the reveal; the dancer moves, so inertia, motion and reveal have something to show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "effect/TileShear.h"
#include "effect/TileShearShader.h"
#include "framework/ShaderAssembly.h"
#include "shaders/WrapperMain.h"
#include "tests/support/EffectHarness.h"

namespace {

const bool g_demoClock = [] {
  setenv("FX_DEMO_CLOCK", "1", 1);
  return true;
}();

using qfxtest::FloatImage;

// The wrapper main, frozen.
constexpr const char kFrozenWrapperMain[] = R"GLSL(
// ---------------------------------------------------------- wrapper main
void main() {
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;
#if FX_GENERIC_INERTIA
    if (Inertia > 0.0) {
        vec2 Dm;
        if (fxInertiaPre > 0.5) {
            // Large outputs: the low-pass was computed once for the frame.
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        } else {
            // Nine taps on a golden-angle spiral, the centre counted twice (weights sum to 10).
            vec2 acc = vec2(0.0);
            for (int k = 0; k < 9; k++) {
                float ang = 2.39996 * float(k);
                float rad = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
                vec2 off = vec2(cos(ang) * rad * resolution.y / resolution.x, sin(ang) * rad);
                acc += (k == 0 ? 2.0 : 1.0) * inertiaD(uv0 + off);
            }
            Dm = acc / 10.0;
        }
        float dl = length(Dm);
        if (dl > 0.02) Dm *= 0.02 / dl;
        Dm *= smoothstep(0.0015, 0.005, dl);  // no jitter at rest
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif
    fxMainQuarn();
#if FX_MAKE_3D
    // The lit figure can leave rgb above alpha (tone map, tube highlights):
    // the output stays a valid premultiplied colour.
    if (Studio_3D > 0.001)
        fragColor = safePM(make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7));
#endif
#if FX_MOTION_REVEAL
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion));
    }
#endif
#if FX_BRAND
    fragColor = brandScreen(fragColor, uv0);
#endif
}
)GLSL";;

// The effect's main text with the live wrapper main swapped for the frozen one. The wrapper is
// the last piece of the text and the safe-call rewrite works call by call, so the text up to the
// wrapper is what the live assembly gives.
std::string FrozenMainText() {
  qfx::AssemblyFlags flags;
  flags.genericInertia = true;
  flags.studio3D = true;
  flags.motionEnabled = true;
  const std::string live = qfx::AssembleMainText(qfx::kTileShearShader, flags);
  const std::string liveWrapper = qfx::RewriteSafeCalls(qfx::shaders::kWrapperMain);
  if (live.size() < liveWrapper.size() || live.compare(live.size() - liveWrapper.size(), liveWrapper.size(), liveWrapper) != 0)
    return std::string();
  return live.substr(0, live.size() - liveWrapper.size()) + qfx::RewriteSafeCalls(kFrozenWrapperMain);
}

// The effect drawn by the frozen general program alone.
class FrozenTileShear : public IMAG_TileShear {
 public:
  explicit FrozenTileShear(std::string text) { SetGeneralMainText(std::move(text)); }
};

struct Setting {
  const char* name;
  float value;
};

struct Row {
  const char* label;
  std::vector<Setting> settings;
  int variant;  // the program the live effect must choose: -1 general, else the inertia source
};

class MainProgramFrozen : public ::testing::Test {
 protected:
  void SetUp() override {
    QFX_REQUIRE_GL();
    const std::string text = FrozenMainText();
    ASSERT_FALSE(text.empty()) << "the live main text does not end with the live wrapper main";
    live = std::make_unique<IMAG_TileShear>();
    frozen = std::make_unique<FrozenTileShear>(text);
    liveHarness = std::make_unique<qfxtest::EffectHarness>(live.get());
    frozenHarness = std::make_unique<qfxtest::EffectHarness>(frozen.get());
  }
  void TearDown() override {
    liveHarness.reset();
    frozenHarness.reset();
    live.reset();
    frozen.reset();
  }
  void Start(int w, int h) {
    ASSERT_TRUE(liveHarness->Start(w, h));
    ASSERT_TRUE(frozenHarness->Start(w, h));
  }
  // Applies the row to both instances (after the defaults), draws the dancer at each time in
  // both and compares the frames bit for bit; returns the live instance's last frame.
  FloatImage RunRow(const Row& row, const std::vector<double>& times, int inputW, int inputH) {
    const Setting defaults[] = {{"Inertia", 1.0f}, {"Studio_3D", 0.0f}, {"Motion_Mode", 0.0f}, {"Motion", 1.0f},
                                {"Volume_3D", 0.0f}, {"Render_Scale", 0.0f}, {"Scope", 0.0f}, {"Density", 0.5f}};
    FloatImage last;
    for (qfxtest::EffectHarness* h : {liveHarness.get(), frozenHarness.get()}) {
      for (const Setting& s : defaults) h->SetParam(s.name, s.value);
      for (const Setting& s : row.settings) h->SetParam(s.name, s.value);
    }
    for (double t : times) {
      const FloatImage in = qfxtest::DancerImage(inputW, inputH, t);
      liveHarness->SetInput(in);
      frozenHarness->SetInput(in);
      EXPECT_EQ(liveHarness->Frame(t), FF_SUCCESS);
      EXPECT_EQ(frozenHarness->Frame(t), FF_SUCCESS);
      EXPECT_EQ(live->LastMainVariant(), row.variant) << row.label;
      EXPECT_EQ(frozen->LastMainVariant(), -1) << row.label;
      last = liveHarness->Output();
      const FloatImage ref = frozenHarness->Output();
      size_t differing = 0, first = 0;
      for (size_t i = 0; i < last.px.size(); ++i)
        if (last.px[i] != ref.px[i] && differing++ == 0) first = i;
      EXPECT_EQ(differing, 0u) << row.label << " at host time " << t << ": first at pixel " << first / 4
                               << " channel " << first % 4 << ", " << last.px[first] << " against "
                               << ref.px[first];
    }
    return last;
  }

  std::unique_ptr<IMAG_TileShear> live;
  std::unique_ptr<FrozenTileShear> frozen;
  std::unique_ptr<qfxtest::EffectHarness> liveHarness, frozenHarness;
};

}  // namespace

TEST_F(MainProgramFrozen, EverySettingDrawsTheFrozenPicture) {
  Start(112, 64);
  const std::vector<Row> rows = {
      {"default", {}, 1},
      {"Inertia 0", {{"Inertia", 0.0f}}, 0},
      {"Inertia 1.8, Volume_3D 0.8, Person", {{"Inertia", 1.8f}, {"Volume_3D", 0.8f}, {"Scope", 1.0f}}, 1},
      {"Studio_3D 0.7", {{"Studio_3D", 0.7f}}, -1},
      {"Studio_3D 0.001 (off)", {{"Studio_3D", 0.001f}, {"Inertia", 0.0f}}, 0},
      {"reveal on", {{"Motion_Mode", 1.0f}, {"Motion", 0.8f}}, -1},
      {"reveal mode with Motion 0 (off)", {{"Motion_Mode", 1.0f}, {"Motion", 0.0f}}, 1},
      {"reveal, 3D studio, no inertia", {{"Motion_Mode", 1.0f}, {"Studio_3D", 0.5f}, {"Inertia", 0.0f}}, -1},
      {"Render_Scale 50%, Volume_3D 1", {{"Render_Scale", 3.0f}, {"Volume_3D", 1.0f}}, 1},
  };
  double t = 0.6;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<double> times;
    for (int k = 0; k < 4; ++k, t += 1.0 / 30.0) times.push_back(t);
    RunRow(row, times, 112, 64);
  }
  // The inertia rows compared a displaced picture: the frozen instance without inertia, the live
  // one with it, draw the next frame differently.
  liveHarness->SetParam("Inertia", 1.8f);
  frozenHarness->SetParam("Inertia", 0.0f);
  const FloatImage in = qfxtest::DancerImage(112, 64, t);
  liveHarness->SetInput(in);
  frozenHarness->SetInput(in);
  ASSERT_EQ(liveHarness->Frame(t), FF_SUCCESS);
  ASSERT_EQ(frozenHarness->Frame(t), FF_SUCCESS);
  const FloatImage a = liveHarness->Output(), b = frozenHarness->Output();
  size_t moved = 0;
  for (size_t i = 0; i < a.px.size(); ++i) moved += a.px[i] != b.px[i];
  EXPECT_GT(moved, 0u) << "the dancer moved nothing through inertia";
}

TEST_F(MainProgramFrozen, LargeOutputsDrawTheFrozenPictureWithTheLowPassTarget) {
  // 2048 x 1960 is above 4,000,000 pixels: the inertia low-pass is computed once per frame.
  Start(2048, 1960);
  RunRow({"default above 4,000,000 pixels", {}, 2}, {0.6, 0.6 + 1.0 / 30.0}, 256, 245);
}
