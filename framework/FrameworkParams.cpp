/*
 * Builds the framework parameters from one compile-time table and reads them back each frame. Each
 * row is either a range row, which writes a float field of FrameParams through a member pointer,
 * or an option row, which writes an enum or int field through its SetOption and OptionOf
 * instances. CreateFrameworkParams turns the rows into host parameters. FindFrameworkParams looks
 * each row's name up in the plug-in. ReadFrameParams then copies the found values over the
 * defaults, matching rows to refs.row by table index.
 */
#include "framework/FrameworkParams.h"

#include <cmath>
#include <string>

#include "framework/debris/DebrisMaterials.h"

namespace qfx {

namespace {

using Labels = std::vector<std::string>;

// CreateFrameworkParams skips kWithMotion rows unless choice.motion is set, and kWithStudio3D rows
// unless choice.studio3D is set.
enum class Added { kWithMotion, kWithStudio3D, kAlways };

// One framework parameter. A range row fills a float field; an option row has labels and fills its
// field with the option: an index that rounds to no option reads as the first, as hosts expect.
struct FrameworkParam {
  const char* name;
  Added added;
  float FrameParams::*value;                  // range rows
  void (*setOption)(FrameParams&, int index);  // option rows
  // Reads the field back as its option index; DefaultOf uses it for an option row's default.
  int (*optionOf)(const FrameParams&);
  int optionCount;
  // Only Motion_Sens and Motion_Decay have one, so passes can tell a missing parameter from its
  // default value.
  bool FrameParams::*present;  // set when the parameter exists
  float min, max;
  Labels (*labels)();
};

template <typename Option, Option FrameParams::*field>
void SetOption(FrameParams& p, int index) {
  // A plain cast: the caller keeps the index within optionCount.
  p.*field = Option(index);
}
template <typename Option, Option FrameParams::*field>
int OptionOf(const FrameParams& p) {
  return int(p.*field);
}

constexpr FrameworkParam Range(const char* name, Added added, float FrameParams::*value, float min, float max,
                               bool FrameParams::*present = nullptr) {
  // A null setOption and labels with an optionCount of 0 are what RowsAreWellFormed takes as
  // marking a range row.
  return {name, added, value, nullptr, nullptr, 0, present, min, max, nullptr};
}
template <typename Option, Option FrameParams::*field>
constexpr FrameworkParam OptionRow(const char* name, Added added, int count, Labels (*labels)()) {
  return {name, added, nullptr, &SetOption<Option, field>, &OptionOf<Option, field>, count, nullptr, 0.0f, 0.0f, labels};
}

// Host order: the motion group, Studio_3D, then the parameters every effect gets.
constexpr FrameworkParam kFrameworkParams[] = {
    OptionRow<MotionMode, &FrameParams::motionMode>("Motion_Mode", Added::kWithMotion, 2,
                                                    [] { return Labels{"No Motion", "Motion"}; }),
    Range("Motion", Added::kWithMotion, &FrameParams::motion, 0.0f, 1.0f),
    Range("Motion_Sens", Added::kWithMotion, &FrameParams::motionSens, 0.0f, 1.0f, &FrameParams::hasMotionSens),
    Range("Motion_Decay", Added::kWithMotion, &FrameParams::motionDecay, 0.0f, 0.99f, &FrameParams::hasMotionDecay),
    Range("Studio_3D", Added::kWithStudio3D, &FrameParams::studio3D, 0.0f, 1.0f),
    Range("Debris", Added::kAlways, &FrameParams::debris, 0.0f, 1.0f),
    Range("Collide", Added::kAlways, &FrameParams::collide, 0.0f, 1.0f),
    Range("Ground", Added::kAlways, &FrameParams::ground, 0.0f, 1.0f),
    OptionRow<int, &FrameParams::material>("Material", Added::kAlways, kDebrisMaterialOptionCount,
                                           [] { return DebrisMaterialOptions(); }),
    Range("Edge_Smooth", Added::kAlways, &FrameParams::edgeSmooth, 0.0f, 1.0f),
    Range("Inertia", Added::kAlways, &FrameParams::inertia, 0.0f, 2.0f),
    OptionRow<Scope, &FrameParams::scope>("Scope", Added::kAlways, 2, [] { return Labels{"Full Frame", "Person"}; }),
    OptionRow<MaskSource, &FrameParams::maskSource>("Mask_Source", Added::kAlways, 2,
                                                    [] { return Labels{"Alpha (QuarnAlpha)", "Luma Key"}; }),
    Range("Luma_Key", Added::kAlways, &FrameParams::lumaKey, 0.0f, 1.0f),
    OptionRow<RenderScaleOption, &FrameParams::renderScaleOption>("Render_Scale", Added::kAlways, 4,
                                                                  [] { return Labels{"Auto", "Full", "75%", "50%"}; }),
};
// refs.row[i] pairs with kFrameworkParams[i], so the table's order and count must match
// FrameworkParamRefs.
static_assert(sizeof kFrameworkParams / sizeof kFrameworkParams[0] == kFrameworkParamCount,
              "one row per framework parameter");

constexpr bool RowsAreWellFormed() {
  for (const FrameworkParam& p : kFrameworkParams) {
    // The option rows are the rows with options (OptionRow gives them their set and read).
    if ((p.value == nullptr) != (p.optionCount > 0)) return false;  // exactly one field
    if (p.optionCount > 0 && !p.labels) return false;               // options have labels
    // Only rows without labels are checked, because option rows carry 0 to 0.
    if (!p.labels && !(p.min < p.max)) return false;                // a range row has a range
  }
  return true;
}
static_assert(RowsAreWellFormed(), "each row fills one field; ranges have min < max");

float DefaultOf(const FrameworkParam& p, const FrameParams& defaults) {
  // An option default comes back as an exact float index: Scope::kPerson gives 1.0, which later
  // becomes size_t(1).
  return p.value ? defaults.*p.value : float(p.optionOf(defaults));
}

}  // namespace

FrameParams FrameworkDefaults(int maskPreset) {
  FrameParams d;
  // Preset 2 chooses Full Frame and preset 1 chooses Luma Key; any other value keeps Person and
  // Alpha.
  if (maskPreset == 2) d.scope = Scope::kFullFrame;
  if (maskPreset == 1) d.maskSource = MaskSource::kLumaKey;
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
  // Every row is looked up, including rows skipped at creation; ReadFrameParams passes over the
  // refs that are null.
  for (int i = 0; i < kFrameworkParamCount; ++i) refs.row[i] = plugin.FindParam(kFrameworkParams[i].name);
  return refs;
}

void ReadFrameParams(const FrameworkParamRefs& refs, const FrameParams& defaults, FrameParams& out) {
  // Starting from the defaults means a row without a parameter keeps its default value and its
  // presence flag.
  out = defaults;
  for (int i = 0; i < kFrameworkParamCount; ++i) {
    const ffglqs::Param* param = refs.row[i];
    if (!param) continue;
    const FrameworkParam& p = kFrameworkParams[i];
    const float v = param->GetValue();
    if (p.value) {
      out.*p.value = v;
    } else {
      const long index = std::lroundf(v);
      // Example: a Render_Scale value of 2.6 rounds to 3 (50%), and 4.2 rounds to 4, which is
      // outside the 4 options and reads as 0 (Auto).
      p.setOption(out, index >= 0 && index < p.optionCount ? int(index) : 0);
    }
    // Set only after a parameter was found, so a flag never turns true for a missing row.
    if (p.present) out.*p.present = true;
  }
}

}  // namespace qfx
