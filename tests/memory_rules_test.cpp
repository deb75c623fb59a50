// The size and timing rules of the effect-memory passes, without GL: pre-pass size, the capped
// state and past-frame size, the state clock, the capture decision and interval, and which past
// frame each echo sampler shows.
#include <gtest/gtest.h>

#include "ffgl/Parameters.h"
#include "framework/FXBase.h"
#include "framework/memory/EffectMemory.h"

namespace {

using qfx::EffectMemory;
using qfx::MemorySettings;

}  // namespace

TEST(PreSize, KeepsAtLeast720LinesFullSizeOnSmallOutputsAndTheBudget) {
  struct Case {
    int W, H, hRaw;
    float scale;
    double budget;
    int w, h;
  } cases[] = {
      {1920, 1080, 1080, 0.5f, 1036800.0, 1280, 720},  // 540 lines would be below 720
      {3840, 2160, 2160, 0.5f, 1036800.0, 1357, 763},  // 1920 x 1080 is twice the budget
      {1280, 720, 720, 0.5f, 1036800.0, 1280, 720},    // 720 lines or fewer: full render size
      {640, 360, 360, 0.5f, 1036800.0, 640, 360},
      {640, 360, 360, 1.5f, 1036800.0, 960, 540},      // a scale above 1 applies as it is
      {128, 128, 128, 1.0f, 100.0, 64, 64},            // a budget below 4096 counts as 4096
      {16, 16, 10, 0.25f, 1036800.0, 16, 16},          // render height raised to 16 from 10
      {3, 3, 3, 1.0f, 1036800.0, 8, 8},                // at least 8 each way
  };
  for (const Case& c : cases) {
    MemorySettings s;
    s.preScale = c.scale;
    s.prePixelBudget = c.budget;
    int w = 0, h = 0;
    EffectMemory::PreSize(c.W, c.H, c.hRaw, s, &w, &h);
    EXPECT_EQ(w, c.w) << c.W << "x" << c.H << " scale " << c.scale;
    EXPECT_EQ(h, c.h) << c.W << "x" << c.H << " scale " << c.scale;
  }
}

TEST(PreSize, FixedSizeWinsAtEveryRenderSize) {
  MemorySettings s;
  s.preFixedWidth = 64;
  s.preFixedHeight = 36;
  for (int H : {16, 720, 1080, 2160}) {
    int w = 0, h = 0;
    EffectMemory::PreSize(H * 16 / 9, H, H, s, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
  }
}

TEST(CappedSize, StateAndHistorySizes) {
  struct Case {
    int vw, vh;
    float scale;
    int w, h;
  } cases[] = {
      {3840, 2160, 1.0f, 1920, 1080},  // state at 4K: capped to 1920 x 1080 texels
      {1920, 1080, 1.0f, 1920, 1080},  // exactly the cap is kept
      {1920, 1080, 0.5f, 960, 540},    // history at its default scale
      {7680, 4320, 0.5f, 1920, 1080},
      {10, 10, 0.5f, 8, 8},            // at least 8 each way
      {3, 1000, 0.5f, 8, 500},
      {7, 7, 0.5f, 8, 8},              // 3.5 rounds to 4, then raised to 8
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EffectMemory::CappedSize(c.vw, c.vh, c.scale, &w, &h);
    EXPECT_EQ(w, c.w) << c.vw << "x" << c.vh << " at " << c.scale;
    EXPECT_EQ(h, c.h) << c.vw << "x" << c.vh << " at " << c.scale;
  }
  // A wide viewport is capped keeping its aspect ratio.
  int w = 0, h = 0;
  EffectMemory::CappedSize(8000, 1000, 1.0f, &w, &h);
  EXPECT_LE(double(w) * h, 2073600.0);
  EXPECT_EQ(w, 4072);  // trunc(8000 / sqrt(8000000 / 2073600))
  EXPECT_EQ(h, 509);
}

TEST(StateClock, StepsClampRestartsAndNewTargets) {
  struct Case {
    double previous, now;
    bool created;
    float dt;
    bool restart;
  } cases[] = {
      {10.0, 10.5, false, 1.0f / 15.0f, false},   // half a second is limited to 1/15
      {10.0, 10.0, false, 1.0f / 240.0f, false},  // the same time twice
      {10.0, 10.02, false, 0.02f, false},
      {10.0, 11.0, false, 1.0f / 15.0f, false},   // a gap of exactly one second keeps the trail
      {10.0, 12.0, false, 1.0f / 60.0f, true},    // two seconds
      {10.0, 9.0, false, 1.0f / 60.0f, true},     // backwards
      {-1.0, 3.0, false, 1.0f / 60.0f, true},     // first frame
      {10.0, 10.02, true, 1.0f / 60.0f, true},    // targets made this frame
  };
  for (const Case& c : cases) {
    const EffectMemory::ClockStep s = EffectMemory::StepStateClock(c.previous, c.now, c.created);
    EXPECT_NEAR(s.dt, c.dt, 1e-6f) << c.previous << " -> " << c.now;
    EXPECT_EQ(s.restart, c.restart) << c.previous << " -> " << c.now;
  }
}

TEST(Capture, RefillsOnFirstFrameNewTargetsJumpsAndStepsBack) {
  struct Case {
    double last, now, interval;
    bool remade, capture, refill;
  } cases[] = {
      {-1.0, 5.0, 0.1, false, true, true},   // first frame
      {5.0, 7.0, 0.1, false, true, true},    // two seconds forward
      {5.0, 4.0, 0.1, false, true, true},    // backwards
      {5.0, 6.5, 0.1, false, true, false},   // exactly 1.5 s: an ordinary capture
      {5.0, 5.04, 0.1, false, false, false}, // interval not reached
      {5.0, 5.12, 0.1, false, true, false},
      {5.0, 5.01, 0.1, true, true, true},    // new targets are filled at once
      {5.0, 5.0, 0.0, false, true, false},   // an interval of 0 captures every frame
  };
  for (const Case& c : cases) {
    const EffectMemory::CaptureStep s = EffectMemory::DecideCapture(c.last, c.now, c.interval, c.remade);
    EXPECT_EQ(s.capture, c.capture) << c.last << " -> " << c.now;
    EXPECT_EQ(s.refill, c.refill) << c.last << " -> " << c.now;
  }
}

TEST(Capture, DelayParameterReplacesTheIntervalWithAFloor) {
  EXPECT_DOUBLE_EQ(EffectMemory::CaptureInterval(nullptr, 0.25f), 0.25);
  EXPECT_DOUBLE_EQ(EffectMemory::CaptureInterval(nullptr, 0.0f), 0.0);  // no floor for the setting
  auto delay = ffglqs::ParamRange::Create("Delay", 0.0f, {0.0f, 1.0f});
  EXPECT_DOUBLE_EQ(EffectMemory::CaptureInterval(delay.get(), 0.25f), double(0.02f));
  delay->SetValue(0.02f);
  EXPECT_DOUBLE_EQ(EffectMemory::CaptureInterval(delay.get(), 0.25f), double(0.02f));
  delay->SetValue(0.5f);
  EXPECT_DOUBLE_EQ(EffectMemory::CaptureInterval(delay.get(), 0.25f), 0.5);
}

TEST(EchoSlot, NewestFirstAndTheOldestRepeated) {
  struct Case {
    int write, frames;
    int slots[4];
  } cases[] = {
      {0, 1, {0, 0, 0, 0}},
      {0, 3, {2, 1, 0, 0}},  // after a refill: all slots hold the same picture
      {1, 3, {0, 2, 1, 1}},  // one capture later: slot 0 is the newest
      {2, 4, {1, 0, 3, 2}},
      {0, 4, {3, 2, 1, 0}},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(EffectMemory::EchoSlot(i, c.write, c.frames), c.slots[i])
          << "sampler " << i << " write " << c.write << " of " << c.frames;
}
