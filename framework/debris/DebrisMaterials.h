// Debris materials: the ten presets that decide how pieces behave and look, the "Material"
// option list, and the per-frame uniform values taken from the selected preset and the
// framework's debris parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/FrameContext.h"

namespace qfx {

// One preset: 23 four-byte values, named after the uniform each one feeds. Sizes are radii in
// frame heights, speeds in frame heights per second, times in seconds.
struct DebrisMaterial {
  float mG;         // gravity (negative rises; [0, 0.5) picks a weak random gravity per piece)
  float mTau;       // drag relaxation time of a middle-sized piece
  float mInherit;   // share of the body's surface velocity taken at birth
  float mPop;       // outward pop speed at birth, also scales the depth speed
  float mSpin;      // spin speed scale at birth
  float mFlutA;     // flutter amplitude
  float mFlutW;     // flutter angular frequency (0: no flutter)
  float mStretch;   // stretch along the direction of travel
  float mExpand;    // growth over the life, puff dilution
  float mTwinkle;   // flicker of glints and sparks
  float mAdditive;  // self-lit share of the puff shape
  float mLife;      // base lifetime
  float mSizeMin;   // smallest nominal radius
  float mSizeMax;   // largest nominal radius
  float mSpawn;     // spawn-rate multiplier
  float mDrip;      // > 0: may drip from the underside of a still body
  float mQuant;     // > 0.5: snaps to a grid of its own size
  float mTurb;      // turbulence strength
  int32_t mShape;   // 0 chip, 1 shard, 2 leaf, 3 drop, 4 puff, 5 glint, 6 spark, 7 grain, 8 pixel
  float mSizeBy;    // -1..1: how violence of the tearing motion picks the size
  float mRest;      // restitution of body, floor and side contacts
  float mFric;      // friction of those contacts
  float collideFactor;  // multiplies "Collide" into mCollide
};
static_assert(sizeof(DebrisMaterial) == 23 * 4, "a material preset is 23 four-byte values");

constexpr int kDebrisMaterialCount = 10;
extern const DebrisMaterial kDebrisMaterials[kDebrisMaterialCount];

// The twelve labels of the "Material" option: "None", "Auto", then the ten presets.
constexpr int kDebrisMaterialOptionCount = 2 + kDebrisMaterialCount;
const std::vector<std::string>& DebrisMaterialOptions();

// Debris runs only with a material other than "None" and an amount above 0.001.
inline bool DebrisWanted(const FrameParams& p) { return p.material != 0 && p.debris > 0.001f; }

// Preset row for a rounded "Material" value: values above 1 pick row value - 2, "Auto" (and
// anything at or below 1) picks autoMaterial; the row is clamped to 0..9.
int DebrisMaterialRow(int material, int autoMaterial);

// Values of the material uniforms for one frame.
struct DebrisUniformValues {
  const DebrisMaterial* row = nullptr;
  float mCollide = 0.0f;  // "Collide" x the row's collide factor
  float mFloor = 0.0f;    // "Ground" unchanged; the floor is on above 0.5
  float amount = 0.0f;    // "Debris"
  float inertia = 1.0f;   // "Inertia"
};
DebrisUniformValues ResolveDebrisUniforms(const FrameParams& p, int autoMaterial);

}  // namespace qfx
