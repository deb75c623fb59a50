// Quarn TileShear enables no effect memory, and memory an effect does not enable costs nothing: no
// memory program is compiled, no memory target is made, and nothing runs in the "hist", "pre" and
// "state" windows, whatever the host time does. Each observation is checked against a small effect
// that enables that memory alone, so that every one is shown to see the work it stands for.
#include <gtest/gtest.h>

#include <memory>

#include "effect/TileShear.h"
#include "framework/FXBase.h"
#include "tests/support/EffectHarness.h"

namespace {

struct Memories {
  bool pre = false, state = false, history = false;
  bool Any() const { return pre || state || history; }
};

// Enables the memories asked for; its main reads none of them.
class MemoryProbe : public qfx::FXBase {
 public:
  explicit MemoryProbe(const Memories& m) : FXBase("Memory Probe") {
    if (m.pre) EnablePre();
    if (m.state) EnableState();
    if (m.history) EnableHistory(2);
    InitEffect(R"GLSL(
// memory probe, no body inertia
vec4 fxPre(vec2 uv) { return vec4(uv, 0.0, 1.0); }
vec4 fxState(vec2 uv) { return vec4(uv, 0.0, 1.0); }
void main() { fragColor = texture(inputTexture, fxUV); }
)GLSL",
               false, 0, 2);
  }
};

}  // namespace

TEST(TileShearMemory, StaysIdleAndOnlyEnabledMemoriesRun) {
  QFX_REQUIRE_GL();
  struct Case {
    const char* name;
    Memories on;
  } cases[] = {
      {"TileShear", {}},
      {"pre-pass", {true, false, false}},
      {"state", {false, true, false}},
      {"past frames", {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<qfx::FXBase> effect;
    if (c.on.Any()) {
      effect = std::make_unique<MemoryProbe>(c.on);
    } else {
      effect = std::make_unique<IMAG_TileShear>();
      // A host is offered no memory setting either.
      EXPECT_EQ(effect->FindParam("Delay"), nullptr);
    }
    qfxtest::EffectHarness harness(effect.get());
    ASSERT_TRUE(harness.Start(32, 16));
    harness.SetInput(qfxtest::DancerImage(32, 16, 0.0));
    // First frame, ordinary frames, a jump and a step back: every case that would fill a memory.
    for (double t : {1.0, 1.05, 1.2, 4.0, 2.0}) ASSERT_EQ(harness.Frame(t, 0.5f), FF_SUCCESS);

    const qfx::EffectMemory& m = effect->MemoryPasses();
    EXPECT_EQ(m.PreProgramReady(), c.on.pre);
    EXPECT_EQ(m.PreWidth() > 0, c.on.pre);
    EXPECT_EQ(m.StateProgramReady(), c.on.state);
    EXPECT_EQ(m.StateWidth() > 0, c.on.state);
    EXPECT_EQ(m.CopyProgramReady(), c.on.history);
    EXPECT_EQ(m.HistoryWidth() > 0, c.on.history);
    EXPECT_EQ(m.AnyTargetExists(), c.on.Any());
    EXPECT_EQ(m.DrawCount() > 0, c.on.Any());
    // A memory that is off does not even move its clock: its step returns before the time is read.
    EXPECT_EQ(m.StateClock() != -1.0, c.on.state);
    EXPECT_EQ(m.LastCapture() != -1.0, c.on.history);
  }
}
