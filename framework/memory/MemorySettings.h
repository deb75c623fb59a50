// Settings of the effect-memory passes. An effect changes them through FXBase's EnablePre,
// EnableState and EnableHistory before it calls InitEffect; EffectMemory takes them once, at the
// end of InitEffect.
#pragma once

namespace qfx {

struct MemorySettings {
  float preScale = 0.5f;
  double prePixelBudget = 1036800.0;  // 1440 x 720
  int preFixedWidth = 0;
  int preFixedHeight = 0;
  float stateScale = 1.0f;
  int statePasses = 1;
  float historyScale = 0.5f;
  float captureInterval = 0.1f;
};

}  // namespace qfx
