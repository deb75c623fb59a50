/*
 * Backs the process-wide Plugin object. Initialise links the plugMain compiled into this module,
 * sends its log lines to OBS's log, and runs the plug-in's info, initialise and parameter steps.
 * It turns each parameter into a Param and fails on the first one it cannot offer. Filters bracket
 * their lifetime with Hold and LetGo, while Shutdown only marks the unload, so ShutdownNow runs at
 * whichever comes last. The static helpers convert OBS setting values to plug-in values and back.
 */
#include "obs/Plugin.h"

#include <cmath>
#include <cstring>
#include <obs-module.h>

// The plug-in's two exports, linked into this module (effect/Registration.cpp).
extern "C" fxhost::FFMixed plugMain(uint32_t functionCode, fxhost::FFMixed inputValue, fxhost::FFInstanceID instanceID);
extern "C" void SetLogCallback(fxhost::LogCallbackFunc callback);

namespace qfx_obs {
namespace {

void PluginLog(char* message) {
  if (message == nullptr) return;
  // strnlen caps the copy at 4096 bytes, and trailing line breaks are removed before the text goes
  // to blog.
  std::string text(message, strnlen(message, 4096));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  blog(LOG_INFO, "[Quarn TileShear] %s", text.c_str());
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths must match too: "sco" against "Scope" ends at i = 3 with 3 != 5, and "Scopes" fails once
// i reaches b.size().
bool EqualIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0'; ++i)
    if (i >= b.size() || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return i == b.size();
}

}  // namespace

Plugin& Plugin::Instance() {
  static Plugin plugin;
  return plugin;
}

bool Plugin::Initialise(std::string* err) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock before the ready_ check, so a module loaded again drops the unload
    // mark even while filters still held the plug-in.
    unloaded_ = false;  // loaded again (a new libobs in the same process)
  }
  if (ready_) return true;
  // Log lines go to OBS's log, not to stderr with fxhost's prefix.
  fxhost::SetPluginLogEcho(false);
  lib_.Link(&plugMain, nullptr);
  SetLogCallback(&PluginLog);
  fxhost::PluginInfo info;
  std::vector<fxhost::ParameterInfo> infos;
  if (!lib_.ReadInfo(&info, err) || !lib_.Initialise(err) || !lib_.ReadParameters(&infos, err)) return false;
  params_.clear();
  for (const fxhost::ParameterInfo& in : infos) {
    Param p;
    p.key = in.name;
    p.label = in.name;
    for (char& c : p.label)
      if (c == '_') c = ' ';
    p.index = in.index;
    p.defaultValue = in.defaultValue;
    if (in.type == fxhost::kTypeOption) {
      if (in.options.empty()) {
        *err = "option parameter " + in.name + " has no options";
        return false;
      }
      p.kind = Param::Kind::kOption;
      p.options = in.options;
    } else if (in.type == fxhost::kTypeStandard || in.type == fxhost::kTypeInteger || in.type == fxhost::kTypeBoolean) {
      // Integer and boolean parameters become kInteger and kToggle, and the remaining standard
      // ones become sliders; without a range they span 0..1.
      p.kind = in.type == fxhost::kTypeInteger   ? Param::Kind::kInteger
               : in.type == fxhost::kTypeBoolean ? Param::Kind::kToggle
                                                 : Param::Kind::kSlider;
      p.min = in.hasRange ? in.min : 0.0f;
      p.max = in.hasRange ? in.max : 1.0f;
    } else {
      *err =
          "parameter " + in.name + " has a type the module cannot offer (" + fxhost::ParameterTypeName(in.type) + ")";
      return false;
    }
    params_.push_back(std::move(p));
  }
  wantsTime_ = lib_.SupportsSetTime();
  ready_ = true;
  return true;
}

void Plugin::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  unloaded_ = true;
  if (holders_ == 0) ShutdownNow();
}

void Plugin::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++holders_;
}

void Plugin::LetGo() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--holders_ == 0 && unloaded_) ShutdownNow();
}

void Plugin::ShutdownNow() {
  // The log callback is cleared before Unload, so later plug-in messages no longer reach
  // PluginLog; ready_ false lets Initialise run the whole start again.
  SetLogCallback(nullptr);
  lib_.Unload();
  params_.clear();
  ready_ = false;
}

const std::string& Plugin::OptionLabel(const Param& p, float value) {
  for (const fxhost::OptionElement& e : p.options)
    if (e.value == value) return e.name;
  // Options are compared as exact floats; Initialise rejects option parameters without options, so
  // front() has an element for the Params it builds.
  return p.options.front().name;
}

bool Plugin::OptionValue(const Param& p, const char* label, float* value) {
  if (label == nullptr) return false;
  for (const fxhost::OptionElement& e : p.options) {
    if (EqualIgnoringCase(label, e.name)) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

float Plugin::RangeValue(const Param& p, double setting) {
  // NaN is checked first because both comparisons below are false for it; with range 0..1, 1.5
  // gives 1.0 and -0.2 gives 0.0.
  if (std::isnan(setting)) return p.defaultValue;
  if (setting < p.min) return p.min;
  if (setting > p.max) return p.max;
  return static_cast<float>(setting);
}

}  // namespace qfx_obs
