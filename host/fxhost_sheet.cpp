// fxhost sheet: a contact sheet of one input frame rendered at a sweep of parameter values.
//
//   fxhost sheet PLUGIN --input IN --output SHEET.png --size WxH --sweep NAME=FROM:TO:COUNT
//                [--sweep NAME2=FROM:TO:COUNT] [--set NAME=VALUE]... [--preset FILE] [--frame K]
//                [--warmup N] [--start T] [--fps F] [--bpm B]
//
// Every cell is a fresh instance of the plug-in, driven through plugMain like 'render' drives it,
// with the same settings and input, differing only in the swept values. A cell renders input
// frames K - W .. K at host times start + frame / fps (W = min(K, --warmup), default 8) and keeps
// the last: the fields' time smoothing, motion history and body spring see the same run-in in
// every cell, and two sheets of the same arguments are identical. The cells, their labels and the
// header are composed by host/ContactSheet and written as one PNG, atomically.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/Cli.h"
#include "host/ContactSheet.h"
#include "host/FrameIO.h"
#include "host/GLContext.h"
#include "host/Image.h"
#include "host/InputSource.h"
#include "host/PluginLibrary.h"

int RunSheetCommand(int argc, char** argv);

namespace {

// Run-in frames rendered before the kept frame; lowered to the frame index when fewer input frames
// come before it.
constexpr int kDefaultWarmup = 8;
// Caps each cell at 121 rendered frames (120 warm-up plus the kept one).
constexpr int kMaxWarmup = 120;

// Exit status 2 means the command line was wrong; Failure below uses 1 for errors while running.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "fxhost: sheet: %s (try --help)\n", message.c_str());
  return 2;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "fxhost: sheet: %s\n", message.c_str());
  return 1;
}

struct SheetOptions {
  std::string pluginPath;
  std::string input;
  std::string output;
  int width = 0, height = 0;
  std::vector<fxhost::SweepSpec> sweeps;
  std::vector<std::pair<std::string, std::string>> settings;
  std::string preset;
  int frame = 0;
  int warmup = kDefaultWarmup;
  double start = 0.0;
  double fps = 30.0;
  double bpm = 120.0;
};

// Case-insensitive suffix test: "Sheet.PNG" passes, and so does ".png" alone (exactly four
// characters).
bool EndsWithPng(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

bool ParseWhole(const std::string& text, int lo, int hi, int* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int v = std::stoi(text);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// argv[2] must be the plug-in path; a leading '-' means it was omitted.
bool ParseArguments(int argc, char** argv, SheetOptions* o, std::string* err) {
  if (argc < 3 || argv[2][0] == '-') {
    *err = "needs a plug-in path first";
    return false;
  }
  o->pluginPath = argv[2];
  bool haveSize = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    static const char* const kValued[] = {"--input", "--output", "--size",   "--sweep", "--set", "--preset",
                                          "--frame", "--warmup", "--start", "--fps",   "--bpm"};
    if (std::none_of(std::begin(kValued), std::end(kValued), [&](const char* k) { return a == k; })) {
      *err = "unknown argument '" + a + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *err = a + " needs a value";
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--input") {
      o->input = v;
    } else if (a == "--output") {
      o->output = v;
    } else if (a == "--size") {
      if (!fxhost::ParseSize(v, &o->width, &o->height, err)) return false;
      haveSize = true;
    } else if (a == "--sweep") {
      fxhost::SweepSpec s;
      if (!fxhost::ParseSweep(v, &s, err)) return false;
      o->sweeps.push_back(std::move(s));
    } else if (a == "--set") {
      std::string name, value;
      if (!fxhost::ParseSetting(v, &name, &value, err)) return false;
      o->settings.emplace_back(name, value);
    } else if (a == "--preset") {
      o->preset = v;
    } else if (a == "--frame") {
      // Frames are counted from 0, with a cap of 1000000.
      if (!ParseWhole(v, 0, 1000000, &o->frame)) {
        *err = "--frame must be a whole number from 0, not '" + v + "'";
        return false;
      }
    } else if (a == "--warmup") {
      if (!ParseWhole(v, 0, kMaxWarmup, &o->warmup)) {
        *err = "--warmup must be a whole number from 0 to " + std::to_string(kMaxWarmup) + ", not '" + v + "'";
        return false;
      }
    } else {
      // Only --start, --fps and --bpm reach this branch. --start may be 0, but --fps and --bpm
      // must be above 0, because times are divided by fps and beat phase scales with bpm.
      double d = 0.0;
      if (!fxhost::ParseNumber(v, &d, err)) {
        *err = a + ": " + *err;
        return false;
      }
      if (a == "--start") {
        if (d < 0.0) {
          *err = "--start must be 0 or more";
          return false;
        }
        o->start = d;
      } else {
        if (d <= 0.0) {
          *err = a + " must be above 0";
          return false;
        }
        (a == "--fps" ? o->fps : o->bpm) = d;
      }
    }
  }
  // The checks run in order and only the first unmet one is reported; more than two sweeps is
  // refused because the grid has only two axes.
  if (o->input.empty()) *err = "--input is required";
  else if (o->output.empty()) *err = "--output is required";
  else if (!EndsWithPng(o->output)) *err = "--output must be a .png file";
  else if (!haveSize) *err = "--size is required";
  else if (o->sweeps.empty()) *err = "at least one --sweep NAME=FROM:TO:COUNT is required";
  else if (o->sweeps.size() > 2) *err = "at most two --sweep (one across, one down)";
  else return true;
  return false;
}

// Parameter by name, then by display name.
const fxhost::ParameterInfo* FindParameter(const std::vector<fxhost::ParameterInfo>& params,
                                           const std::vector<std::string>& displayNames, const std::string& name) {
  // An exact name match wins over a display-name match, even when another parameter's display name
  // is the same text.
  for (const fxhost::ParameterInfo& p : params) {
    if (p.name == name) return &p;
  }
  for (const fxhost::ParameterInfo& p : params) {
    // displayNames is indexed by parameter index; while it is still empty, this loop finds
    // nothing.
    if (p.index < displayNames.size() && displayNames[p.index] == name) return &p;
  }
  return nullptr;
}

// One header line, cut to a readable length.
std::string HeaderLine(std::string text) {
  // Example: a 100-character line is cut to 93 characters and "..." is added, making 96.
  constexpr size_t kMax = 96;
  if (text.size() > kMax) text = text.substr(0, kMax - 3) + "...";
  return text;
}

// Gives, for example, "across: Gain 0 .. 1 (5 steps)", or "sweep: Gain 0.5 (1 step)" for a single
// step; steps must not be empty because front() is read.
std::string SweepDescription(const char* axis, const fxhost::ParameterInfo& p, const std::vector<fxhost::SweepStep>& steps) {
  std::string s = std::string(axis) + ": " + p.name + " " + steps.front().text;
  if (steps.size() > 1) s += " .. " + steps.back().text;
  return s + " (" + std::to_string(steps.size()) + (steps.size() == 1 ? " step)" : " steps)");
}

// The plug-in, loaded once, and one GL context; every cell is a fresh instance of it.
class CellRenderer {
 public:
  // FrameIO is released only while its context is current, since its GL objects belong to it. The
  // library is then deinitialised and unloaded, and the context is destroyed last.
  ~CellRenderer() {
    if (ctx_.Valid()) {
      ctx_.MakeCurrent();
      io_.Release();
    }
    lib_.Deinitialise();
    lib_.Unload();
    ctx_.Destroy();
  }

  // Stops at the first failing step with *err set: load, read info, initialise, read parameters,
  // then the GL context and output. The input count and size are kept for later instances.
  bool Open(const std::string& path, int width, int height, std::string* err) {
    if (!lib_.Load(path, err) || !lib_.ReadInfo(&info_, err)) return false;
    if (!lib_.Initialise(err) || !lib_.ReadParameters(&params_, err)) return false;
    // A source plug-in takes no input, a mixer takes 2, and any other type takes 1.
    inputs_ = info_.type == fxhost::kSource ? 0u : info_.type == fxhost::kMixer ? 2u : 1u;
    width_ = width;
    height_ = height;
    return ctx_.Create(err) && io_.CreateOutput(width, height, err);
  }
  const fxhost::PluginInfo& Info() const { return info_; }
  const std::vector<fxhost::ParameterInfo>& Parameters() const { return params_; }
  uint32_t Inputs() const { return inputs_; }

  // Display names are per instance: asked of a short-lived one.
  std::vector<std::string> DisplayNames() {
    // The names stay empty strings if instantiation fails, so the display-name search then finds
    // nothing.
    std::vector<std::string> names(params_.size());
    fxhost::PluginInstance inst(lib_);
    std::string ignored;
    // The output framebuffer is bound around both instantiate and deinstantiate, so the instance's
    // GL work happens with the host's output bound.
    io_.BindOutput();
    if (inst.Instantiate(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), &ignored)) {
      for (const fxhost::ParameterInfo& p : params_) inst.GetParameterDisplayName(p.index, &names[p.index]);
      io_.BindOutput();
      inst.Deinstantiate();
    }
    return names;
  }

  // A fresh instance with `values` renders `frames` (premultiplied) at `times`; the last output,
  // straight alpha, goes to *out.
  bool Render(const std::vector<std::pair<uint32_t, float>>& values, const std::vector<fxhost::Image>& frames,
              const std::vector<double>& times, double bpm, fxhost::Image* out, std::string* err) {
    // A new instance per cell means no smoothing, history or spring state carries over from the
    // previous cell.
    fxhost::PluginInstance inst(lib_);
    io_.BindOutput();
    if (!inst.Instantiate(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), err)) return false;
    bool ok = true;
    for (const auto& [index, value] : values) {
      // Stops at the first refused value; the instance is still deinstantiated below.
      if (inst.SetParameter(index, value) != fxhost::kFFSuccess) {
        *err = "the plug-in refused the value of parameter '" + params_[index].name + "'";
        ok = false;
        break;
      }
    }
    for (size_t f = 0; ok && f < frames.size(); ++f) {
      // Seconds × bpm / 60 gives beats, and / 4 more gives bars; the fraction is the bar phase.
      // Example: at 1.0 s and 120 bpm, 1 × 120 / 240 = 0.5, so the phase is 0.5.
      const double beats = times[f] * bpm / 240.0;
      // The time is sent only when the library reports SetTime support; beat info is always sent.
      if (lib_.SupportsSetTime()) inst.SetTime(times[f]);
      inst.SetBeatInfo(static_cast<float>(bpm), static_cast<float>(beats - std::floor(beats)));
      fxhost::TextureStruct* textures[2] = {nullptr, nullptr};
      if (inputs_ > 0) {
        if (!io_.UploadInput(frames[f], /*pad=*/false, err)) {
          ok = false;
          break;
        }
        // Both slots point at the same input texture, so a mixer receives the same frame on both
        // inputs.
        textures[0] = textures[1] = io_.InputTexture();
      }
      // The output is cleared before each frame, so the cell starts from a cleared output every
      // frame.
      io_.ClearOutput();
      if (inst.Process(textures, inputs_, io_.OutputFbo()) != fxhost::kFFSuccess) {
        *err = "the plug-in failed to process a frame";
        ok = false;
      }
    }
    // Only the output of the last frame is read back; the warm-up frames leave nothing behind.
    if (ok && !io_.ReadOutput(out)) {
      *err = "cannot read back a cell";
      ok = false;
    }
    // Rebinding happens on failure too, so deinstantiate always runs with the output bound.
    io_.BindOutput();
    inst.Deinstantiate();
    // The readback is premultiplied; the cell is converted to straight alpha only when everything
    // succeeded.
    if (ok) fxhost::Unpremultiply(out);
    return ok;
  }

 private:
  fxhost::PluginLibrary lib_;
  fxhost::PluginInfo info_;
  std::vector<fxhost::ParameterInfo> params_;
  // Stays 1 until Open reads the plug-in type.
  uint32_t inputs_ = 1;
  int width_ = 0, height_ = 0;
  fxhost::GLContext ctx_;
  fxhost::FrameIO io_;
};

}  // namespace

int RunSheetCommand(int argc, char** argv) {
  SheetOptions o;
  std::string err;
  if (!ParseArguments(argc, argv, &o, &err)) return UsageError(err);

  // The plug-in's clock follows host time, so every cell sees the same time.
#ifdef _WIN32
  _putenv_s("FX_DEMO_CLOCK", "1");
#else
  // The variable is set before the plug-in is loaded and any instance is made.
  setenv("FX_DEMO_CLOCK", "1", 1);
#endif
  CellRenderer r;
  if (!r.Open(o.pluginPath, o.width, o.height, &err)) return Failure(err);
  const std::vector<fxhost::ParameterInfo>& params = r.Parameters();
  std::vector<std::string> displayNames;
  // Looks up by name first. Display names need an instance, so they are fetched only after the
  // first miss, and reused afterwards once fetched.
  auto find = [&](const std::string& name) {
    const fxhost::ParameterInfo* p = FindParameter(params, displayNames, name);
    if (!p && displayNames.empty()) {
      displayNames = r.DisplayNames();
      p = FindParameter(params, displayNames, name);
    }
    return p;
  };

  // The sweeps: their parameters and values.
  std::vector<const fxhost::ParameterInfo*> swept;
  // One list of steps per sweep, filled by SweepSteps from the parameter's type and range.
  std::vector<std::vector<fxhost::SweepStep>> steps(o.sweeps.size());
  for (size_t i = 0; i < o.sweeps.size(); ++i) {
    const fxhost::ParameterInfo* p = find(o.sweeps[i].name);
    if (!p) return UsageError("unknown parameter '" + o.sweeps[i].name + "' (see 'fxhost info " + o.pluginPath + "')");
    // Pointers are compared, so naming the same parameter once by name and once by display name is
    // also caught.
    if (i == 1 && p == swept[0]) return UsageError("both sweeps are over '" + p->name + "'");
    if (!fxhost::SweepSteps(*p, o.sweeps[i], &steps[i], &err)) return UsageError(err);
    swept.push_back(p);
  }
  // The fixed settings; a swept parameter takes its sweep's value.
  std::vector<std::pair<uint32_t, float>> fixed;
  for (const auto& [name, value] : o.settings) {
    const fxhost::ParameterInfo* p = find(name);
    if (!p) return UsageError("unknown parameter '" + name + "' (see 'fxhost info " + o.pluginPath + "')");
    if (fxhost::IsTextParameterType(p->type) || p->type == fxhost::kTypeBuffer)
      return UsageError("parameter '" + p->name + "' cannot be set from the command line");
    float v = 0.0f;
    if (!fxhost::ResolveParameterValue(*p, value, &v, &err)) return UsageError(err);
    // The value is resolved first, so a bad --set of a swept parameter is still an error rather
    // than a warning.
    if (std::find(swept.begin(), swept.end(), p) != swept.end()) {
      std::fprintf(stderr, "fxhost: sheet: --set %s is overridden by the sweep\n", p->name.c_str());
      continue;
    }
    fixed.emplace_back(p->index, v);
  }

  // The grid is planned before anything is rendered, so a sheet too large is refused at once.
  const int columns = static_cast<int>(steps[0].size());
  const int rows = steps.size() > 1 ? static_cast<int>(steps[1].size()) : 1;
  // Example: --frame 3 with the default warm-up of 8 renders frames 0..3, i.e. 3 warm-up frames.
  const int warmup = std::min(o.warmup, o.frame);
  // Example: start 0, frame 30 at 30 fps gives a host time of 1 second for the kept frame.
  const double time = o.start + o.frame / o.fps;
  fxhost::SheetText text;
  char when[96];
  std::snprintf(when, sizeof when, "frame %d at %ss", o.frame, fxhost::FormatSweepNumber(time).c_str());
  text.header.push_back(HeaderLine(r.Info().name + ", " + when + (warmup ? " after " + std::to_string(warmup) +
                                                                              " warm-up frames" : "")));
  // The first sweep is called "across" only when a second sweep supplies the rows.
  text.header.push_back(HeaderLine(SweepDescription(rows > 1 ? "across" : "sweep", *swept[0], steps[0])));
  if (rows > 1) text.header.push_back(HeaderLine(SweepDescription("down", *swept[1], steps[1])));
  // Labels are pushed row by row, one per cell, in the same order as cells below.
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      std::vector<std::string> lines = {swept[0]->name + "=" + steps[0][col].text};
      if (rows > 1) lines.push_back(swept[1]->name + "=" + steps[1][row].text);
      text.labels.push_back(std::move(lines));
    }
  }
  fxhost::SheetLayout layout;
  // The layout is computed from size, grid and text alone, before any rendering, so a sheet that
  // is too large fails with no rendering done.
  if (!fxhost::PlanSheet(o.width, o.height, columns, rows, text, &layout, &err)) return UsageError(err);

  // The input frames of the run-in, read once for every cell.
  std::vector<fxhost::Image> frames(static_cast<size_t>(warmup) + 1);
  std::vector<double> times(frames.size());
  fxhost::InputSource input;
  // A source plug-in takes no input, so nothing is opened and its frames stay default images.
  if (r.Inputs() > 0 && !input.Open(o.input, o.width, o.height, &err)) return Failure(err);
  for (size_t k = 0; k < frames.size(); ++k) {
    // This runs from frame - warmup up to frame, and never goes below 0 because warmup is at most
    // frame.
    const int f = o.frame - warmup + static_cast<int>(k);
    times[k] = o.start + f / o.fps;
    if (r.Inputs() > 0 && !input.Frame(f, times[k], &frames[k], &err)) return Failure(err);
  }

  // Row-major order: with 3 columns, row 1 column 2 is cell 5.
  std::vector<fxhost::Image> cells(static_cast<size_t>(columns) * rows);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      // The swept values are appended after the fixed ones and applied in order, so the cells
      // differ only in these values.
      std::vector<std::pair<uint32_t, float>> values = fixed;
      values.emplace_back(swept[0]->index, steps[0][col].value);
      if (rows > 1) values.emplace_back(swept[1]->index, steps[1][row].value);
      const size_t cell = static_cast<size_t>(row) * columns + col;
      // The message numbers cells from 1 and includes the first label line.
      if (!r.Render(values, frames, times, o.bpm, &cells[cell], &err))
        return Failure("cell " + std::to_string(cell + 1) + " (" + text.labels[cell][0] + "): " + err);
    }
  }

  fxhost::Image sheet;
  fxhost::DrawSheet(layout, text, cells, &sheet);
  // The whole sheet is written in one step, after every cell has been rendered.
  if (!fxhost::WritePngAtomic(o.output, sheet, &err)) return Failure(err);
  std::fprintf(stderr, "fxhost: wrote a %d x %d sheet of %d cell(s) to %s\n", sheet.width, sheet.height,
               columns * rows, o.output.c_str());
  return 0;
}
