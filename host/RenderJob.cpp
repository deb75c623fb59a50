/*
 * Runs one plug-in through a whole render, and builds the text for fxhost info. RunRender checks
 * everything it can before any GL work. It then keeps the library, context, output target and
 * instance in a Session, whose destructor tears them down on every early return. Each frame gets
 * its time and beat info, is processed into the output FBO, read back, un-premultiplied and
 * written. DescribePlugin loads the library without rendering, and makes a throwaway 16x16
 * instance only to collect display names.
 */
#include "host/RenderJob.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "host/Cli.h"
#include "host/GLContext.h"
#include "host/FrameIO.h"
#include "host/GLStateCheck.h"
#include "host/InputSource.h"

namespace fxhost {
namespace {

struct ResolvedSetting {
  uint32_t index;
  bool text;
  float value;
  std::string textValue;
};

// Names are matched against the exact parameter name only, never the display name, and when two
// parameters share a name the first one keeps the entry. Settings come out in command-line order,
// so a name given twice is sent twice, with the later value sent last.
bool ResolveSettings(const RenderOptions& o, const std::vector<ParameterInfo>& params,
                     std::vector<ResolvedSetting>* out, std::string* err) {
  std::map<std::string, const ParameterInfo*> byName;
  for (const ParameterInfo& p : params) byName.emplace(p.name, &p);
  for (const auto& [name, value] : o.settings) {
    auto it = byName.find(name);
    if (it == byName.end()) {
      *err = "unknown parameter '" + name + "' (see 'fxhost info " + o.pluginPath + "')";
      return false;
    }
    const ParameterInfo& p = *it->second;
    // Text parameters keep the typed text and skip ResolveParameterValue. Buffers are refused, and
    // every other type must resolve to a float.
    ResolvedSetting s{p.index, IsTextParameterType(p.type), 0.0f, {}};
    if (s.text) {
      s.textValue = value;
    } else if (p.type == kTypeBuffer) {
      *err = "parameter '" + name + "' is a buffer and cannot be set from the command line";
      return false;
    } else if (!ResolveParameterValue(p, value, &s.value, err)) {
      return false;
    }
    out->push_back(std::move(s));
  }
  return true;
}

// %g keeps short values short: 0.5 prints as 0.5 and 1e-7 as 1e-07.
std::string FormatFloat(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// Everything a render holds, torn down in host order whatever happened.
struct Session {
  PluginLibrary lib;
  GLContext ctx;
  FrameIO io;
  PluginInstance inst{lib};
  bool checkState = false;
  std::vector<std::string>* violations = nullptr;

  // Does nothing unless checking is on and a context exists. Each violation is recorded with its
  // label and the state is then reset, so the next check reports only what the next call changed.
  void Check(const std::string& when) {
    if (!checkState || !ctx.Valid()) return;
    const std::string v = CheckDefaultState(io.OutputFbo(), io.Viewport());
    if (v.empty()) return;
    violations->push_back("after " + when + ": " + v);
    ResetDefaultState(io.OutputFbo(), io.Viewport());
  }

  // Makes the context current and binds the output before FF_DEINSTANTIATE_GL, so the plug-in
  // frees its GL objects in its own context. It then releases the host's objects, and only after
  // that deinitialises and unloads the library and destroys the context. RunRender calls this on
  // success, and the destructor calls it again.
  void Teardown() {
    if (ctx.Valid()) {
      ctx.MakeCurrent();
      if (inst.Valid()) {
        io.BindOutput();
        inst.Deinstantiate();
        Check("FF_DEINSTANTIATE_GL");
      }
      io.Release();
    }
    lib.Deinitialise();
    lib.Unload();
    ctx.Destroy();
  }
  ~Session() { Teardown(); }
};

bool CheckOptions(const RenderOptions& o, std::string* err) {
  if (o.width < 1 || o.height < 1 || o.width > kMaxSide || o.height > kMaxSide) {
    *err = "bad size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": each side must be 1.." +
           std::to_string(kMaxSide);
    return false;
  }
  if (o.frames < 1) {
    *err = "frame count must be at least 1";
    return false;
  }
  if (!std::isfinite(o.fps) || o.fps <= 0.0) {
    *err = "fps must be a finite number above 0";
    return false;
  }
  if (!std::isfinite(o.bpm) || o.bpm <= 0.0) {
    *err = "bpm must be a finite number above 0";
    return false;
  }
  if (o.output.empty()) {
    *err = "no output path given";
    return false;
  }
  return true;
}

}  // namespace

bool RunRender(const RenderOptions& o, RenderResult* result) {
  *result = RenderResult{};
  std::string& err = result->error;
  if (!CheckOptions(o, &err)) return false;
  FramePattern outPattern;
  if (!outPattern.Parse(o.output, &err)) return false;

  Session s;
  s.checkState = o.checkState;
  s.violations = &result->stateViolations;
  if (!s.lib.Load(o.pluginPath, &err)) return false;
  PluginInfo info;
  if (!s.lib.ReadInfo(&info, &err)) return false;
  // Sources take no input, mixers take two, and every other type takes one.
  const uint32_t numInputs = info.type == kSource ? 0u : info.type == kMixer ? 2u : 1u;
  InputSource input;
  if (numInputs > 0 && o.input.empty()) {
    err = std::string("this ") + PluginTypeName(info.type) + " needs an input (--input FILE, PATTERN or synth:dancer)";
    return false;
  }
  // The input is opened before FF_INITIALISE_V2, so a missing or undecodable input fails before
  // the plug-in is initialised.
  if (numInputs > 0 && !input.Open(o.input, o.width, o.height, &err)) return false;
  if (!s.lib.Initialise(&err)) return false;
  std::vector<ParameterInfo> params;
  if (!s.lib.ReadParameters(&params, &err)) return false;
  std::vector<ResolvedSetting> settings;
  if (!ResolveSettings(o, params, &settings, &err)) return false;
  const bool wantsTime = s.lib.SupportsSetTime();

  if (!s.ctx.Create(&err)) return false;
  if (!s.io.CreateOutput(o.width, o.height, &err)) return false;
  s.io.BindOutput();
  s.Check("the host's own set-up (host fault)");
  if (!s.inst.Instantiate(static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height), &err)) return false;
  s.Check("FF_INSTANTIATE_GL");
  for (const ResolvedSetting& rs : settings) {
    const uint32_t r = rs.text ? s.inst.SetParameterText(rs.index, rs.textValue) : s.inst.SetParameter(rs.index, rs.value);
    if (r != kFFSuccess) {
      err = "plug-in refused the value of parameter '" + params[rs.index].name + "'";
      return false;
    }
  }

  Image frame, output;
  for (int f = 0; f < o.frames; ++f) {
    const double time = f / o.fps;
    // Counts bars of four beats. At 30 fps and 120 bpm, frame 45 is at 1.5 s, 1.5 * 120 / 60 / 4 =
    // 0.75, and barPhase is 0.75. Frame 60 gives 1.0, so barPhase is 0.
    const double beats = time * o.bpm / 60.0 / 4.0;
    const float barPhase = static_cast<float>(beats - std::floor(beats));
    if (wantsTime) s.inst.SetTime(time);
    s.inst.SetBeatInfo(static_cast<float>(o.bpm), barPhase);
    TextureStruct* inputs[2] = {nullptr, nullptr};
    if (numInputs > 0) {
      if (!input.Frame(f, time, &frame, &err)) return false;
      if (!s.io.UploadInput(frame, o.pad, &err)) return false;
      // A mixer gets the same texture on both of its inputs.
      inputs[0] = inputs[1] = s.io.InputTexture();
    }
    // The output is cleared every frame so that nothing from the previous frame shows where the
    // plug-in draws nothing.
    s.io.ClearOutput();
    const uint32_t r = s.inst.Process(inputs, numInputs, s.io.OutputFbo());
    s.Check("FF_PROCESS_OPENGL (frame " + std::to_string(f) + ")");
    if (r != kFFSuccess) {
      err = "plug-in failed to process frame " + std::to_string(f) + " (FF_PROCESS_OPENGL returned " +
            (r == kFFFail ? std::string("FF_FAIL") : std::to_string(r)) + ")";
      return false;
    }
    if (!s.io.ReadOutput(&output)) {
      err = "cannot read back frame " + std::to_string(f);
      return false;
    }
    // The read-back is premultiplied, while PNG files hold straight alpha.
    Unpremultiply(&output);
    const std::string path = OutputPathForFrame(outPattern, o.output, f, o.frames);
    if (!WritePngAtomic(path, output, &err)) return false;
    result->written.push_back(path);
  }
  s.Teardown();
  return true;
}

bool DescribePlugin(const std::string& pluginPath, std::string* text, std::string* err) {
  PluginLibrary lib;
  if (!lib.Load(pluginPath, err)) return false;
  PluginInfo info;
  if (!lib.ReadInfo(&info, err)) return false;
  if (!lib.Initialise(err)) return false;
  std::vector<ParameterInfo> params;
  if (!lib.ReadParameters(&params, err)) return false;

  // Display names are per instance: ask a small one when GL is at hand.
  std::vector<std::string> displayNames(params.size());
  {
    GLContext ctx;
    FrameIO io;
    PluginInstance inst(lib);
    std::string ignored;
    // Any GL failure here is ignored: the display names stay empty, and the listing falls back to
    // the parameter names.
    if (ctx.Create(&ignored) && io.CreateOutput(16, 16, &ignored)) {
      io.BindOutput();
      if (inst.Instantiate(16, 16, &ignored)) {
        // Each name is stored at p.index in displayNames, which has one slot per parameter.
        for (const ParameterInfo& p : params) inst.GetParameterDisplayName(p.index, &displayNames[p.index]);
        io.BindOutput();
        inst.Deinstantiate();
      }
      io.Release();
    }
  }

  std::string& t = *text;
  t = "ID:          " + info.id + "\n";
  t += "Name:        " + info.name + "\n";
  t += "Type:        " + std::string(PluginTypeName(info.type)) + "\n";
  t += "API version: " + std::to_string(info.apiMajor) + "." + std::to_string(info.apiMinor) + "\n";
  if (info.hasExtendedInfo) {
    t += "Version:     " + std::to_string(info.versionMajor) + "." + std::to_string(info.versionMinor) + "\n";
    t += "Description: " + info.description + "\n";
    if (!info.about.empty()) t += "About:       " + info.about + "\n";
  }
  t += "Parameters:  " + std::to_string(params.size()) + "\n";
  for (const ParameterInfo& p : params) {
    const std::string& dn = displayNames[p.index].empty() ? p.name : displayNames[p.index];
    t += "  " + std::to_string(p.index) + "  " + p.name + "  \"" + dn + "\"  " + ParameterTypeName(p.type);
    if (IsTextParameterType(p.type)) {
      t += "  default \"" + p.defaultText + "\"";
    } else {
      t += "  range [" + FormatFloat(p.min) + ", " + FormatFloat(p.max) + "]  default " + FormatFloat(p.defaultValue);
    }
    if (!p.visible) t += "  hidden";
    t += "\n";
    // Each option is listed under its parameter, with the float it stands for.
    for (const OptionElement& e : p.options) t += "      option \"" + e.name + "\" = " + FormatFloat(e.value) + "\n";
  }
  lib.Deinitialise();
  lib.Unload();
  return true;
}

}  // namespace fxhost
