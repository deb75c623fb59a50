// quarn_tileshear: the TileShear effect as a frei0r filter module, for ffmpeg, MLT (melt,
// Kdenlive, Shotcut) and GStreamer.
//
// The module is a host of the FFGL plug-in linked into it: it reaches the effect only through the
// plug-in's plugMain, with fxhost's loader (PluginLibrary / PluginInstance), exactly as fxhost
// drives a loaded plug-in. An Engine is one effect: a headless GL 4.1 core context (EGL on a GPU
// device where there is one, else surfaceless; on Windows a hidden window with WGL), one FFGL
// instance and the frame bridge (FrameBridge.h). A frei0r instance renders through an Engine.
//
// Contract with the host:
// - f0r_init reads the plug-in's parameters (no GL); FX_DEMO_CLOCK is set, unless the process
//   already has it, so the effect's clock follows the time argument and renders are deterministic.
// - f0r_construct makes an instance, or returns NULL with one line on stderr, said once per
//   process for the same reason (no GL 4.1, a size of 0 or beyond the GL limits, the plug-in
//   refusing). f0r_update with NULL copies the frame through unchanged when this thread's refused
//   size is known.
// - Every call on an instance is serialised by the instance's mutex and may come from any thread;
//   calls into plugMain are serialised process-wide (the plug-in's GL loader and log callback are
//   process-wide state). A context is current on the calling thread only during a call: what was
//   current before (EGL, GLX or WGL) is current again when the call returns.
// - f0r_update: time in seconds (milliseconds from ffmpeg, see TimeBase.h), made usable by the
//   instance's FrameClock; a time earlier than the previous frame's (a seek) restarts the effect's
//   temporal state with a fresh FFGL instance. Any failure copies the input to the output and is
//   said once per instance.
//
// Parallel renders. MLT renders frames on several worker threads when asked to (real_time below
// -1, the "parallel processing" of Kdenlive and Shotcut) and then makes one frei0r instance per
// filter and thread, each getting some of the frames. The effect has memory (fields, physics,
// debris), so every frame must pass through one effect in time order. Instances of the same size
// made on different threads therefore share one Engine (a thread never holds two instances of one
// MLT filter, so an Engine takes at most one instance per thread, and instances made on one thread
// in the same order join the same Engines). The Engine takes frames in time order: a frame later
// than the next one waits, up to kWaitForEarlier, for the frames between it and the last to arrive
// from the other threads; a time earlier than the last is a seek, as before.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QfxVersion.h"
#include "frei0r/CallerContext.h"
#include "frei0r/FrameBridge.h"
#include "frei0r/FrameClock.h"
#include "frei0r/Frei0rABI.h"
#include "frei0r/ParamTable.h"
#include "frei0r/TimeBase.h"
#include "host/gl/GLContext.h"
#include "host/gl/HostGL.h"
#include "host/loader/PluginLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <EGL/egl.h>
#endif

// The plug-in's two exports, linked into this module (effect/Registration.cpp).
extern "C" fxhost::FFMixed plugMain(uint32_t functionCode, fxhost::FFMixed inputValue, fxhost::FFInstanceID instanceID);
extern "C" void SetLogCallback(fxhost::LogCallbackFunc callback);

namespace qfx_frei0r {
namespace {

constexpr const char* kModuleName = "quarn_tileshear";
constexpr double kBpm = 120.0;  // the beat information fxhost sends by default
// How long a frame waits for earlier frames of its stream to arrive from other threads.
constexpr std::chrono::milliseconds kWaitForEarlier{2000};
// How long the first frame of a stream, when it is not at 0, waits for an earlier one (MLT only).
constexpr std::chrono::milliseconds kWaitForFirst{1000};

void Report(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kModuleName, message.c_str()); }

// Says `message` unless the process has said it before.
void ReportOncePerProcess(const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> lock(mutex);
  if (said.insert(message).second) Report(message);
}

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

// One effect: its context, frame bridge and FFGL instance, used by one or more frei0r instances
// (see "Parallel renders" above). The fields under `mutex` order the frames; the GL side is used
// only by the thread that holds the turn (`busy`).
struct Engine {
  std::mutex mutex;
  std::condition_variable progress;      // a frame was done
  bool busy = false;                     // a thread is rendering through the engine
  bool started = false;                  // a frame was rendered since the FFGL instance was made
  double lastTime = 0.0;                 // the effect time of the last frame
  double interval = 0.0;                 // the shortest step between frames seen; 0 while unknown
  int members = 0;                       // frei0r instances using it
  std::vector<std::thread::id> threads;  // where those were made

  fxhost::GLContext context;
  FrameBridge bridge;
  fxhost::PluginInstance effect{ThePlugin().lib};
  int width = 0, height = 0;
  std::vector<float> sent;  // what the FFGL instance has

  // While instances on several threads share the engine: the last frame's input, values and
  // output. MLT renders the last frame of a clip again for the frames its workers read past the
  // end, at the same time; each such repeat gets the first one's picture, whichever thread it
  // comes from. (Made when a second instance joins; a frame allocates nothing.)
  std::vector<uint32_t> lastIn, lastOut;
  std::vector<float> lastValues;
  bool haveLast = false;
};

struct Instance {
  std::mutex mutex;
  Engine* engine = nullptr;  // shared; released by the last instance
  std::thread::id thread;    // where it was made
  int width = 0, height = 0;
  std::vector<float> values;  // per parameter, the plug-in's value
  int timeUnit = 0;           // 0 unknown yet, 1 seconds, 1000 milliseconds
  bool mltCaller = false;
  FrameClock clock;
  bool reported = false;            // a frame failure is said once per instance
  bool timeReported = false;        // an unusable time is said once per instance
  std::vector<bool> rangeReported;  // per parameter: a value outside 0 to 1, or NaN, was said
};

// The engines of the process, for instances to find the one of their stream.
struct Registry {
  std::mutex mutex;
  std::vector<Engine*> engines;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Makes the engine's context current for the scope and gives the caller's back at its end.
class ContextScope {
 public:
  explicit ContextScope(Engine& engine) {
    caller_.Save();
    ok_ = engine.context.MakeCurrent();
  }
  ~ContextScope() { caller_.Restore(); }
  bool Ok() const { return ok_; }

 private:
  CallerContext caller_;
  bool ok_ = false;
};

// FF_INSTANTIATE_GL at the engine's size with its output bound. Needs the context current and the
// plug-in lock held.
bool StartEffect(Engine& engine, std::string* err) {
  const Plugin& plugin = ThePlugin();
  engine.bridge.BindOutput(false);
  if (!engine.effect.Instantiate(static_cast<uint32_t>(engine.width), static_cast<uint32_t>(engine.height), err))
    return false;
  for (size_t i = 0; i < plugin.params.Size(); ++i) engine.sent[i] = plugin.params.At(i).defaultValue;
  return true;
}

void SendChangedValues(Engine& engine, const std::vector<float>& values) {
  const Plugin& plugin = ThePlugin();
  for (size_t i = 0; i < plugin.params.Size(); ++i) {
    if (values[i] == engine.sent[i]) continue;
    engine.effect.SetParameter(plugin.params.At(i).index, values[i]);
    engine.sent[i] = values[i];
  }
}

void StopEffect(Engine& engine) {
  engine.bridge.BindOutput(false);
  engine.effect.Deinstantiate();
  fxhost::GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A fresh effect with no history in place of the running one. The new instance is made before the
// old one goes: the plug-in keeps its compiled programs while one instance of the context holds
// them, so a seek backwards does not pay for compiling them again. Needs the context current and
// the plug-in lock held.
bool RestartEffect(Engine& engine, std::string* err) {
  const Plugin& plugin = ThePlugin();
  engine.bridge.BindOutput(false);
  fxhost::PluginInstance fresh{plugin.lib};
  const bool ok = fresh.Instantiate(static_cast<uint32_t>(engine.width), static_cast<uint32_t>(engine.height), err);
  if (ok) engine.effect.Swap(fresh);
  engine.bridge.BindOutput(false);
  if (ok) {
    fresh.Deinstantiate();  // the old instance
    for (size_t i = 0; i < plugin.params.Size(); ++i) engine.sent[i] = plugin.params.At(i).defaultValue;
  } else {
    StopEffect(engine);
  }
  return ok;
}

bool CreateContext(fxhost::GLContext& context, std::string* err) {
#ifdef _WIN32
  return context.Create(err);
#else
  if (context.Create(err, fxhost::EglContext::Platform::kGpuDeviceFirst)) return true;
  // With no EGL driver at all, libEGL answers no client extensions: say that, not which one lacks.
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (extensions == nullptr || extensions[0] == '\0')
    *err = "no EGL driver is installed (libEGL found no vendor library; Mesa's is in libegl-mesa0)";
  return false;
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

// A new engine of `width` x `height`, or NULL with the reason.
Engine* MakeEngine(int width, int height, std::string* err) {
  Plugin& plugin = ThePlugin();
  auto engine = std::make_unique<Engine>();
  engine->width = width;
  engine->height = height;
  engine->sent.resize(plugin.params.Size());
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::lock_guard<std::mutex> lock(plugin.calls);
  CallerContext caller;
  caller.Save();
  std::string why;
  bool ok = CreateContext(engine->context, &why);
  if (!ok) {
    *err = "no OpenGL 4.1 core context: " + why;
  } else if (SizeLimit() < std::max(width, height)) {
    *err = "cannot render frames of " + size + ": the GL limit is " + std::to_string(SizeLimit()) + " a side";
    ok = false;
  } else if (!engine->bridge.Create(width, height, &why)) {
    *err = why;
    ok = false;
  } else if (!StartEffect(*engine, &why)) {
    *err = why;
    ok = false;
  }
  if (!ok && engine->context.Valid()) {
    engine->context.MakeCurrent();
    engine->bridge.Release();
  }
  if (engine->context.Valid()) fxhost::GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
  caller.Restore();
  if (!ok) {
    engine->context.Destroy();
    return nullptr;
  }
  return engine.release();
}

// Releases the engine's GL objects and context and deletes it; no other thread may hold it.
void DeleteEngine(Engine* engine) {
  {
    ContextScope scope(*engine);
    if (scope.Ok()) {
      {
        std::lock_guard<std::mutex> calls(ThePlugin().calls);
        StopEffect(*engine);
      }
      engine->bridge.Release();
    }
  }
  engine->context.Destroy();
  delete engine;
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
  if (width > 0x7fffffffu || height > 0x7fffffffu) {
    *err = "cannot render frames of " + size + ": beyond any GL limit";
    return nullptr;
  }
  auto inst = std::make_unique<Instance>();
  inst->width = static_cast<int>(width);
  inst->height = static_cast<int>(height);
  inst->values.resize(plugin.params.Size());
  inst->rangeReported.assign(plugin.params.Size(), false);
  for (size_t i = 0; i < plugin.params.Size(); ++i) inst->values[i] = plugin.params.At(i).defaultValue;

  // Join the first engine of this size with no instance made on this thread, else make one. The
  // registry stays locked while a new engine is made, so instances made at once on two threads
  // find each other.
  Registry& registry = TheRegistry();
  const std::thread::id thread = std::this_thread::get_id();
  inst->thread = thread;
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (Engine* engine : registry.engines) {
    if (engine->width != inst->width || engine->height != inst->height) continue;
    std::lock_guard<std::mutex> engineLock(engine->mutex);
    if (std::find(engine->threads.begin(), engine->threads.end(), thread) != engine->threads.end()) continue;
    engine->threads.push_back(thread);
    ++engine->members;
    if (engine->lastIn.empty()) {
      const size_t pixels = static_cast<size_t>(engine->width) * engine->height;
      engine->lastIn.resize(pixels);
      engine->lastOut.resize(pixels);
      engine->lastValues.resize(plugin.params.Size());
    }
    inst->engine = engine;
    return inst.release();
  }
  Engine* engine = MakeEngine(inst->width, inst->height, err);
  if (engine == nullptr) return nullptr;
  engine->threads.push_back(thread);
  engine->members = 1;
  registry.engines.push_back(engine);
  inst->engine = engine;
  return inst.release();
}

void Destruct(Instance* inst) {
  Registry& registry = TheRegistry();
  Engine* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    Engine* engine = inst->engine;
    std::unique_lock<std::mutex> engineLock(engine->mutex);
    // A thread of the group may still be rendering a frame: wait for it to finish.
    engine->progress.wait(engineLock, [engine] { return !engine->busy; });
    const auto it = std::find(engine->threads.begin(), engine->threads.end(), inst->thread);
    if (it != engine->threads.end()) engine->threads.erase(it);
    if (--engine->members == 0) {
      registry.engines.erase(std::find(registry.engines.begin(), registry.engines.end(), engine));
      last = engine;
    }
    engine->progress.notify_all();
  }
  if (last != nullptr) DeleteEngine(last);
  delete inst;
}

void ReportOnce(Instance& inst, const std::string& message) {
  if (inst.reported) return;
  inst.reported = true;
  Report(message + " (frames of this instance are passed through unchanged)");
}

// Waits, with the engine's lock held by `lock`, until the frame at `t` may be rendered: no other
// frame is being rendered, and no earlier frame of the stream can still come from another thread.
void WaitForTurn(Engine& engine, double t, bool mltCaller, std::unique_lock<std::mutex>& lock) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + (engine.started ? kWaitForEarlier : kWaitForFirst);
  for (;;) {
    if (engine.busy) {
      engine.progress.wait(lock);
      continue;
    }
    bool earlierMayCome = false;
    if (!engine.started) {
      // The first frame: in a parallel render the one before it may be on another thread still.
      earlierMayCome = t > 0.0 && (engine.members > 1 || mltCaller);
    } else if (engine.members > 1 && t > engine.lastTime) {
      earlierMayCome = engine.interval <= 0.0 || t > engine.lastTime + 1.5 * engine.interval;
    }
    if (!earlierMayCome) return;
    if (engine.progress.wait_until(lock, deadline) == std::cv_status::timeout && !engine.busy) return;
  }
}

// Renders one frame through the engine (whose turn the caller holds).
bool RenderFrame(Engine& engine, const std::vector<float>& values, double t, const uint32_t* in, uint32_t* out,
                 std::string* err) {
  ContextScope scope(engine);
  if (!scope.Ok()) {
    *err = "the effect's GL context cannot be made current on this thread";
    return false;
  }
  Plugin& plugin = ThePlugin();
  bool ok = engine.bridge.Upload(in, err);
  if (ok) {
    std::lock_guard<std::mutex> lock(plugin.calls);
    if (engine.started && t < engine.lastTime) {
      ok = RestartEffect(engine, err);
      engine.started = false;
    }
    if (ok) {
      SendChangedValues(engine, values);
      const double beats = t * kBpm / 240.0;
      if (plugin.wantsTime) engine.effect.SetTime(t);
      engine.effect.SetBeatInfo(static_cast<float>(kBpm), static_cast<float>(beats - std::floor(beats)));
      engine.bridge.BindOutput(true);
      fxhost::TextureStruct input{static_cast<uint32_t>(engine.width), static_cast<uint32_t>(engine.height),
                                  static_cast<uint32_t>(engine.width), static_cast<uint32_t>(engine.height),
                                  engine.bridge.InputTexture()};
      fxhost::TextureStruct* inputs[1] = {&input};
      if (engine.effect.Process(inputs, 1, engine.bridge.OutputFbo()) != fxhost::kFFSuccess) {
        *err = "the effect failed to render the frame at " + std::to_string(t) + " s";
        ok = false;
      }
      fxhost::GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  if (ok) ok = engine.bridge.ReadBack(out, err);
  return ok;
}

void Update(Instance& inst, double time, const void* returnAddress, const uint32_t* in, uint32_t* out) {
  const size_t bytes = static_cast<size_t>(inst.width) * inst.height * 4;
  if (inst.timeUnit == 0) {
    inst.timeUnit = CallerPassesMilliseconds(returnAddress) ? 1000 : 1;
    inst.mltCaller = CallerIsMlt(returnAddress);
  }
  std::string why;
  const double t = inst.clock.Next(time / inst.timeUnit, &why);
  if (!why.empty() && !inst.timeReported) {
    inst.timeReported = true;
    char step[96];
    std::snprintf(step, sizeof step, "; such frames come one frame interval after the previous (said once)");
    Report(why + step);
  }
  Engine& engine = *inst.engine;
  std::unique_lock<std::mutex> lock(engine.mutex);
  WaitForTurn(engine, t, inst.mltCaller, lock);
  const bool keep = engine.members > 1 && !engine.lastIn.empty();
  if (keep && engine.haveLast && engine.started && t == engine.lastTime && inst.values == engine.lastValues &&
      std::memcmp(in, engine.lastIn.data(), bytes) == 0) {
    std::memcpy(out, engine.lastOut.data(), bytes);
    return;
  }
  engine.busy = true;
  lock.unlock();
  std::string err;
  const bool ok = RenderFrame(engine, inst.values, t, in, out, &err);
  if (keep) {
    std::memcpy(engine.lastIn.data(), in, bytes);
    std::memcpy(engine.lastOut.data(), ok ? out : in, bytes);
    engine.lastValues = inst.values;
  }
  lock.lock();
  engine.haveLast = keep;
  engine.busy = false;
  if (engine.started && t > engine.lastTime) {
    const double step = t - engine.lastTime;
    if (engine.interval <= 0.0 || step < engine.interval) engine.interval = step;
  }
  engine.started = true;
  engine.lastTime = t;
  engine.progress.notify_all();
  lock.unlock();
  if (!ok) {
    ReportOnce(inst, err);
    std::memcpy(out, in, bytes);
  }
}

// The size this thread's host was last refused, for f0r_update on a NULL instance. When two sizes
// were refused, the smaller number of bytes is copied: never more than either buffer holds.
struct RefusedSize {
  bool known = false;
  size_t bytes = 0;
};

RefusedSize& ThisThreadsRefusal() {
  static thread_local RefusedSize refused;
  return refused;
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
  if (inst == nullptr) {
    qfx_frei0r::ReportOncePerProcess(err);
    qfx_frei0r::RefusedSize& refused = qfx_frei0r::ThisThreadsRefusal();
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    refused.bytes = refused.known ? std::min(refused.bytes, bytes) : bytes;
    refused.known = true;
  }
  return inst;
}

void f0r_destruct(f0r::Instance instance) {
  if (instance == nullptr) return;
  auto* inst = static_cast<Instance*>(instance);
  {
    std::lock_guard<std::mutex> lock(inst->mutex);  // no call of this instance is running
  }
  qfx_frei0r::Destruct(inst);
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
      if (!inst->rangeReported[index]) {  // once per parameter and instance, as below
        inst->rangeReported[index] = true;
        Report(p.name + " takes " + qfx_frei0r::ParamTable::OptionList(p) + ", not \"" + (label ? label : "(null)") +
               "\"; it stays \"" + qfx_frei0r::ParamTable::ValueToOption(inst->values[index], p) + "\" (said once)");
      }
      return;
    }
  } else {
    const double position = *static_cast<const double*>(param);
    const bool usable = qfx_frei0r::ParamTable::SliderToValue(position, p, &value);
    if (!usable || position < 0.0 || position > 1.0) {
      // Said once per parameter and instance: hosts set every value before every frame.
      if (!inst->rangeReported[index]) {
        inst->rangeReported[index] = true;
        char text[200];
        if (!usable)
          std::snprintf(text, sizeof text, "%s takes a number from 0 to 1, not NaN; it keeps its value (said once)",
                        p.name.c_str());
        else
          std::snprintf(text, sizeof text, "%s takes a number from 0 to 1; %g is clamped to %g (said once)",
                        p.name.c_str(), position, position < 0.0 ? 0.0 : 1.0);
        Report(text);
      }
      if (!usable) return;
    }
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
  if (inframe == nullptr || outframe == nullptr) return;
  if (instance == nullptr) {
    // The host kept going without an instance (MLT does): show its frame, not the previous one.
    const qfx_frei0r::RefusedSize& refused = qfx_frei0r::ThisThreadsRefusal();
    if (refused.known && inframe != outframe) std::memcpy(outframe, inframe, refused.bytes);
    return;
  }
  auto* inst = static_cast<Instance*>(instance);
  std::lock_guard<std::mutex> lock(inst->mutex);
  qfx_frei0r::Update(*inst, time, __builtin_return_address(0), inframe, outframe);
}
