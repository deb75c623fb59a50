/*
 * Turns the parameter list the plug-in reports into a table of ModuleParam entries, and converts
 * values between the frei0r side and the plug-in. Build fills the table once. The static helpers
 * then map a [0, 1] slider position linearly onto a range parameter's [min, max] and back, and map
 * an option's label to its value and back.
 */
#include "frei0r/ParamTable.h"

#include <cmath>
#include <cstdio>

namespace qfx_frei0r {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded, and the lengths must agree: "full frame" matches "Full Frame", but
// "Full" fails because the loop ends with i still short of b's size.
bool EqualIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size() || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return i == b.size();
}

std::string Number(float v) {
  char buf[32];
  // %g keeps the explanation short: 0.5 prints as 0.5 and 100 as 100, not 100.000000.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string Label(const std::string& name) {
  std::string label = name;
  for (char& c : label)
    if (c == '_') c = ' ';
  return label;
}

}  // namespace

bool ParamTable::Build(const std::vector<fxhost::ParameterInfo>& params, std::string* err) {
  // Rebuilding starts from empty; on failure params_ keeps the entries built before the failing
  // parameter.
  params_.clear();
  for (const fxhost::ParameterInfo& info : params) {
    ModuleParam p;
    p.name = info.name;
    p.index = info.index;
    p.defaultValue = info.defaultValue;
    if (info.type == fxhost::kTypeOption) {
      // Rejected here because ValueToOption falls back to the first option and needs at least one.
      if (info.options.empty()) {
        *err = "option parameter " + info.name + " has no options";
        return false;
      }
      p.option = true;
      p.options = info.options;
      p.explanation = Label(info.name) + ": one of " + OptionList(p) + " (default " +
                      ValueToOption(p.defaultValue, p) + ")";
    } else if (info.type == fxhost::kTypeStandard || info.type == fxhost::kTypeBoolean ||
               info.type == fxhost::kTypeInteger) {
      // Without a reported range the parameter is taken as 0 to 1, so the slider position passes
      // through unchanged.
      p.min = info.hasRange ? info.min : 0.0f;
      p.max = info.hasRange ? info.max : 1.0f;
      p.explanation = Label(info.name) + ": 0 to 1 over " + Number(p.min) + " to " + Number(p.max) +
                      " (default " + Number(p.defaultValue) + ")";
    } else {
      *err = "parameter " + info.name + " has a type the module cannot offer (" +
             fxhost::ParameterTypeName(info.type) + ")";
      return false;
    }
    params_.push_back(std::move(p));
  }
  return true;
}

bool ParamTable::SliderToValue(double position, const ModuleParam& p, float* value) {
  if (std::isnan(position)) return false;
  // Positions outside [0, 1] clamp: with min 0 and max 10, 1.5 gives 10 and 0.25 gives 2.5.
  const double t = position < 0.0 ? 0.0 : position > 1.0 ? 1.0 : position;
  *value = static_cast<float>(p.min + t * (static_cast<double>(p.max) - p.min));
  return true;
}

double ParamTable::ValueToSlider(float value, const ModuleParam& p) {
  const double span = static_cast<double>(p.max) - p.min;
  // A zero or negative span maps every value to 0 instead of dividing by it.
  return span > 0.0 ? (value - static_cast<double>(p.min)) / span : 0.0;
}

bool ParamTable::OptionToValue(const char* label, const ModuleParam& p, float* value) {
  if (label == nullptr) return false;
  for (const fxhost::OptionElement& e : p.options) {
    if (EqualIgnoringCase(label, e.name)) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

const std::string& ParamTable::ValueToOption(float value, const ModuleParam& p) {
  for (const fxhost::OptionElement& e : p.options)
    if (e.value == value) return e.name;
  return p.options.front().name;
}

std::string ParamTable::OptionList(const ModuleParam& p) {
  std::string list;
  for (const fxhost::OptionElement& e : p.options) {
    if (!list.empty()) list += ", ";
    list += "\"" + e.name + "\"";
  }
  return list;
}

}  // namespace qfx_frei0r
