// The FFGL plug-in linked into the OBS module, reached only through its plugMain (with fxhost's
// loader, as fxhost drives a loaded plug-in), and its parameters as OBS settings.
//
// Settings keys are the effect's parameter names ("Motion_Sens"); labels put spaces for the
// underscores. A range parameter is a slider over its real range, an option parameter a list of
// its labels, stored by label, so a scene collection reads "Scope": "Person". Defaults are the
// plug-in's own.
//
// Initialise() runs at module load, without GL; everything else is read-only afterwards, except
// the calls into plugMain, which OBS makes on its graphics thread or under its graphics lock.
//
// Every filter holds the plug-in from its creation to its destruction (Hold / Let go), and the
// plug-in is shut down when the module is unloaded and no filter holds it any more, whichever
// comes last: obs_shutdown unloads the modules before it destroys the sources still alive or
// queued for destruction, and those filters must still release their effect instances then.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/loader/PluginLibrary.h"

namespace qfx_obs {

struct Param {
  std::string key;    // the plug-in's parameter name, the settings key
  std::string label;  // shown in OBS's properties
  uint32_t index = 0;
  enum class Kind { kSlider, kInteger, kToggle, kOption } kind = Kind::kSlider;
  float min = 0.0f, max = 1.0f;
  float defaultValue = 0.0f;  // the plug-in's value
  std::vector<fxhost::OptionElement> options;
};

class Plugin {
 public:
  static Plugin& Instance();

  bool Initialise(std::string* err);  // link, FF_INITIALISE_V2, read the parameters
  // At module unload: the plug-in is shut down now, or when the last filter lets it go.
  void Shutdown();
  void Hold();
  void LetGo();
  bool Ready() const { return ready_; }

  fxhost::PluginLibrary& Library() { return lib_; }
  bool WantsTime() const { return wantsTime_; }
  const std::vector<Param>& Params() const { return params_; }

  // The label of the option with `value` (the first option's when none has it), and back: the
  // value of the option labelled `label` (ASCII case ignored), false for none.
  static const std::string& OptionLabel(const Param& p, float value);
  static bool OptionValue(const Param& p, const char* label, float* value);
  // A slider or toggle setting to the plug-in's value: clamped to the range; NaN gives the default.
  static float RangeValue(const Param& p, double setting);

 private:
  void ShutdownNow();  // with `mutex_` held

  fxhost::PluginLibrary lib_;
  std::vector<Param> params_;
  bool wantsTime_ = false;
  bool ready_ = false;
  std::mutex mutex_;  // guards the two below: filters are made and destroyed on several threads
  int holders_ = 0;
  bool unloaded_ = false;
};

}  // namespace qfx_obs
