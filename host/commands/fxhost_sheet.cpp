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
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/Cli.h"
#include "host/commands/ContactSheet.h"
#include "host/commands/Preset.h"
#include "host/commands/RenderJob.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"
#include "host/media/Subprocess.h"

int RunSheetCommand(int argc, char** argv);

namespace {

constexpr int kDefaultWarmup = 8;
constexpr int kMaxWarmup = 120;

int UsageError(const std::string& message) { return fxhost::UsageExit("fxhost: sheet", message); }
int Failure(const std::string& message) { return fxhost::FailureExit("fxhost: sheet", message); }

struct SheetOptions {
  std::string pluginPath;
  std::string input;
  std::string output;
  int width = 0, height = 0;
  std::vector<fxhost::SweepSpec> sweeps;
  std::vector<std::pair<std::string, std::string>> settings;  // --set and --preset lines, in order
  std::vector<std::string> settingOrigins;                    // "look.preset:3" for preset lines
  int frame = 0;
  int warmup = kDefaultWarmup;
  double start = 0.0;
  double fps = 0.0;  // 0: a clip's own rate, else 30
  double bpm = 120.0;
};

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

// False with *err for a bad command line; a preset file that cannot be read sets *fileErr.
bool ParseArguments(int argc, char** argv, SheetOptions* o, std::string* err, bool* fileErr) {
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
      if (!fxhost::AppendPresetSettings(v, &o->settings, &o->settingOrigins, err)) {
        *fileErr = true;
        return false;
      }
    } else if (a == "--frame") {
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
      if (!fxhost::ParseTimeOption(a, v, &o->start, &o->fps, &o->bpm, err)) return false;
    }
  }
  if (o->input.empty()) *err = "--input is required";
  else if (o->output.empty()) *err = "--output is required";
  else if (!EndsWithPng(o->output)) *err = "--output must be a .png file";
  else if (!haveSize) *err = "--size is required";
  else if (o->sweeps.empty()) *err = "at least one --sweep NAME=FROM:TO:COUNT is required";
  else if (o->sweeps.size() > 2) *err = "at most two --sweep (one across, one down)";
  else return true;
  return false;
}

// One header line, cut to a readable length.
std::string HeaderLine(std::string text) {
  constexpr size_t kMax = 96;
  if (text.size() > kMax) text = text.substr(0, kMax - 3) + "...";
  return text;
}

std::string SweepDescription(const char* axis, const fxhost::ParameterInfo& p, const std::vector<fxhost::SweepStep>& steps) {
  std::string s = std::string(axis) + ": " + p.name + " " + steps.front().text;
  if (steps.size() > 1) s += " .. " + steps.back().text;
  return s + " (" + std::to_string(steps.size()) + (steps.size() == 1 ? " step)" : " steps)");
}

// A value as the plug-in's settings take it: the option text, or the number exactly.
std::string ValueText(const fxhost::ParameterInfo& p, const fxhost::SweepStep& step) {
  if (p.type == fxhost::kTypeOption) return step.text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(step.value));
  return buf;
}

}  // namespace

int RunSheetCommand(int argc, char** argv) {
  SheetOptions o;
  std::string err;
  bool fileErr = false;
  if (!ParseArguments(argc, argv, &o, &err, &fileErr)) return fileErr ? Failure(err) : UsageError(err);

  // The first cell's session, opened bare, gives the parameters; every name and value is checked
  // against them before anything is rendered.
  fxhost::SessionOptions so;
  so.pluginPath = o.pluginPath;
  so.width = o.width;
  so.height = o.height;
  so.bpm = o.bpm;
  auto first = std::make_unique<fxhost::RenderSession>();
  if (!first->Open(so, &err)) return Failure(err);
  const std::vector<fxhost::ParameterInfo> params = first->Parameters();
  const std::vector<std::string> displayNames = first->DisplayNames();
  const std::string pluginName = first->Info().name;
  const bool needsInput = first->NumInputs() > 0;
  const std::string hint = " (see 'fxhost info " + o.pluginPath + "')";

  std::vector<const fxhost::ParameterInfo*> swept;
  std::vector<std::vector<fxhost::SweepStep>> steps(o.sweeps.size());
  for (size_t i = 0; i < o.sweeps.size(); ++i) {
    const fxhost::ParameterInfo* p = fxhost::FindParameter(params, displayNames, o.sweeps[i].name, &err);
    if (!p) return UsageError("--sweep: " + err + hint);
    if (i == 1 && p == swept[0]) return UsageError("both sweeps are over '" + p->name + "'");
    if (!fxhost::SweepSteps(*p, o.sweeps[i], &steps[i], &err)) return UsageError(err);
    swept.push_back(p);
  }
  // The fixed settings, as typed; a swept parameter takes its sweep's values instead.
  std::vector<std::pair<std::string, std::string>> fixed;
  for (size_t i = 0; i < o.settings.size(); ++i) {
    const auto& [name, value] = o.settings[i];
    fxhost::ResolvedSetting rs;
    if (!fxhost::ResolveSetting(params, displayNames, name, value, &rs, &err)) {
      if (i < o.settingOrigins.size() && !o.settingOrigins[i].empty()) err = o.settingOrigins[i] + ": " + err;
      return UsageError(err + hint);
    }
    if (std::any_of(swept.begin(), swept.end(), [&](const fxhost::ParameterInfo* p) { return p->index == rs.index; })) {
      std::fprintf(stderr, "fxhost: sheet: the sweep of '%s' replaces its setting '%s=%s'\n",
                   params[rs.index].name.c_str(), name.c_str(), value.c_str());
      continue;
    }
    fixed.emplace_back(name, value);
  }

  fxhost::InputSource input;
  if (needsInput && o.input.empty()) return UsageError("--input is required for this plug-in");
  if (needsInput && !input.Open(o.input, o.width, o.height, &err)) return Failure(err);
  if (o.fps <= 0.0) o.fps = needsInput && input.Clip() ? input.Clip()->fps.Value() : 30.0;
  if (!(o.fps > 0.0)) o.fps = 30.0;

  // The grid is planned before anything is rendered, so a sheet too large is refused at once.
  const int columns = static_cast<int>(steps[0].size());
  const int rows = steps.size() > 1 ? static_cast<int>(steps[1].size()) : 1;
  const int warmup = std::min(o.warmup, o.frame);
  const double time = o.start + o.frame / o.fps;
  fxhost::SheetText text;
  std::string title = pluginName + ", frame " + std::to_string(o.frame) + " at " + fxhost::FormatSweepNumber(time) + "s";
  if (warmup > 0) title += " after " + std::to_string(warmup) + " warm-up frame" + (warmup > 1 ? "s" : "");
  text.header.push_back(HeaderLine(title));
  text.header.push_back(HeaderLine(SweepDescription(rows > 1 ? "across" : "sweep", *swept[0], steps[0])));
  if (rows > 1) text.header.push_back(HeaderLine(SweepDescription("down", *swept[1], steps[1])));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      std::vector<std::string> lines = {swept[0]->name + "=" + steps[0][col].text};
      if (rows > 1) lines.push_back(swept[1]->name + "=" + steps[1][row].text);
      text.labels.push_back(std::move(lines));
    }
  }
  fxhost::SheetLayout layout;
  if (!fxhost::PlanSheet(o.width, o.height, columns, rows, text, &layout, &err)) return UsageError(err);

  // The input frames of the run-in, read once for every cell.
  std::vector<fxhost::Image> frames(static_cast<size_t>(warmup) + 1);
  std::vector<double> times(frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    const int f = o.frame - warmup + static_cast<int>(k);
    times[k] = o.start + f / o.fps;
    if (needsInput && !input.Frame(f, times[k] - o.start, &frames[k], &err))
      return Failure(input.Ended() ? "--frame " + std::to_string(o.frame) + " is past the end of the input" : err);
  }

  std::vector<fxhost::Image> cells(static_cast<size_t>(columns) * rows);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      const size_t cell = static_cast<size_t>(row) * columns + col;
      if (fxhost::InterruptSignal() != 0) return Failure("");
      std::vector<std::pair<std::string, std::string>> values = fixed;
      values.emplace_back(swept[0]->name, ValueText(*swept[0], steps[0][col]));
      if (rows > 1) values.emplace_back(swept[1]->name, ValueText(*swept[1], steps[1][row]));
      // A fresh instance per cell; the first is the session opened above, given its values now
      // (before its first frame, exactly as settings at opening).
      std::unique_ptr<fxhost::RenderSession> session = std::move(first);
      bool ok = true;
      if (session) {
        for (const auto& [name, value] : values) ok = ok && session->SetParameterText(name, value, &err);
      } else {
        session = std::make_unique<fxhost::RenderSession>();
        so.settings = values;
        ok = session->Open(so, &err);
      }
      for (size_t k = 0; ok && k < frames.size(); ++k)
        ok = session->RenderFrame(needsInput ? &frames[k] : nullptr, times[k], &cells[cell], &err);
      if (!ok) return Failure("cell " + std::to_string(cell + 1) + " (" + text.labels[cell][0] + "): " + err);
    }
  }

  fxhost::Image sheet;
  fxhost::DrawSheet(layout, text, cells, &sheet);
  if (!fxhost::WritePngAtomic(o.output, sheet, &err)) return Failure(err);
  std::fprintf(stderr, "fxhost: wrote a %d x %d sheet of %d cell(s) to %s\n", sheet.width, sheet.height,
               columns * rows, o.output.c_str());
  return 0;
}
