#include "framework/FrameworkParams.h"

#include <cmath>
#include <string>

#include "framework/debris/DebrisMaterials.h"

namespace qfx {

namespace {

using Labels = std::vector<std::string>;

enum class Added { kWithMotion, kWithStudio3D, kAlways };

// One framework parameter. A range row has no labels; an option row has labels and fills either a
// float field with the option index or, with `index`, an int field with it rounded.
struct FrameworkParam {
  const char* name;
  Added added;
  float FrameParams::*value;
  int FrameParams::*index;
  bool FrameParams::*present;  // set when the parameter exists
  float min, max;
  Labels (*labels)();
};

constexpr FrameworkParam Range(const char* name, Added added, float FrameParams::*value, float min, float max,
                               bool FrameParams::*present = nullptr) {
  return {name, added, value, nullptr, present, min, max, nullptr};
}
constexpr FrameworkParam Option(const char* name, Added added, float FrameParams::*value, Labels (*labels)()) {
  return {name, added, value, nullptr, nullptr, 0.0f, 0.0f, labels};
}
constexpr FrameworkParam IndexOption(const char* name, Added added, int FrameParams::*index, Labels (*labels)()) {
  return {name, added, nullptr, index, nullptr, 0.0f, 0.0f, labels};
}

// Host order: the motion group, Studio_3D, then the parameters every effect gets.
constexpr FrameworkParam kFrameworkParams[] = {
    Option("Motion_Mode", Added::kWithMotion, &FrameParams::motionMode, [] { return Labels{"No Motion", "Motion"}; }),
    Range("Motion", Added::kWithMotion, &FrameParams::motion, 0.0f, 1.0f),
    Range("Motion_Sens", Added::kWithMotion, &FrameParams::motionSens, 0.0f, 1.0f, &FrameParams::hasMotionSens),
    Range("Motion_Decay", Added::kWithMotion, &FrameParams::motionDecay, 0.0f, 0.99f, &FrameParams::hasMotionDecay),
    Range("Studio_3D", Added::kWithStudio3D, &FrameParams::studio3D, 0.0f, 1.0f),
    Range("Debris", Added::kAlways, &FrameParams::debris, 0.0f, 1.0f),
    Range("Collide", Added::kAlways, &FrameParams::collide, 0.0f, 1.0f),
    Range("Ground", Added::kAlways, &FrameParams::ground, 0.0f, 1.0f),
    IndexOption("Material", Added::kAlways, &FrameParams::material, [] { return DebrisMaterialOptions(); }),
    Range("Edge_Smooth", Added::kAlways, &FrameParams::edgeSmooth, 0.0f, 1.0f),
    Range("Inertia", Added::kAlways, &FrameParams::inertia, 0.0f, 2.0f),
    Option("Scope", Added::kAlways, &FrameParams::scope, [] { return Labels{"Full Frame", "Person"}; }),
    Option("Mask_Source", Added::kAlways, &FrameParams::maskSource,
           [] { return Labels{"Alpha (QuarnAlpha)", "Luma Key"}; }),
    Range("Luma_Key", Added::kAlways, &FrameParams::lumaKey, 0.0f, 1.0f),
    Option("Render_Scale", Added::kAlways, &FrameParams::renderScaleOption,
           [] { return Labels{"Auto", "Full", "75%", "50%"}; }),
};
static_assert(sizeof kFrameworkParams / sizeof kFrameworkParams[0] == kFrameworkParamCount,
              "one row per framework parameter");

constexpr bool RowsAreWellFormed() {
  for (const FrameworkParam& p : kFrameworkParams) {
    if ((p.value == nullptr) == (p.index == nullptr)) return false;  // exactly one field
    if (p.index && !p.labels) return false;                          // integer fields hold option indices
    if (!p.labels && !(p.min < p.max)) return false;                 // a range row has a range
  }
  return true;
}
static_assert(RowsAreWellFormed(), "each row fills one field; ranges have min < max");

float DefaultOf(const FrameworkParam& p, const FrameParams& defaults) {
  return p.value ? defaults.*p.value : float(defaults.*p.index);
}

}  // namespace

FrameParams FrameworkDefaults(int maskPreset) {
  FrameParams d;
  if (maskPreset == 2) d.scope = 0.0f;
  if (maskPreset == 1) d.maskSource = 1.0f;
  return d;
}

std::vector<std::shared_ptr<ffglqs::Param>> CreateFrameworkParams(const FrameworkParamChoice& choice) {
  const FrameParams defaults = FrameworkDefaults(choice.maskPreset);
  std::vector<std::shared_ptr<ffglqs::Param>> params;
  for (const FrameworkParam& p : kFrameworkParams) {
    if (p.added == Added::kWithMotion && !choice.motion) continue;
    if (p.added == Added::kWithStudio3D && !choice.studio3D) continue;
    const float d = DefaultOf(p, defaults);
    if (p.labels)
      params.push_back(ffglqs::ParamOption::Create(p.name, p.labels(), size_t(d)));
    else
      params.push_back(ffglqs::ParamRange::Create(p.name, d, RangeStruct{p.min, p.max}));
  }
  return params;
}

FrameworkParamRefs FindFrameworkParams(const CFFGLPluginManager& plugin) {
  FrameworkParamRefs refs;
  for (int i = 0; i < kFrameworkParamCount; ++i) refs.row[i] = plugin.FindParam(kFrameworkParams[i].name);
  return refs;
}

void ReadFrameParams(const FrameworkParamRefs& refs, const FrameParams& defaults, FrameParams& out) {
  out = defaults;
  for (int i = 0; i < kFrameworkParamCount; ++i) {
    const ffglqs::Param* param = refs.row[i];
    if (!param) continue;
    const FrameworkParam& p = kFrameworkParams[i];
    const float v = param->GetValue();
    if (p.value)
      out.*p.value = v;
    else
      out.*p.index = int(std::lroundf(v));
    if (p.present) out.*p.present = true;
  }
}

}  // namespace qfx
