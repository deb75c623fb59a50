// Parameter objects of our FFGL layer. A parameter's value is the raw value in its range
// (FFGL 2.1 semantics); option parameters carry the chosen element's value, which by our
// convention is the element's position 0, 1, 2, ...
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"

namespace ffglqs {

class Param {
 public:
  Param(std::string name, uint32_t type, float defaultValue);
  virtual ~Param() = default;

  const std::string& GetName() const { return name; }
  const std::string& GetDisplayName() const { return displayName; }
  // Sets the host label without raising a change event (the label is fixed before any host sees it).
  void SetDisplayName(std::string label) { displayName = std::move(label); }
  uint32_t GetType() const { return type; }

  float GetValue() const { return value; }
  void SetValue(float v) { value = v; }
  float GetDefault() const { return defaultValue; }

  virtual RangeStruct GetRange() const { return RangeStruct{0.0f, 1.0f}; }
  virtual size_t GetNumElements() const { return 0; }
  virtual const char* GetElementName(size_t) const { return nullptr; }
  virtual float GetElementValue(size_t) const { return 0.0f; }

 protected:
  std::string name;
  std::string displayName;
  uint32_t type;
  float defaultValue;
  float value;
};

// A float slider over [min, max] (FF_TYPE_STANDARD).
class ParamRange : public Param {
 public:
  static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, RangeStruct range);
  ParamRange(std::string name, float defaultValue, RangeStruct range);
  RangeStruct GetRange() const override { return range; }

 private:
  RangeStruct range;
};

// A drop-down list (FF_TYPE_OPTION). Element k has the value k.
class ParamOption : public Param {
 public:
  static std::shared_ptr<ParamOption> Create(std::string name, std::vector<std::string> options,
                                             size_t defaultIndex = 0);
  ParamOption(std::string name, std::vector<std::string> options, size_t defaultIndex);
  size_t GetNumElements() const override { return options.size(); }
  const char* GetElementName(size_t i) const override { return i < options.size() ? options[i].c_str() : nullptr; }
  float GetElementValue(size_t i) const override { return float(i); }

 private:
  std::vector<std::string> options;
};

// A momentary button (FF_TYPE_EVENT); reset to 0 after the frame that saw it.
class ParamTrigger : public Param {
 public:
  static std::shared_ptr<ParamTrigger> Create(std::string name);
  explicit ParamTrigger(std::string name);
};

}  // namespace ffglqs
