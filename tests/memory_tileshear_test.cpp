// Quarn TileShear enables no effect memory: no memory program is compiled, no memory target is
// made, and nothing runs in the "hist", "pre" and "state" windows, whatever the host time does.
#include <gtest/gtest.h>

#include <memory>

#include "effect/TileShear.h"
#include "tests/support/EffectHarness.h"

TEST(TileShearMemory, StaysIdle) {
  QFX_REQUIRE_GL();
  auto effect = std::make_unique<IMAG_TileShear>();
  EXPECT_FALSE(effect->PreEnabled());
  EXPECT_FALSE(effect->StateEnabled());
  EXPECT_EQ(effect->HistoryFrames(), 0);
  EXPECT_TRUE(effect->PreSource().empty());
  EXPECT_TRUE(effect->StateSource().empty());
  EXPECT_EQ(effect->FindParam("Delay"), nullptr);

  {
    qfxtest::EffectHarness harness(effect.get());
    ASSERT_TRUE(harness.Start(32, 16));
    harness.SetInput(qfxtest::DancerImage(32, 16, 0.0));
    // First frame, ordinary frames, a jump and a step back: every case that would fill a memory.
    for (double t : {1.0, 1.05, 1.2, 4.0, 2.0}) ASSERT_EQ(harness.Frame(t, 0.5f), FF_SUCCESS);

    const qfx::EffectMemory& m = effect->MemoryPasses();
    EXPECT_FALSE(m.PreProgramReady());
    EXPECT_FALSE(m.StateProgramReady());
    EXPECT_FALSE(m.CopyProgramReady());
    EXPECT_FALSE(m.AnyTargetExists());
    EXPECT_EQ(m.PreWidth(), 0);
    EXPECT_EQ(m.StateWidth(), 0);
    EXPECT_EQ(m.HistoryWidth(), 0);
    EXPECT_EQ(m.DrawCount(), 0u);
    // Not even the clocks moved: the steps returned before looking at the time.
    EXPECT_EQ(m.StateClock(), -1.0);
    EXPECT_EQ(m.LastCapture(), -1.0);
  }
}
