#include "effect/TileShear.h"

#include "effect/TileShearShader.h"
#include "ffgl/PluginRegistry.h"

namespace {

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

ffgl::PluginInfo MakeInfo() {
  ffgl::PluginInfo info;
  info.uniqueId = "K7TZ";
  info.name = "Quarn TileShear";
  info.type = FF_EFFECT;
  info.apiMajor = 2;
  info.apiMinor = 1;
  info.versionMajor = 1;
  info.versionMinor = 0;
  info.description = "";
  info.about = "";
  info.factory = &ffgl::CreateInstance<IMAG_TileShear>;
  return info;
}

const ffgl::PluginInfo g_info = MakeInfo();
const ffgl::PluginRegistration g_registration(g_info);

}  // namespace

IMAG_TileShear::IMAG_TileShear() {
  for (const EffectParam& p : kEffectParams)
    AddParam(ffglqs::ParamRange::Create(p.name, p.defaultValue, RangeStruct{p.min, p.max}));
  InitEffect(qfx::kTileShearShader, /*studio3D=*/true, /*autoMaterial=*/9, /*maskPreset=*/2);
}

IMAG_TileShear::~IMAG_TileShear() = default;
