// quarn_tileshear: the TileShear effect as a frei0r filter module, for ffmpeg, MLT (melt,
// Kdenlive, Shotcut) and GStreamer.
//
// The module is a host of the FFGL plug-in linked into it: it reaches the effect only through the
// plug-in's plugMain, with fxhost's loader (PluginLibrary / PluginInstance), exactly as fxhost
// drives a loaded plug-in. Per frei0r instance it owns one headless GL 4.1 core context (EGL on a
// GPU device where there is one, else surfaceless; on Windows a hidden window with WGL), one
// FFGL instance and the frame bridge (FrameBridge.h).
//
// Contract with the host:
// - f0r_init reads the plug-in's parameters (no GL); FX_DEMO_CLOCK is set, unless the process
//   already has it, so the effect's clock follows the time argument and renders are deterministic.
// - f0r_construct makes the context and the FFGL instance, or returns NULL with one line on stderr
//   (no GL 4.1, a size of 0 or beyond the GL limits, the plug-in refusing).
// - Every call on an instance is serialised by the instance's mutex and may come from any thread;
//   calls into plugMain are serialised process-wide (the plug-in's GL loader and log callback are
//   process-wide state). The context is current on the calling thread only during a call: what
//   was current before (EGL, GLX or WGL) is current again when the call returns.
// - f0r_update: time in seconds (milliseconds from ffmpeg, see TimeBase.h); a time earlier than the
//   previous frame's (a seek) restarts the effect's temporal state with a fresh FFGL instance.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QfxVersion.h"
#include "frei0r/CallerContext.h"
#include "frei0r/Frei0rABI.h"
#include "frei0r/FrameBridge.h"
#include "frei0r/ParamTable.h"
#include "frei0r/TimeBase.h"
#include "host/gl/GLContext.h"
#include "host/gl/HostGL.h"
#include "host/loader/PluginLibrary.h"

#ifdef _WIN32
#include <windows.h>
#endif

// The plug-in's two exports, linked into this module (effect/Registration.cpp).
extern "C" fxhost::FFMixed plugMain(uint32_t functionCode, fxhost::FFMixed inputValue, fxhost::FFInstanceID instanceID);
extern "C" void SetLogCallback(fxhost::LogCallbackFunc callback);

namespace qfx_frei0r {
namespace {

constexpr const char* kModuleName = "quarn_tileshear";
constexpr double kBpm = 120.0;  // the beat information fxhost sends by default

void Report(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kModuleName, message.c_str()); }

void PluginLog(char* message) {
  if (message == nullptr) return;
  std::string text(message, strnlen(message, 4096));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  Report(text);
}

void SetDemoClock() {
#ifdef _WIN32
  if (GetEnvironmentVariableW(L"FX_DEMO_CLOCK", nullptr, 0) == 0) SetEnvironmentVariableW(L"FX_DEMO_CLOCK", L"1");
#else
  setenv("FX_DEMO_CLOCK", "1", 0);
#endif
}

// The plug-in as the module hosts it: loaded once, shared by every instance.
struct Plugin {
  std::mutex calls;  // every call into plugMain
  fxhost::PluginLibrary lib;
  bool wantsTime = false;
  ParamTable params;
  int initCount = 0;
  bool ready = false;
  std::string failure;  // why the plug-in could not be initialised
};

Plugin& ThePlugin() {
  static Plugin plugin;
  return plugin;
}

struct Instance {
  std::mutex mutex;
  fxhost::GLContext context;
  FrameBridge bridge;
  fxhost::PluginInstance effect{ThePlugin().lib};
  int width = 0, height = 0;
  std::vector<float> values;  // per parameter, the plug-in's value
  std::vector<float> sent;    // what the FFGL instance has
  bool started = false;
  double lastTime = 0.0;
  int timeUnit = 0;  // 0 unknown yet, 1 seconds, 1000 milliseconds
  bool reported = false;  // a frame failure is reported once per instance
};

// Makes the instance's context current for the scope and gives the caller's back at its end.
class ContextScope {
 public:
  explicit ContextScope(Instance& inst) {
    caller_.Save();
    ok_ = inst.context.MakeCurrent();
  }
  ~ContextScope() { caller_.Restore(); }
  bool Ok() const { return ok_; }

 private:
  CallerContext caller_;
  bool ok_ = false;
};

// FF_INSTANTIATE_GL at the instance's size with its output bound, then every value that differs
// from the plug-in's default. Needs the context current and the plug-in lock held.
bool StartEffect(Instance& inst, std::string* err) {
  const Plugin& plugin = ThePlugin();
  inst.bridge.BindOutput(false);
  if (!inst.effect.Instantiate(static_cast<uint32_t>(inst.width), static_cast<uint32_t>(inst.height), err)) return false;
  for (size_t i = 0; i < plugin.params.Size(); ++i) inst.sent[i] = plugin.params.At(i).defaultValue;
  return true;
}

void SendChangedValues(Instance& inst) {
  const Plugin& plugin = ThePlugin();
  for (size_t i = 0; i < plugin.params.Size(); ++i) {
    if (inst.values[i] == inst.sent[i]) continue;
    inst.effect.SetParameter(plugin.params.At(i).index, inst.values[i]);
    inst.sent[i] = inst.values[i];
  }
}

void StopEffect(Instance& inst) {
  inst.bridge.BindOutput(false);
  inst.effect.Deinstantiate();
  fxhost::GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool CreateContext(fxhost::GLContext& context, std::string* err) {
#ifdef _WIN32
  return context.Create(err);
#else
  return context.Create(err, fxhost::EglContext::Platform::kGpuDeviceFirst);
#endif
}

// The largest side the context can render and read back.
int SizeLimit() {
  const fxhost::HostGL& gl = fxhost::GL();
  GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  GLint limit = texture;
  for (GLint v : {renderbuffer, viewport[0], viewport[1]})
    if (v < limit) limit = v;
  return limit;
}

Instance* Construct(unsigned width, unsigned height, std::string* err) {
  Plugin& plugin = ThePlugin();
  if (!plugin.ready) {
    *err = plugin.failure.empty() ? "the module is not initialised (f0r_init)" : plugin.failure;
    return nullptr;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0) {
    *err = "cannot render frames of " + size;
    return nullptr;
  }
  auto inst = std::make_unique<Instance>();
  inst->width = static_cast<int>(width > 0x7fffffffu ? 0x7fffffffu : width);
  inst->height = static_cast<int>(height > 0x7fffffffu ? 0x7fffffffu : height);
  inst->values.resize(plugin.params.Size());
  inst->sent.resize(plugin.params.Size());
  for (size_t i = 0; i < plugin.params.Size(); ++i) inst->values[i] = plugin.params.At(i).defaultValue;

  std::lock_guard<std::mutex> lock(plugin.calls);
  CallerContext caller;
  caller.Save();
  std::string why;
  bool ok = CreateContext(inst->context, &why);
  if (!ok) {
    *err = "no OpenGL 4.1 core context: " + why;
  } else if (static_cast<unsigned>(SizeLimit()) < (width > height ? width : height)) {
    *err = "cannot render frames of " + size + ": the GL limit is " + std::to_string(SizeLimit()) + " a side";
    ok = false;
  } else if (!inst->bridge.Create(inst->width, inst->height, &why)) {
    *err = why;
    ok = false;
  } else if (!StartEffect(*inst, &why)) {
    *err = why;
    ok = false;
  }
  if (!ok && inst->context.Valid()) {
    inst->context.MakeCurrent();
    inst->bridge.Release();
  }
  if (inst->context.Valid()) fxhost::GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
  caller.Restore();
  if (!ok) {
    inst->context.Destroy();
    return nullptr;
  }
  return inst.release();
}

void ReportOnce(Instance& inst, const std::string& message) {
  if (inst.reported) return;
  inst.reported = true;
  Report(message + " (frames of this instance are passed through unchanged)");
}

void Update(Instance& inst, double time, const void* returnAddress, const uint32_t* in, uint32_t* out) {
  const size_t bytes = static_cast<size_t>(inst.width) * inst.height * 4;
  if (inst.timeUnit == 0) inst.timeUnit = CallerPassesMilliseconds(returnAddress) ? 1000 : 1;
  const double seconds = time / inst.timeUnit;
  if (!std::isfinite(seconds)) {
    ReportOnce(inst, "time " + std::to_string(time) + " is not a finite number");
    std::memcpy(out, in, bytes);
    return;
  }
  ContextScope scope(inst);
  if (!scope.Ok()) {
    ReportOnce(inst, "the instance's GL context cannot be made current on this thread");
    std::memcpy(out, in, bytes);
    return;
  }
  Plugin& plugin = ThePlugin();
  std::string err;
  bool ok = inst.bridge.Upload(in, &err);
  if (ok) {
    std::lock_guard<std::mutex> lock(plugin.calls);
    if (inst.started && seconds < inst.lastTime) {
      StopEffect(inst);
      ok = StartEffect(inst, &err);
    }
    if (ok) {
      inst.started = true;
      inst.lastTime = seconds;
      SendChangedValues(inst);
      const double beats = seconds * kBpm / 240.0;
      if (plugin.wantsTime) inst.effect.SetTime(seconds);
      inst.effect.SetBeatInfo(static_cast<float>(kBpm), static_cast<float>(beats - std::floor(beats)));
      inst.bridge.BindOutput(true);
      fxhost::TextureStruct input{static_cast<uint32_t>(inst.width), static_cast<uint32_t>(inst.height),
                                  static_cast<uint32_t>(inst.width), static_cast<uint32_t>(inst.height),
                                  inst.bridge.InputTexture()};
      fxhost::TextureStruct* inputs[1] = {&input};
      if (inst.effect.Process(inputs, 1, inst.bridge.OutputFbo()) != fxhost::kFFSuccess) {
        err = "the effect failed to render the frame at " + std::to_string(seconds) + " s";
        ok = false;
      }
      fxhost::GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  if (ok) ok = inst.bridge.ReadBack(out, &err);
  if (!ok) {
    ReportOnce(inst, err);
    std::memcpy(out, in, bytes);
  }
}

}  // namespace
}  // namespace qfx_frei0r

using qfx_frei0r::Instance;
using qfx_frei0r::Plugin;
using qfx_frei0r::Report;
using qfx_frei0r::ThePlugin;

int f0r_init(void) {
  Plugin& plugin = ThePlugin();
  std::lock_guard<std::mutex> lock(plugin.calls);
  if (plugin.initCount++ > 0) return plugin.ready ? 1 : 0;
  qfx_frei0r::SetDemoClock();
  plugin.lib.Link(&plugMain, nullptr);
  SetLogCallback(&qfx_frei0r::PluginLog);
  std::string err;
  fxhost::PluginInfo info;
  std::vector<fxhost::ParameterInfo> params;
  if (!plugin.lib.ReadInfo(&info, &err) || !plugin.lib.Initialise(&err) || !plugin.lib.ReadParameters(&params, &err) ||
      !plugin.params.Build(params, &err)) {
    plugin.failure = "the effect cannot be initialised: " + err;
    Report(plugin.failure);
    return 0;
  }
  plugin.wantsTime = plugin.lib.SupportsSetTime();
  plugin.ready = true;
  return 1;
}

void f0r_deinit(void) {
  Plugin& plugin = ThePlugin();
  std::lock_guard<std::mutex> lock(plugin.calls);
  if (plugin.initCount == 0 || --plugin.initCount > 0) return;
  SetLogCallback(nullptr);
  plugin.lib.Unload();
  plugin.ready = false;
  plugin.failure.clear();
}

void f0r_get_plugin_info(f0r::PluginInfo* info) {
  if (info == nullptr) return;
  info->name = "Quarn TileShear";
  info->author = "Quarn";
  info->plugin_type = f0r::kFilter;
  info->color_model = f0r::kRgba8888;
  info->frei0r_version = f0r::kMajorVersion;
  info->major_version = QFX_VERSION_MAJOR;
  info->minor_version = QFX_VERSION_MINOR;
  info->num_params = static_cast<int>(ThePlugin().params.Size());
  info->explanation =
      "Coloured blocks, scan lines and sideways-jumping cells over a high-contrast grey picture "
      "(OpenGL 4.1)";
}

void f0r_get_param_info(f0r::ParamInfo* info, int index) {
  const Plugin& plugin = ThePlugin();
  if (info == nullptr || index < 0 || static_cast<size_t>(index) >= plugin.params.Size()) return;
  const qfx_frei0r::ModuleParam& p = plugin.params.At(static_cast<size_t>(index));
  info->name = p.name.c_str();
  info->type = p.option ? f0r::kParamString : f0r::kParamDouble;
  info->explanation = p.explanation.c_str();
}

f0r::Instance f0r_construct(unsigned int width, unsigned int height) {
  std::string err;
  Instance* inst = qfx_frei0r::Construct(width, height, &err);
  if (inst == nullptr) Report(err);
  return inst;
}

void f0r_destruct(f0r::Instance instance) {
  if (instance == nullptr) return;
  auto* inst = static_cast<Instance*>(instance);
  {
    std::lock_guard<std::mutex> lock(inst->mutex);
    qfx_frei0r::ContextScope scope(*inst);
    if (scope.Ok()) {
      {
        std::lock_guard<std::mutex> calls(ThePlugin().calls);
        qfx_frei0r::StopEffect(*inst);
      }
      inst->bridge.Release();
    }
  }
  inst->context.Destroy();
  delete inst;
}

void f0r_set_param_value(f0r::Instance instance, f0r::Param param, int index) {
  const Plugin& plugin = ThePlugin();
  if (instance == nullptr || param == nullptr || index < 0 || static_cast<size_t>(index) >= plugin.params.Size()) return;
  auto* inst = static_cast<Instance*>(instance);
  const qfx_frei0r::ModuleParam& p = plugin.params.At(static_cast<size_t>(index));
  std::lock_guard<std::mutex> lock(inst->mutex);
  float value = 0.0f;
  if (p.option) {
    const char* label = *static_cast<const char* const*>(param);
    if (!qfx_frei0r::ParamTable::OptionToValue(label, p, &value)) {
      Report(p.name + " takes " + qfx_frei0r::ParamTable::OptionList(p) + ", not \"" + (label ? label : "(null)") +
             "\"; it stays \"" + qfx_frei0r::ParamTable::ValueToOption(inst->values[index], p) + "\"");
      return;
    }
  } else if (!qfx_frei0r::ParamTable::SliderToValue(*static_cast<const double*>(param), p, &value)) {
    Report(p.name + " takes a number from 0 to 1, not NaN; it keeps its value");
    return;
  }
  inst->values[index] = value;
}

void f0r_get_param_value(f0r::Instance instance, f0r::Param param, int index) {
  const Plugin& plugin = ThePlugin();
  if (instance == nullptr || param == nullptr || index < 0 || static_cast<size_t>(index) >= plugin.params.Size()) return;
  auto* inst = static_cast<Instance*>(instance);
  const qfx_frei0r::ModuleParam& p = plugin.params.At(static_cast<size_t>(index));
  std::lock_guard<std::mutex> lock(inst->mutex);
  if (p.option) {
    *static_cast<const char**>(param) = qfx_frei0r::ParamTable::ValueToOption(inst->values[index], p).c_str();
  } else {
    *static_cast<double*>(param) = qfx_frei0r::ParamTable::ValueToSlider(inst->values[index], p);
  }
}

void f0r_update(f0r::Instance instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  auto* inst = static_cast<Instance*>(instance);
  std::lock_guard<std::mutex> lock(inst->mutex);
  qfx_frei0r::Update(*inst, time, __builtin_return_address(0), inframe, outframe);
}
