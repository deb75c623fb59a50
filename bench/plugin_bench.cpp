// plugin_bench: drives the real plug-in through the headless host on llvmpipe and reports, per
// configuration, the mean GPU time of each of the eight pipeline windows and of the whole frame,
// and the GL work done by a warm frame.
//
// How the numbers are obtained:
//  * GPU times: FX_PASS_TIMES is set in this process before the plug-in is loaded, so the
//    plug-in's own pass timers print "passes ms: ..." every 30 frames to stderr. The bench sends
//    its stderr into a temporary file while it renders and parses the lines written during the
//    measured frames. Every configuration runs a multiple of 30 frames, so each line covers frames
//    of exactly one configuration. The whole frame is the sum of the eight back-to-back windows.
//  * Warm-frame GL work: a plug-in built with -DQFX_DEBUG_STATS=ON sends its cumulative counters
//    ("qfx-stats objects N programs N uniforms N released N") through the host log callback at the
//    end of every frame; the difference between two consecutive frames is that frame's work.
//    A normal build sends nothing and the bench says so.
//
//  * Start-up and switches (wall-clock milliseconds, each frame ended with glFinish, at 640x360,
//    with Mesa's shader cache off for the whole run, as on a new machine or after a driver
//    update): "startup" is instantiation with GL initialisation plus the first frame at the
//    defaults, for the first of four instances made one after another in one context and for
//    the three others (which share its programs), at 640x360 and 1280x720, with the GL programs
//    alive after the first and the fourth; each "switch" line is the first frame after one parameter change, after 10 warm
//    frames at the settings before it, divided by the median of frames 4-9 after the change, once
//    with the input texture as the host makes it (LINEAR, CLAMP_TO_EDGE) and once with it NEAREST
//    and REPEAT. A program compiled or code-generated when a frame first needs it shows as a ratio
//    far above 1.
//
// Usage: plugin_bench [--plugin PATH] [--frames N] [--warmup N] [--only LABEL] [--size WxH]
//                     [--switches-only | --no-switches]
// (defaults 30 and 30; N rounded up to multiples of 30; --only runs the configurations whose label
// contains LABEL, --size only that one of the three sizes, or another WxH alone). 1280x720 and 1920x1080 run every
// configuration; 3840x2160 runs the default settings only, with one line's worth of warm-up and
// measured frames, to show how the cost grows with the output.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/PassWindows.h"

#include "host/gl/FrameIO.h"
#include "host/gl/GLContext.h"
#include "host/gl/HostGL.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/Image.h"
#include "host/media/SynthDancer.h"

using namespace fxhost;

namespace {

constexpr int kLineFrames = 30;
constexpr int kClipFrames = 8;  // input pictures generated once per size and cycled
using qfx::kPassWindowCount;
using qfx::kPassWindowLabels;

struct Setting {
  const char* name;
  const char* option;  // option name
};

struct Config {
  const char* label;
  std::vector<Setting> settings;
};

struct Counters {
  bool valid = false;
  uint64_t objects = 0, programs = 0, uniforms = 0, released = 0;
};

// Captures this process's stderr (where the plug-in writes its timer lines) into a temporary
// file opened for appending; the bench reads it back through its own handle.
class StderrCapture {
 public:
  bool Start() {
    char tmpl[] = "/tmp/plugin_bench-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    close(fd);
    path = tmpl;
    const int appendFd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (appendFd < 0) return false;
    std::fflush(stderr);
    saved = dup(2);
    const bool ok = saved >= 0 && dup2(appendFd, 2) >= 0;
    close(appendFd);
    return ok;
  }
  // Everything written since the previous call.
  std::string Take() {
    std::fflush(stderr);
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, offset, SEEK_SET);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    offset += static_cast<long>(out.size());
    return out;
  }
  void Stop() {
    if (saved >= 0) {
      std::fflush(stderr);
      dup2(saved, 2);
      close(saved);
      saved = -1;
    }
    if (!path.empty()) unlink(path.c_str());
    path.clear();
  }

 private:
  std::string path;
  int saved = -1;
  long offset = 0;
};

// "passes ms:" then " <label> <mean>" for every pass window, in window order.
bool ParseTimerLine(const std::string& line, double v[kPassWindowCount]) {
  const char* p = line.c_str();
  const char* const prefix = "passes ms:";
  if (std::strncmp(p, prefix, std::strlen(prefix)) != 0) return false;
  p += std::strlen(prefix);
  for (int k = 0; k < kPassWindowCount; ++k) {
    const size_t n = std::strlen(kPassWindowLabels[k]);
    if (*p++ != ' ' || std::strncmp(p, kPassWindowLabels[k], n) != 0) return false;
    p += n;
    int used = 0;
    if (std::sscanf(p, "%lf%n", &v[k], &used) != 1) return false;
    p += used;
  }
  return true;
}

Counters LatestCounters(const std::vector<std::string>& log, Counters previous) {
  for (const std::string& l : log) {
    unsigned long long o, p, u, r;
    if (std::sscanf(l.c_str(), "qfx-stats objects %llu programs %llu uniforms %llu released %llu", &o, &p, &u, &r) == 4)
      previous = Counters{true, o, p, u, r};
  }
  return previous;
}

int RoundUpToLine(int n) { return std::max(kLineFrames, (n + kLineFrames - 1) / kLineFrames * kLineFrames); }

struct Result {
  std::string error;
  int lines = 0;
  double mean[kPassWindowCount] = {};
  bool haveCounters = false;
  Counters warmDelta;      // the last measured frame
  Counters maxDelta;       // the largest over all measured frames
};

Result RunConfig(PluginLibrary& lib, const std::vector<ParameterInfo>& params, const Config& cfg, int w, int h,
                 int warmup, int frames, FrameIO& io, const std::vector<Image>& clip, StderrCapture& cap) {
  Result res;
  std::string err;
  io.BindOutput();
  PluginInstance inst(lib);
  if (!inst.Instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h), &err)) {
    res.error = "instantiate: " + err;
    return res;
  }
  for (const Setting& s : cfg.settings) {
    auto p = std::find_if(params.begin(), params.end(), [&](const ParameterInfo& pi) { return pi.name == s.name; });
    if (p == params.end()) {
      res.error = std::string("no parameter ") + s.name;
      inst.Deinstantiate();
      return res;
    }
    auto o = std::find_if(p->options.begin(), p->options.end(), [&](const OptionElement& e) { return e.name == s.option; });
    if (o == p->options.end()) {
      res.error = std::string("no option ") + s.option + " of " + s.name;
      inst.Deinstantiate();
      return res;
    }
    inst.SetParameter(p->index, o->value);
  }

  const bool wantsTime = lib.SupportsSetTime();
  Counters prev;
  TakePluginLog();
  for (int f = 0; f < warmup + frames; ++f) {
    if (f == warmup) cap.Take();  // drop the warm-up's timer lines
    const double time = f / 30.0;
    if (wantsTime) inst.SetTime(time);
    inst.SetBeatInfo(120.0f, static_cast<float>(std::fmod(time / 2.0, 1.0)));
    if (!io.UploadInput(clip[static_cast<size_t>(f) % clip.size()], false, &err)) {
      res.error = "upload: " + err;
      break;
    }
    io.BindOutput();
    io.ClearOutput();
    TextureStruct* inputs[1] = {io.InputTexture()};
    if (inst.Process(inputs, 1, io.OutputFbo()) != kFFSuccess) {
      res.error = "FF_PROCESS_OPENGL failed at frame " + std::to_string(f);
      break;
    }
    const Counters now = LatestCounters(TakePluginLog(), prev);
    if (f >= warmup && now.valid && prev.valid) {
      const Counters d{true, now.objects - prev.objects, now.programs - prev.programs, now.uniforms - prev.uniforms,
                       now.released - prev.released};
      res.haveCounters = true;
      res.warmDelta = d;
      res.maxDelta.objects = std::max(res.maxDelta.objects, d.objects);
      res.maxDelta.programs = std::max(res.maxDelta.programs, d.programs);
      res.maxDelta.uniforms = std::max(res.maxDelta.uniforms, d.uniforms);
      res.maxDelta.released = std::max(res.maxDelta.released, d.released);
    }
    prev = now;
  }
  const std::string text = cap.Take();
  io.BindOutput();
  inst.Deinstantiate();
  if (!res.error.empty()) return res;

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    double v[kPassWindowCount];
    if (ParseTimerLine(text.substr(start, end - start), v)) {
      ++res.lines;
      for (int k = 0; k < kPassWindowCount; ++k) res.mean[k] += v[k];
    }
    start = end + 1;
  }
  for (double& m : res.mean) m = res.lines ? m / res.lines : 0.0;
  return res;
}

// ---- start-up and switches -----------------------------------------------------------------

struct Switch {
  const char* label;
  std::vector<Setting> before;  // on top of the defaults, for the warm frames
  std::vector<Setting> after;   // the change
};

const ParameterInfo* FindParameter(const std::vector<ParameterInfo>& params, const char* name) {
  auto p = std::find_if(params.begin(), params.end(), [&](const ParameterInfo& pi) { return pi.name == name; });
  return p == params.end() ? nullptr : &*p;
}

// Sets option parameters by label, or a standard parameter from a number ("0", "1").
bool Apply(PluginInstance& inst, const std::vector<ParameterInfo>& params, const std::vector<Setting>& settings,
           std::string* err) {
  for (const Setting& s : settings) {
    const ParameterInfo* p = FindParameter(params, s.name);
    if (!p) {
      *err = std::string("no parameter ") + s.name;
      return false;
    }
    if (p->options.empty()) {
      inst.SetParameter(p->index, float(std::atof(s.option)));
      continue;
    }
    auto o = std::find_if(p->options.begin(), p->options.end(), [&](const OptionElement& e) { return e.name == s.option; });
    if (o == p->options.end()) {
      *err = std::string("no option ") + s.option + " of " + s.name;
      return false;
    }
    inst.SetParameter(p->index, o->value);
  }
  return true;
}

// How the host sets up its input texture: as FrameIO makes it (LINEAR, CLAMP_TO_EDGE), or
// NEAREST and REPEAT, which the plug-in's warm-up did not see before it sampled its input through
// a sampler of its own.
enum class HostTexture { kAsMade, kNearestRepeat };

void SetUpInput(FrameIO& io, HostTexture setup) {
  if (setup == HostTexture::kAsMade) return;
  const HostGL& gl = GL();
  gl.BindTexture(GL_TEXTURE_2D, io.InputTexture()->Handle);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  gl.BindTexture(GL_TEXTURE_2D, 0);
}

// GL programs alive in the current context, counted as any host can.
int ProgramsAlive() {
  using IsProgramFn = unsigned char (*)(unsigned);
  static const auto isProgram = reinterpret_cast<IsProgramFn>(GLContext::GetProc("glIsProgram"));
  if (!isProgram) return -1;
  int n = 0;
  for (unsigned name = 1; name < 20000; ++name) n += isProgram(name) ? 1 : 0;
  return n;
}

// Milliseconds of one host frame, until the GL has finished it.
double TimedFrame(PluginInstance& inst, FrameIO& io, const Image& picture, double time, std::string* err,
                  HostTexture setup = HostTexture::kAsMade) {
  const auto start = std::chrono::steady_clock::now();
  inst.SetTime(time);
  inst.SetBeatInfo(120.0f, static_cast<float>(std::fmod(time / 2.0, 1.0)));
  if (!io.UploadInput(picture, false, err)) return -1.0;
  SetUpInput(io, setup);
  io.BindOutput();
  io.ClearOutput();
  TextureStruct* inputs[1] = {io.InputTexture()};
  if (inst.Process(inputs, 1, io.OutputFbo()) != kFFSuccess) {
    *err = "FF_PROCESS_OPENGL failed";
    return -1.0;
  }
  GL().Finish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Start-up of four instances made one after another in one context, each kept while the next is
// made: instantiation with GL initialisation plus the first frame at the defaults, against the
// median of the last instance's steady frames; and the GL programs alive after the first and the
// last. The first instance compiles and warms every program; the others share them.
void RunStartups(PluginLibrary& lib, FrameIO& io, const std::vector<Image>& clip, int w, int h) {
  constexpr int kInstances = 4, kSteady = 6;
  std::string err;
  std::vector<std::unique_ptr<PluginInstance>> instances;
  double ms[kInstances] = {};
  int programs[kInstances] = {};
  for (int i = 0; i < kInstances; ++i) {
    io.BindOutput();
    const auto start = std::chrono::steady_clock::now();
    auto inst = std::make_unique<PluginInstance>(lib);
    if (!inst->Instantiate(w, h, &err) || TimedFrame(*inst, io, clip[0], 0.0, &err) < 0.0) {
      std::printf("startup  %dx%d  instance %d error: %s\n", w, h, i + 1, err.c_str());
      break;
    }
    ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    programs[i] = ProgramsAlive();
    instances.push_back(std::move(inst));
  }
  std::vector<double> steady;
  for (int f = 1; f <= kSteady + 3 && instances.size() == size_t(kInstances); ++f) {
    const double frame = TimedFrame(*instances.back(), io, clip[size_t(f) % clip.size()], f / 30.0, &err);
    if (f > 3 && frame >= 0.0) steady.push_back(frame);
  }
  std::sort(steady.begin(), steady.end());
  const double median = steady.size() >= 2 ? 0.5 * (steady[steady.size() / 2 - 1] + steady[steady.size() / 2]) : 0.0;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i == 0)
      std::printf("startup  %dx%d  instantiate + first frame %.1f ms (shader cache off)\n", w, h, ms[i]);
    else
      std::printf("startup  %dx%d  instance %zu in the same context: instantiate + first frame %.1f ms, %.2f steady "
                  "frames\n", w, h, i + 1, ms[i], median > 0.0 ? ms[i] / median : 0.0);
  }
  if (instances.size() == size_t(kInstances))
    std::printf("startup  %dx%d  steady frame %.1f ms; GL programs alive after instance 1: %d, after instance %d: %d\n",
                w, h, median, programs[0], kInstances, programs[kInstances - 1]);
  for (auto& inst : instances) {
    io.BindOutput();
    inst->Deinstantiate();
  }
}

void RunStartupAndSwitches(PluginLibrary& lib, const std::vector<ParameterInfo>& params) {
  constexpr int w = 640, h = 360, kWarm = 10, kAfter = 10;
  std::string err;
  FrameIO io;
  if (!io.CreateOutput(w, h, &err)) {
    std::printf("startup: cannot make the output: %s\n", err.c_str());
    return;
  }
  std::vector<Image> clip;
  for (int i = 0; i < kClipFrames; ++i) clip.push_back(SynthDancer(w, h, i / 30.0));

  RunStartups(lib, io, clip, w, h);
  {
    constexpr int bw = 1280, bh = 720;
    FrameIO big;
    std::vector<Image> bigClip;
    for (int i = 0; i < kClipFrames; ++i) bigClip.push_back(SynthDancer(bw, bh, i / 30.0));
    if (big.CreateOutput(bw, bh, &err)) RunStartups(lib, big, bigClip, bw, bh);
    big.Release();
  }

  const std::vector<Switch> switches = {
      {"Material None -> Auto", {{"Scope", "Person"}}, {{"Material", "Auto"}}},
      {"Material -> Sparks (Scope Person)", {{"Scope", "Person"}, {"Material", "Auto"}}, {{"Material", "Sparks"}}},
      {"Motion_Mode -> Motion", {}, {{"Motion_Mode", "Motion"}, {"Motion", "1"}}},
      {"Scope -> Person", {}, {{"Scope", "Person"}}},
      {"Studio_3D -> 1", {}, {{"Studio_3D", "1"}}},
      {"Inertia -> 0", {}, {{"Inertia", "0"}}},
      {"Render_Scale -> 50%", {}, {{"Render_Scale", "50%"}}},
      {"Mask_Source -> Luma", {{"Scope", "Person"}}, {{"Mask_Source", "Luma Key"}}},
      {"Volume_3D -> 1", {}, {{"Volume_3D", "1"}}},
  };
  // An instance kept for the whole section holds the context's programs, so that with a plug-in
  // that shares them among its instances each switch's instance starts at once; the first frame
  // after a change shows whatever the warm-up missed either way.
  io.BindOutput();
  PluginInstance keeper(lib);
  if (!keeper.Instantiate(w, h, &err)) std::printf("switch  no instance to keep: %s\n", err.c_str());
  for (const HostTexture setup : {HostTexture::kAsMade, HostTexture::kNearestRepeat})
  for (const Switch& sw : switches) {
    const std::string label =
        setup == HostTexture::kAsMade ? std::string(sw.label) : std::string("NEAREST+REPEAT: ") + sw.label;
    io.BindOutput();
    PluginInstance inst(lib);
    std::vector<double> after;
    double first = -1.0;
    bool ok = inst.Instantiate(w, h, &err) && Apply(inst, params, sw.before, &err);
    for (int f = 0; ok && f < kWarm + kAfter; ++f) {
      if (f == kWarm) ok = Apply(inst, params, sw.after, &err);
      const double ms = ok ? TimedFrame(inst, io, clip[size_t(f) % clip.size()], f / 30.0, &err, setup) : -1.0;
      ok = ms >= 0.0;
      if (f == kWarm) first = ms;
      if (f >= kWarm + 3 && f <= kWarm + 8) after.push_back(ms);  // frames 4-9 after the change
    }
    io.BindOutput();
    if (inst.Valid()) inst.Deinstantiate();
    if (!ok) {
      std::printf("switch  %s  error: %s\n", label.c_str(), err.c_str());
      continue;
    }
    std::sort(after.begin(), after.end());
    const double median = 0.5 * (after[after.size() / 2 - 1] + after[after.size() / 2]);
    std::printf("switch  %-36s first %.1f ms, steady %.1f ms, first/steady %.2f\n", label.c_str(), first, median,
                median > 0.0 ? first / median : 0.0);
  }
  io.BindOutput();
  if (keeper.Valid()) keeper.Deinstantiate();
  std::printf("\n");
  io.Release();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string plugin = QFX_PLUGIN_PATH;
  int frames = 30, warmup = 30;
  std::string only, onlySize;
  bool switches = true, windows = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
    else if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
    else if (a == "--warmup" && i + 1 < argc) warmup = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--size" && i + 1 < argc) onlySize = argv[++i];
    else if (a == "--switches-only") windows = false;
    else if (a == "--no-switches") switches = false;
    else {
      std::printf("usage: %s [--plugin PATH] [--frames N] [--warmup N] [--only LABEL] [--size WxH] "
                  "[--switches-only | --no-switches]\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  frames = RoundUpToLine(frames);
  warmup = RoundUpToLine(warmup);

  // The plug-in reads the switch once, when it is loaded. Mesa reads its cache switch when the
  // context is made: off, so that start-up and switches pay every compile as on a new machine.
  setenv("FX_PASS_TIMES", "1", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  SetPluginLogEcho(false);
  std::string err;
  PluginLibrary lib;
  PluginInfo info;
  std::vector<ParameterInfo> params;
  if (!lib.Load(plugin, &err) || !lib.ReadInfo(&info, &err) || !lib.Initialise(&err) ||
      !lib.ReadParameters(&params, &err)) {
    std::printf("cannot load %s: %s\n", plugin.c_str(), err.c_str());
    return 1;
  }
  GLContext ctx;
  if (!ctx.Create(&err)) {
    std::printf("no GL context: %s\n", err.c_str());
    return 1;
  }
  std::printf("plug-in: %s (%s)\nrenderer: %s\nframes per configuration: %d warm-up + %d measured\n\n",
              info.name.c_str(), plugin.c_str(), GLContext::Renderer().c_str(), warmup, frames);

  const std::vector<Config> configs = {
      {"default", {}},
      {"Render_Scale 50%", {{"Render_Scale", "50%"}}},
      {"Material Auto", {{"Material", "Auto"}}},
      // With "Full Frame" the mask has no edge band, so no piece is ever born; "Person" gives the
      // drawing pass live pieces to draw.
      {"Material Auto, Scope Person", {{"Material", "Auto"}, {"Scope", "Person"}}},
  };
  struct Size {
    int w, h;
    bool defaultOnly;  // only the first configuration, kLineFrames warm-up and measured frames
  };
  std::vector<Size> sizes = {{1280, 720, false}, {1920, 1080, false}, {3840, 2160, true}};
  // Another size given with --size runs at that size alone (the OBS bench compares at 640x360).
  int askedW = 0, askedH = 0;
  if (!onlySize.empty() && std::sscanf(onlySize.c_str(), "%dx%d", &askedW, &askedH) == 2 && askedW > 0 &&
      askedH > 0) {
    bool listed = false;
    for (const Size& s : sizes) listed = listed || (s.w == askedW && s.h == askedH);
    if (!listed) sizes = {{askedW, askedH, false}};
  }

  StderrCapture cap;
  if (!cap.Start()) {
    std::printf("cannot capture stderr\n");
    return 1;
  }
  if (switches) {
    RunStartupAndSwitches(lib, params);
    cap.Take();  // the timer lines of those frames
  }
  if (!windows) {
    cap.Stop();
    lib.Deinitialise();
    lib.Unload();
    ctx.Destroy();
    return 0;
  }
  bool anyCounters = false, allZero = true, anyLines = false;
  for (const Size& size : sizes) {
    const int w = size.w, h = size.h;
    if (!onlySize.empty() && onlySize != std::to_string(w) + "x" + std::to_string(h)) continue;
    FrameIO io;
    std::vector<Image> clip;
    for (int i = 0; i < kClipFrames; ++i) clip.push_back(SynthDancer(w, h, i / 30.0));
    if (!io.CreateOutput(w, h, &err)) {
      std::printf("%dx%d: cannot make the output: %s\n", w, h, err.c_str());
      continue;
    }
    // Holds the context's programs while the configurations' instances come and go (a plug-in
    // that shares programs among its instances then compiles them once); it draws nothing.
    io.BindOutput();
    PluginInstance keeper(lib);
    keeper.Instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h), &err);
    for (const Config& cfg : configs) {
      if (size.defaultOnly && &cfg != &configs.front()) break;
      if (!only.empty() && std::string(cfg.label).find(only) == std::string::npos) continue;
      const int sizeWarmup = size.defaultOnly ? kLineFrames : warmup;
      const int sizeFrames = size.defaultOnly ? kLineFrames : frames;
      const Result r = RunConfig(lib, params, cfg, w, h, sizeWarmup, sizeFrames, io, clip, cap);
      std::printf("%dx%d  %s\n", w, h, cfg.label);
      if (!r.error.empty()) {
        std::printf("  error: %s\n\n", r.error.c_str());
        continue;
      }
      if (r.lines == 0) {
        std::printf("  no timer lines from the plug-in (its pipeline does not time its windows yet)\n");
      } else {
        anyLines = true;
        double whole = 0.0;
        std::printf("  GPU ms (mean of %d frames):", r.lines * kLineFrames);
        for (int k = 0; k < kPassWindowCount; ++k) {
          std::printf(" %s %.3f", kPassWindowLabels[k], r.mean[k]);
          whole += r.mean[k];
        }
        std::printf("\n  whole frame %.3f ms, main %.3f ms, whole/main %s\n", whole, r.mean[qfx::kWindowMain],
                    r.mean[qfx::kWindowMain] > 0.0 ? std::to_string(whole / r.mean[qfx::kWindowMain]).c_str() : "n/a");
      }
      if (r.haveCounters) {
        anyCounters = true;
        allZero = allZero && r.maxDelta.objects == 0 && r.maxDelta.programs == 0 && r.maxDelta.uniforms == 0;
        std::printf("  warm frame: %" PRIu64 " GL objects created, %" PRIu64 " programs compiled, %" PRIu64
                    " uniform lookups (largest over the measured frames: %" PRIu64 ", %" PRIu64 ", %" PRIu64 ")\n",
                    r.warmDelta.objects, r.warmDelta.programs, r.warmDelta.uniforms, r.maxDelta.objects,
                    r.maxDelta.programs, r.maxDelta.uniforms);
      } else {
        std::printf("  warm frame GL work: n/a (build with -DQFX_DEBUG_STATS=ON to have the plug-in report it)\n");
      }
      std::printf("\n");
    }
    io.BindOutput();
    if (keeper.Valid()) keeper.Deinstantiate();
    io.Release();
  }
  cap.Stop();
  lib.Deinitialise();
  lib.Unload();
  ctx.Destroy();
  if (anyCounters && !allZero) {
    std::printf("FAIL: a warm frame created GL objects, compiled programs or looked up uniforms\n");
    return 1;
  }
  return anyLines ? 0 : 3;
}
