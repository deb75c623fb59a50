/*
 * Each Create wraps its constructor in make_shared; subclasses hand Param their FFGL type and
 * start value, which becomes both default and current value, and the display name starts as the
 * name.
 */
#include "ffgl/Parameters.h"

namespace ffglqs {

Param::Param(std::string n, uint32_t t, float def)
    : name(std::move(n)), type(t), defaultValue(def), value(def) {
  displayName = name;
}

std::shared_ptr<ParamRange> ParamRange::Create(std::string name, float defaultValue, RangeStruct range) {
  return std::make_shared<ParamRange>(std::move(name), defaultValue, range);
}

ParamRange::ParamRange(std::string n, float def, RangeStruct r) : Param(std::move(n), FF_TYPE_STANDARD, def), range(r) {}

std::shared_ptr<ParamOption> ParamOption::Create(std::string name, std::vector<std::string> options, size_t defaultIndex) {
  return std::make_shared<ParamOption>(std::move(name), std::move(options), defaultIndex);
}

// Param is built before opts is moved into options, so the check sees the full list; an index past
// the end, such as 5 of three options, gives value 0.
ParamOption::ParamOption(std::string n, std::vector<std::string> opts, size_t defaultIndex)
    : Param(std::move(n), FF_TYPE_OPTION, float(defaultIndex < opts.size() ? defaultIndex : 0)), options(std::move(opts)) {}

std::shared_ptr<ParamTrigger> ParamTrigger::Create(std::string name) { return std::make_shared<ParamTrigger>(std::move(name)); }

ParamTrigger::ParamTrigger(std::string n) : Param(std::move(n), FF_TYPE_EVENT, 0.0f) {}

}  // namespace ffglqs
