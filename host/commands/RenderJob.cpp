/*
 * Drives one plug-in through a render of pictures. RenderSession owns a State that loads the
 * library, reads its info and parameters, creates the GL context and output buffer, instantiates
 * the plug-in and sends the checked settings. RenderFrame then sets time and beat, uploads the
 * input, processes and reads back one picture per call, and Teardown undoes all of it in reverse.
 * Render checks options, output name and tools, plans size, length and rate from the input, opens
 * a session and a VideoWriter, and loops over frames; RunRender wraps it with the final error
 * text. DescribePlugin prints a plug-in's details.
 */
#include "host/commands/RenderJob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "host/commands/Cli.h"
#include "host/commands/OutputNames.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLContext.h"
#include "host/gl/GLStateCheck.h"
#include "host/gl/HostGL.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"

namespace fxhost {
namespace {

std::string FormatFloat(float v) {
  char buf[32];
  // %g prints the shortest form, so 0.8f shows as "0.8" and 1.0f as "1".
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// The clear colour the host sets while it checks the plug-in's GL state (SessionOptions::checkState).
constexpr float kCheckedClearColour[4] = {0.1f, 0.2f, 0.3f, 0.4f};

// Each side must be in 1..kMaxSide, so 0x480 and over-large sizes are both refused.
bool CheckSize(int width, int height, std::string* err) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    *err = "bad size " + std::to_string(width) + "x" + std::to_string(height) + ": each side must be 1.." +
           std::to_string(kMaxSide);
    return false;
  }
  return true;
}

}  // namespace

// --- session

// Everything a session holds; torn down in host order whatever happened.
struct RenderSession::State {
  // A copy of the caller's options, so they stay valid for the whole session.
  SessionOptions o;
  PluginLibrary lib;
  GLContext ctx;
  FrameIO io;
  // Declared after lib, so it is built after the library and, as members are destroyed in reverse
  // order, destroyed before it.
  PluginInstance inst{lib};
  PluginInfo info;
  std::vector<ParameterInfo> params;
  std::vector<std::string> displayNames;
  // Set in Open from the plug-in type: 0 for a source, 2 for a mixer, 1 otherwise.
  uint32_t numInputs = 1;
  bool wantsTime = false;
  bool open = false;
  // Counts RenderFrame calls, run-in frames included, for error messages. Restart sets it back to
  // 0.
  int frame = 0;
  std::vector<std::string> violations;

  // While checking, the host keeps a clear colour of its own instead of GL's initial one, so that
  // a plug-in that clears with glClear and leaves its own clear colour behind is caught.
  ExpectedHostState Expected() const {
    ExpectedHostState e{io.OutputFbo(), io.OutputFbo(), io.Viewport(), true};
    std::copy(std::begin(kCheckedClearColour), std::end(kCheckedClearColour), e.clearColour);
    return e;
  }
  void Check(const std::string& when) {
    // Does nothing unless state checking was asked for and a context exists.
    if (!o.checkState || !ctx.Valid()) return;
    const std::string v = CheckDefaultState(Expected());
    if (v.empty()) return;
    violations.push_back("after " + when + ": " + v);
    // After a violation the state is reset, so the next check reports only what the next plug-in
    // call changed.
    ResetDefaultState(Expected());
  }

  bool Send(const std::vector<ResolvedSetting>& settings, std::string* err) {
    for (const ResolvedSetting& rs : settings) {
      // Settings are sent in order and sending stops at the first refusal; values already sent
      // stay in the instance.
      const uint32_t r = rs.isText ? inst.SetParameterText(rs.index, rs.text) : inst.SetParameter(rs.index, rs.value);
      if (r != kFFSuccess) {
        *err = "plug-in refused the value of parameter '" + params[rs.index].name + "'";
        return false;
      }
    }
    return true;
  }

  void Teardown() {
    // The context is made current first, and the output is bound before deinstantiation so the
    // plug-in's GL calls meet the host's usual state. GL buffers are released before the library
    // goes, and the context is destroyed last.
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
    open = false;
  }
};

RenderSession::RenderSession() = default;
// Destruction closes the session, so an open session is torn down even without an explicit Close.
RenderSession::~RenderSession() { Close(); }

bool RenderSession::IsOpen() const { return s_ && s_->open; }

bool RenderSession::Open(const SessionOptions& options, std::string* err) {
  // Any earlier session is torn down, then replaced by a fresh State.
  Close();
  s_ = std::make_unique<State>();
  State& s = *s_;
  s.o = options;
  const SessionOptions& o = s.o;
  if (!CheckSize(o.width, o.height, err)) return false;
  if (!std::isfinite(o.bpm) || o.bpm <= 0.0) {
    *err = "bpm must be a finite number above 0";
    return false;
  }
  // The plug-in reads the switch once, when its clock first runs: it must be set before loading.
  if (o.demoClock) SetEnv("FX_DEMO_CLOCK", "1");
  // Tears down whatever has been built so far and returns false, so each step below can end with
  // `return fail()`.
  auto fail = [&]() {
    s.Teardown();
    return false;
  };
  // A plug-in linked into the program is used through its entry points instead of being loaded
  // from pluginPath.
  if (o.linkedPlugMain != nullptr) s.lib.Link(o.linkedPlugMain, o.linkedSetLogCallback);
  else if (!s.lib.Load(o.pluginPath, err)) return fail();
  if (!s.lib.ReadInfo(&s.info, err)) return fail();
  s.numInputs = s.info.type == kSource ? 0u : s.info.type == kMixer ? 2u : 1u;
  if (!s.lib.Initialise(err)) return fail();
  if (!s.lib.ReadParameters(&s.params, err)) return fail();
  s.wantsTime = s.lib.SupportsSetTime();

  if (!s.ctx.Create(err)) return fail();
  if (!s.io.CreateOutput(o.width, o.height, err)) return fail();
  s.io.BindOutput();
  // The checking clear colour is set before the first check, so that check compares against it.
  if (o.checkState) {
    const float* c = kCheckedClearColour;
    GL().ClearColor(c[0], c[1], c[2], c[3]);
  }
  // This check runs before any plug-in call, so anything it finds comes from the host itself.
  s.Check("the host's own set-up (host fault)");
  if (!s.inst.Instantiate(static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height), err)) return fail();
  s.Check("FF_INSTANTIATE_GL");
  s.displayNames.assign(s.params.size(), std::string());
  for (const ParameterInfo& p : s.params) {
    // Display names are stored by parameter index, and an index outside the list is skipped.
    if (p.index < s.displayNames.size()) s.inst.GetParameterDisplayName(p.index, &s.displayNames[p.index]);
  }
  // Marked open before the settings are applied; if they fail, fail() tears down and clears the
  // flag again.
  s.open = true;

  // Every setting is checked before any is sent.
  std::vector<ResolvedSetting> resolved(o.settings.size());
  for (size_t i = 0; i < o.settings.size(); ++i) {
    if (!ResolveSetting(s.params, s.displayNames, o.settings[i].first, o.settings[i].second, &resolved[i], err)) {
      // The hint about "fxhost info" is added only when the plug-in came from a path.
      if (err->rfind("unknown parameter", 0) == 0 && o.linkedPlugMain == nullptr)
        *err += "; 'fxhost info " + o.pluginPath + "' lists them";
      // A setting from a preset gets its origin as a prefix, such as "look.preset:3: unknown
      // parameter ...". Settings from --set have empty origins and get none.
      if (i < o.settingOrigins.size() && !o.settingOrigins[i].empty()) *err = o.settingOrigins[i] + ": " + *err;
      return fail();
    }
  }
  if (!s.Send(resolved, err)) return fail();
  return true;
}

// These accessors dereference s_, which is empty until Open has been called.
const PluginInfo& RenderSession::Info() const { return s_->info; }
uint32_t RenderSession::NumInputs() const { return s_->numInputs; }
const std::vector<ParameterInfo>& RenderSession::Parameters() const { return s_->params; }
const std::vector<std::string>& RenderSession::DisplayNames() const { return s_->displayNames; }

const std::vector<std::string>& RenderSession::StateViolations() const {
  // A static empty list lets a reference be returned even when no session was ever opened.
  static const std::vector<std::string> kNone;
  return s_ ? s_->violations : kNone;
}

bool RenderSession::SetParameterText(const std::string& name, const std::string& value, std::string* err) {
  if (!IsOpen()) {
    *err = "internal error: session is not open";
    return false;
  }
  ResolvedSetting rs;
  // One setting is resolved and sent at once, unlike Open, which resolves all settings before
  // sending any.
  if (!ResolveSetting(s_->params, s_->displayNames, name, value, &rs, err)) return false;
  return s_->Send({rs}, err);
}

bool RenderSession::SetParameters(const std::vector<ResolvedSetting>& settings, std::string* err) {
  if (!IsOpen()) {
    *err = "internal error: session is not open";
    return false;
  }
  return s_->Send(settings, err);
}

FFInstanceID RenderSession::InstanceId() const { return IsOpen() ? s_->inst.Id() : nullptr; }

bool RenderSession::Restart(const std::vector<ResolvedSetting>& settings, std::string* err) {
  if (!IsOpen()) {
    *err = "internal error: session is not open";
    return false;
  }
  State& s = *s_;
  for (const ResolvedSetting& rs : settings) {
    // All indices are checked before anything in the session changes.
    if (rs.index >= s.params.size()) {
      *err = "internal error: no parameter " + std::to_string(rs.index);
      return false;
    }
  }
  // The new instance is made before the old one goes, as a VJ host adds a layer: a plug-in that
  // keeps its compiled programs while an instance of the context holds them need not build them
  // again for every picture.
  s.ctx.MakeCurrent();
  s.io.BindOutput();
  PluginInstance fresh(s.lib);
  const bool made = fresh.Instantiate(static_cast<uint32_t>(s.o.width), static_cast<uint32_t>(s.o.height), err);
  if (made) s.Check("FF_INSTANTIATE_GL");
  // The output is bound again before the old instance is deinstantiated, as in Teardown.
  s.io.BindOutput();
  // After the swap, fresh holds the old instance, so the next line removes the old one.
  if (made) s.inst.Swap(fresh);
  fresh.Deinstantiate();  // the old instance, or nothing when the new one failed
  s.Check("FF_DEINSTANTIATE_GL");
  // When the new instance could not be made, the current one is deinstantiated as well, and the
  // error comes from Instantiate.
  if (!made) {
    s.inst.Deinstantiate();
    return false;
  }
  s.frame = 0;
  return s.Send(settings, err);
}

bool RenderSession::RenderFrame(const Image* input, double time, Image* output, std::string* err) {
  if (!IsOpen()) {
    *err = "internal error: session is not open";
    return false;
  }
  State& s = *s_;
  // The frame number is taken before the increment, so the first frame is 0.
  const int f = s.frame++;
  s.ctx.MakeCurrent();
  // time × bpm / 60 counts beats, and dividing by 4 gives bars of four; barPhase is the fraction
  // within the bar. For example, 3 s at 120 bpm gives 6 beats, 1.5 bars and phase 0.5.
  const double beats = time * s.o.bpm / 60.0 / 4.0;
  const float barPhase = static_cast<float>(beats - std::floor(beats));
  if (s.wantsTime) s.inst.SetTime(time);
  s.inst.SetBeatInfo(static_cast<float>(s.o.bpm), barPhase);
  TextureStruct* inputs[2] = {nullptr, nullptr};
  if (s.numInputs > 0) {
    if (input == nullptr) {
      *err = std::string("this ") + PluginTypeName(s.info.type) + " needs an input picture";
      return false;
    }
    if (!s.io.UploadInput(*input, s.o.pad, err)) return false;
    // Both slots point to the same texture, so a mixer receives the one input picture twice.
    inputs[0] = inputs[1] = s.io.InputTexture();
  }
  // The output is cleared before each Process, so nothing from the previous frame remains in it.
  s.io.ClearOutput();
  const uint32_t r = s.inst.Process(inputs, s.numInputs, s.io.OutputFbo());
  s.Check("FF_PROCESS_OPENGL (frame " + std::to_string(f) + ")");
  // FF_FAIL is reported by name; any other code is reported as a number.
  if (r != kFFSuccess) {
    *err = "plug-in failed to process frame " + std::to_string(f) + " (FF_PROCESS_OPENGL returned " +
           (r == kFFFail ? std::string("FF_FAIL") : std::to_string(r)) + ")";
    return false;
  }
  if (output == nullptr) return true;  // a run-in frame: only what it leaves in the instance counts
  if (!s.io.ReadOutput(output)) {
    *err = "cannot read back frame " + std::to_string(f);
    return false;
  }
  Unpremultiply(output);
  return true;
}

void RenderSession::Close() {
  if (s_) s_->Teardown();
}

// --- a whole render

namespace {

bool CheckOptions(const RenderOptions& o, std::string* err) {
  // A 0x0 size means "take it from the input" and is settled in PlanInput.
  if ((o.width != 0 || o.height != 0) && !CheckSize(o.width, o.height, err)) return false;
  // A count of 0 means "decide from the input"; only negative counts are refused here.
  if (o.frames < 0) {
    *err = "frame count must be at least 1";
    return false;
  }
  // An fps of 0 means "take the rate from the clip, or 30".
  if (o.fps != 0.0 && !FpsInRange(o.fps)) {
    *err = "fps must be above 0 and at most " + std::to_string(static_cast<int>(kMaxFps));
    return false;
  }
  if (!std::isfinite(o.bpm) || o.bpm <= 0.0) {
    *err = "bpm must be a finite number above 0";
    return false;
  }
  if (!std::isfinite(o.start)) {
    *err = "start must be a finite number";
    return false;
  }
  if (o.output.empty()) {
    *err = "no output path given";
    return false;
  }
  return true;
}

}  // namespace

bool PlanInput(const std::string& source, int width, int height, int frames, double fps, InputSource* input,
               InputPlan* out, std::string* err) {
  const bool haveInput = !source.empty();
  if (haveInput && !input->Open(source, width, height, err)) return false;
  // With no width given, the size comes from the input. A synth input or no input at all cannot
  // supply one.
  if (width == 0) {
    if (!haveInput || input->IsSynth()) {
      *err = haveInput ? "synth:dancer needs --size" : "--size is required without an input";
      return false;
    }
    width = input->Width();
    height = input->Height();
  }
  const ClipInfo* clip = haveInput ? input->Clip() : nullptr;
  int total = frames;
  // The total is the frames asked for; otherwise the clip's count (0 when unknown), a non-synth
  // input's sequence length, or 1 with no input or a synth input.
  if (total == 0) total = clip != nullptr ? clip->frames : haveInput && !input->IsSynth() ? input->SequenceLength() : 1;
  // Asking for more frames than a clip of known length holds is refused, such as 100 from a
  // 48-frame clip.
  if (clip != nullptr && frames > 0 && clip->frames > 0 && frames > clip->frames) {
    *err = "--frames " + std::to_string(frames) + " is more than the " + std::to_string(clip->frames) + " frames of '" +
           input->Path() + "'";
    return false;
  }
  out->width = width;
  out->height = height;
  out->total = total;
  // The rate is the --fps value as a rational, otherwise the clip's rate, otherwise 30/1.
  out->rate = fps > 0.0 ? RationalFromFps(fps) : clip != nullptr ? clip->fps : Rational{30, 1};
  return true;
}

namespace {

bool Render(const RenderOptions& o, RenderResult* result, RenderSession* session) {
  std::string& err = result->error;
  if (!CheckOptions(o, &err)) return false;
  std::string codec;
  if (!ChooseCodec(o.output, o.codec, &codec, &err)) return false;
  const OutputContainer& container = *OutputContainerFor(o.output);
  FramePattern outPattern;
  if (!CheckOutputPattern(o.output, &outPattern, &err)) return false;
  // External tools are needed only for non-sequence containers, and they are looked for before the
  // plug-in is loaded.
  if (!container.Sequence()) {
    FfmpegTools tools;
    if (!FindFfmpegTools(&tools, &err)) return false;
  }

  InputSource input;
  const bool haveInput = !o.input.empty();
  InputPlan plan;
  if (!PlanInput(o.input, o.width, o.height, o.frames, o.fps, &input, &plan, &err)) return false;
  const int width = plan.width, height = plan.height;
  if (!CheckCodecSize(codec, width, height, &err)) return false;
  const ClipInfo* clip = haveInput ? input.Clip() : nullptr;
  if (clip != nullptr) {
    std::string note = ClipDisplayNote(input.Path(), *clip);
    if (!note.empty()) result->notes.push_back(std::move(note));
  }
  const int total = plan.total;  // 0: a clip of unknown length, read to its end
  const Rational rate = plan.rate;
  const double fps = rate.Value();

  SessionOptions so;
  so.pluginPath = o.pluginPath;
  so.width = width;
  so.height = height;
  so.bpm = o.bpm;
  so.settings = o.settings;
  so.settingOrigins = o.settingOrigins;
  so.pad = o.pad;
  so.checkState = o.checkState;
  if (!session->Open(so, &err)) return false;
  // Whether the plug-in needs an input is known only once it is open, so this test comes after
  // Open.
  const bool useInput = session->NumInputs() > 0;
  if (useInput && !haveInput) {
    err = std::string("this ") + PluginTypeName(session->Info().type) +
          " needs an input (--input FILE, CLIP, PATTERN or synth:dancer)";
    return false;
  }

  VideoOutputOptions vo;
  vo.path = o.output;
  vo.width = width;
  vo.height = height;
  vo.exactFps = rate;
  // Unknown length: PNG numbers made wide enough for 10000 frames; a GIF is checked against its
  // budget frame by frame.
  vo.codec = codec;
  // A known total is used as it is; a total of 48 gives 48.
  vo.frames = total > 0 ? total : container.holdsEveryFrame ? 1 : 10000;
  vo.keepExisting = o.keepExisting;
  if (useInput && clip != nullptr && clip->hasAudio && container.HoldsAudio()) {
    vo.audioFrom = input.Path();
    // The audio is cut only when fewer frames are rendered than the clip holds.
    vo.cutAudio = clip->frames > 0 && total < clip->frames;
  }
  VideoWriter writer;
  if (!writer.Open(vo, &err)) return false;
  if (!writer.Note().empty()) result->notes.push_back(writer.Note());

  Image frame, output;
  // Reports an interrupt signal or a cancel request; once cancelled is set in result, it stays
  // set.
  const auto givenUp = [&o, result] {
    if (InterruptSignal() != 0) return true;
    if (o.cancelled && o.cancelled()) result->cancelled = true;
    return result->cancelled;
  };
  // A total of 0 loops until the input runs out, through the break below.
  for (int k = 0; total == 0 || k < total; ++k) {
    if (givenUp()) return false;
    // The clip time is k / fps: frame 15 at 30 fps is 0.5 s. The plug-in is given that time plus
    // o.start.
    const double clipTime = k / fps;
    if (useInput && !input.Frame(k, clipTime, &frame, &err)) {
      // A clip may hold fewer frames than its container announced: the render ends with it
      // unless a count was asked for.
      if (input.Ended() && o.frames == 0 && k > 0) break;
      return false;
    }
    if (!session->RenderFrame(useInput ? &frame : nullptr, o.start + clipTime, &output, &err)) return false;
    if (!writer.Write(output, &err)) return false;
    // The count grows only after a frame is written, so it reports frames actually written when
    // the render stops.
    result->frames = k + 1;
    if (o.onFrame) o.onFrame(k + 1, total);
  }
  // A cancel noticed after the last frame still fails the render, before Finish runs.
  if (givenUp() || !writer.Finish(&err)) return false;
  result->written = writer.Files();
  return true;
}

}  // namespace

bool RunRender(const RenderOptions& o, RenderResult* result) {
  *result = RenderResult{};
  RenderSession session;
  const bool ok = Render(o, result, &session);
  // The session is closed before its violations are read, so violations found during teardown are
  // included.
  session.Close();
  result->stateViolations = session.StateViolations();
  if (!ok) {
    // The order decides the message: an interrupt always replaces the error, cancellation only
    // fills an empty one, and "render failed" is the last resort.
    result->written.clear();
    // Whatever failed after an interrupt (its children are ended at once) failed because of it.
    if (InterruptSignal() != 0) result->error = InterruptText() + "; the output was removed";
    if (result->cancelled && result->error.empty()) result->error = "cancelled; the output was removed";
    if (result->error.empty()) result->error = "render failed";
  }
  return ok;
}

// Loads the library only to describe it. Display names need a GL instance, and when one cannot be
// made they are left empty and the internal names are shown.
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
    // Failures in this block are ignored; the only effect is that display names are missing.
    if (ctx.Create(&ignored) && io.CreateOutput(16, 16, &ignored)) {
      io.BindOutput();
      if (inst.Instantiate(16, 16, &ignored)) {
        for (const ParameterInfo& p : params) {
          if (p.index < displayNames.size()) inst.GetParameterDisplayName(p.index, &displayNames[p.index]);
        }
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
    // An empty display name falls back to the parameter's own name.
    const std::string& dn = displayNames[p.index].empty() ? p.name : displayNames[p.index];
    t += "  " + std::to_string(p.index) + "  " + p.name + "  \"" + dn + "\"  " + ParameterTypeName(p.type);
    if (IsTextParameterType(p.type)) {
      t += "  default \"" + p.defaultText + "\"";
    } else if (p.type == kTypeOption) {
      std::string def = FormatFloat(p.defaultValue);
      for (const OptionElement& e : p.options) {
        // An option whose value exactly equals the default is shown by its name. If several match,
        // the last one wins; if none match, the number is shown.
        if (e.value == p.defaultValue) def = "\"" + e.name + "\"";
      }
      t += "  default " + def;
    } else {
      t += "  range [" + FormatFloat(p.min) + ", " + FormatFloat(p.max) + "]  default " + FormatFloat(p.defaultValue);
    }
    if (!p.visible) t += "  hidden";
    t += "\n";
    for (size_t i = 0; i < p.options.size(); ++i) {
      t += "      option " + std::to_string(i) + " \"" + p.options[i].name + "\" = " + FormatFloat(p.options[i].value) + "\n";
    }
  }
  t += "Set with --set NAME=VALUE (the name or the quoted display name; an option by its text or its\n"
       "number; numbers within the range).\n";
  lib.Deinitialise();
  lib.Unload();
  return true;
}

}  // namespace fxhost
