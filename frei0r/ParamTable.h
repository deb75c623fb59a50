// The effect's parameters as frei0r parameters, built from what the plug-in reports through its
// entry point (names, types, ranges, defaults, option lists), never from the effect's sources.
//
// Mapping: a range parameter becomes an F0R_PARAM_DOUBLE in [0, 1] laid linearly onto the
// parameter's range (0 is its minimum, 1 its maximum); an option parameter becomes an
// F0R_PARAM_STRING taking the option's label, compared without regard to ASCII case. Names are
// the effect's own parameter names ("Motion_Sens"); the explanation gives the label with spaces,
// the range or the options, and the default.
//
// Pure CPU code: no GL, no plug-in calls. Thread-safe once built (read-only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/PluginLibrary.h"

namespace qfx_frei0r {

struct ModuleParam {
  std::string name;
  std::string explanation;
  uint32_t index = 0;   // the plug-in's parameter number
  bool option = false;  // F0R_PARAM_STRING when true, else F0R_PARAM_DOUBLE
  float min = 0.0f, max = 1.0f;
  float defaultValue = 0.0f;  // the plug-in's value: in [min, max], or an option's value
  std::vector<fxhost::OptionElement> options;
};

class ParamTable {
 public:
  // Fails (with the reason) on a parameter type the module cannot offer.
  bool Build(const std::vector<fxhost::ParameterInfo>& params, std::string* err);
  size_t Size() const { return params_.size(); }
  const ModuleParam& At(size_t i) const { return params_[i]; }

  // Slider position in [0, 1] (clamped) to the plug-in's value, and back. NaN gives false.
  static bool SliderToValue(double position, const ModuleParam& p, float* value);
  static double ValueToSlider(float value, const ModuleParam& p);
  // The value of the option whose label equals `label` ignoring ASCII case; false for none.
  static bool OptionToValue(const char* label, const ModuleParam& p, float* value);
  // The label of the option with `value`; the first option's when none has it.
  static const std::string& ValueToOption(float value, const ModuleParam& p);
  // "Person", "Sparks", "Full Frame" for the message naming what an option takes.
  static std::string OptionList(const ModuleParam& p);

 private:
  std::vector<ModuleParam> params_;
};

}  // namespace qfx_frei0r
