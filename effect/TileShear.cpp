/*
 * Builds the effect from a parameter table: the constructor registers each entry as a ranged host
 * parameter, then hands the shader text to the framework.
 */
#include "effect/TileShear.h"

#include "effect/TileShearShader.h"

namespace {

// A parameter's host name, default value and range.
struct EffectParam {
  const char* name;
  float defaultValue;
  float min;
  float max;
};

// Order fixes the host indices 0..8.
constexpr EffectParam kEffectParams[] = {
    {"Density", 0.5f, 0.0f, 1.0f},   {"Lines", 0.6f, 0.0f, 1.0f}, {"Halftone", 0.5f, 0.0f, 1.0f},
    {"Rate", 1.0f, 0.0f, 8.0f},      {"Hue", 0.8f, 0.0f, 1.0f},   {"Base", 0.8f, 0.0f, 1.0f},
    {"Background", 0.0f, 0.0f, 1.0f}, {"Volume_3D", 0.0f, 0.0f, 1.0f}, {"Mix", 1.0f, 0.0f, 1.0f},
};

}  // namespace

IMAG_TileShear::IMAG_TileShear() : FXBase(kName) {
  for (const EffectParam& p : kEffectParams)
    AddParam(ffglqs::ParamRange::Create(p.name, p.defaultValue, RangeStruct{p.min, p.max}));
  // The shader reads these parameters under the same names, Density through Mix.
  InitEffect(qfx::kTileShearShader, /*studio3D=*/true, /*autoMaterial=*/9, /*maskPreset=*/2);
}

IMAG_TileShear::~IMAG_TileShear() = default;
