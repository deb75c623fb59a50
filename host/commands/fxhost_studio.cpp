// fxhost studio: the tuning page (host/commands/Studio.h), started from the command line.
//
//   fxhost studio PLUGIN --input IN --out-dir DIR [--size WxH] [--frames N] [--fps F] [--bpm B]
//                 [--set NAME=VALUE]... [--preset FILE] [--warmup N] [--port P]
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/commands/Cli.h"
#include "host/commands/Preset.h"
#include "host/commands/Studio.h"

// Runs the studio command; argv[1] is the subcommand word, so the option loop starts at argv[3].
int RunStudioCommand(int argc, char** argv);

namespace {

// Command-line mistakes exit with status 2; a preset file that cannot be read exits with 1
// instead.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "fxhost: studio: %s (try --help)\n", message.c_str());
  return 2;
}

bool ParseWhole(const std::string& text, int lo, int hi, int* out) {
  // Digits only, at most nine, so a sign, space or decimal point is refused and std::stoi can
  // neither throw nor overflow (999999999 fits in an int).
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int v = std::stoi(text);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int RunStudioCommand(int argc, char** argv) {
  // argv[2] must be the plug-in path; a leading '-' there means the path was left out.
  if (argc < 3 || argv[2][0] == '-') return UsageError("needs a plug-in path first");
  fxhost::StudioOptions o;
  o.pluginPath = argv[2];
  std::string err;
  double start = 0.0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    static const char* const kValued[] = {"--input", "--out-dir", "--size",   "--frames", "--fps",
                                          "--bpm",   "--set",     "--preset", "--warmup", "--port"};
    // Every accepted option takes a value, so an unknown word is reported before checking for a
    // missing value.
    if (std::none_of(std::begin(kValued), std::end(kValued), [&](const char* k) { return a == k; }))
      return UsageError("unknown argument '" + a + "'");
    if (i + 1 >= argc) return UsageError(a + " needs a value");
    // The pre-increment consumes the value, so the loop does not read it again as an option.
    const std::string v = argv[++i];
    if (a == "--input") {
      o.input = v;
    } else if (a == "--out-dir") {
      o.outDir = v;
    } else if (a == "--size") {
      if (!fxhost::ParseSize(v, &o.width, &o.height, &err)) return UsageError(err);
    } else if (a == "--frames") {
      if (!fxhost::ParseCount(v, &o.frames, &err)) return UsageError("--frames: " + err);
    } else if (a == "--fps" || a == "--bpm") {
      // start only gives ParseTimeOption somewhere to write; the studio options carry fps and bpm.
      if (!fxhost::ParseTimeOption(a, v, &start, &o.fps, &o.bpm, &err)) return UsageError(err);
    } else if (a == "--set") {
      std::string name, value;
      if (!fxhost::ParseSetting(v, &name, &value, &err)) return UsageError(err);
      o.settings.emplace_back(name, value);
    } else if (a == "--preset") {
      if (!fxhost::AppendPresetSettings(v, &o.settings, &o.settingOrigins, &err)) {
        std::fprintf(stderr, "fxhost: studio: %s\n", err.c_str());
        return 1;
      }
    } else if (a == "--warmup") {
      if (!ParseWhole(v, 0, 120, &o.warmup)) return UsageError("--warmup must be a whole number from 0 to 120");
    } else {
      // Only --port reaches this branch, because the kValued check has already refused everything
      // else.
      if (!ParseWhole(v, 0, 65535, &o.port)) return UsageError("--port must be a whole number from 0 to 65535");
    }
  }
  // The required options are checked after the loop, so they may appear in any order.
  if (o.input.empty()) return UsageError("--input is required");
  if (o.outDir.empty()) return UsageError("--out-dir is required");
  return fxhost::RunStudio(o);
}
