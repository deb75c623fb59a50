// fxhost: a headless FFGL 2.x host.
//
//   fxhost info PLUGIN
//   fxhost render PLUGIN --input IN --output OUT [--codec NAME] [--size WxH] [--frames N] [--fps F]
//                        [--start S] [--bpm B] [--preset FILE] [--set NAME=VALUE]... [--pad]
//                        [--check-state]
//   fxhost sheet PLUGIN --input IN --output SHEET.png --size WxH --sweep NAME=FROM:TO:COUNT
//                [--sweep ...] [options]        (host/commands/fxhost_sheet.cpp)
//   fxhost studio PLUGIN --input IN --out-dir DIR [options] [--port P]   (host/commands/fxhost_studio.cpp)
//
// Exit codes: 0 success; 1 failure (missing file, plug-in refused something, frame failed);
// 2 bad command line; 3 the render finished but --check-state found GL state violations;
// 128 + N stopped by signal N (130 Ctrl+C / SIGINT, 143 SIGTERM): its ffmpeg children are ended
// and its unfinished output removed.
#include <cstdio>
#include <cstring>
#include <string>

#include "QfxVersion.h"
#include "host/commands/Cli.h"
#include "host/commands/Preset.h"
#include "host/commands/Progress.h"
#include "host/commands/RenderJob.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/Subprocess.h"

// host/commands/fxhost_sheet.cpp: a contact sheet of parameter sweeps.
int RunSheetCommand(int argc, char** argv);
// host/commands/fxhost_studio.cpp: the tuning page served on 127.0.0.1.
int RunStudioCommand(int argc, char** argv);

namespace {

// The whole help text, printed with fputs so that "%%" reaches the reader as written; passed
// through printf it would print as a single '%'. main prints it to stdout with exit 0 for --help
// or -h, and to stderr with exit 2 when no command is given.
const char kUsage[] =
    "usage:\n"
    "  fxhost info PLUGIN\n"
    "      Print the plug-in's information record and every parameter (index, name, display\n"
    "      name, type, range, default, options).\n"
    "  fxhost render PLUGIN --input IN --output OUT [options]\n"
    "      Render frames through the plug-in in a headless OpenGL 4.1 core context.\n"
    "  fxhost sheet PLUGIN --input IN --output SHEET.png --size WxH --sweep NAME=FROM:TO:COUNT\n"
    "               [--sweep NAME2=FROM:TO:COUNT] [--frame K] [--warmup N] [options]\n"
    "      Contact sheet: one input frame rendered at every value of one sweep (a row) or two\n"
    "      (the first across, the second down), written as one labelled PNG grid. FROM..TO in\n"
    "      COUNT even steps (1..16; COUNT 1 gives FROM), in range; an option parameter steps\n"
    "      through its options, FROM and TO given as option texts or numbers. Each cell is a\n"
    "      fresh instance that renders input frames K-W..K (W = min(K, --warmup), default 8;\n"
    "      --frame K default 0) at host times S + k / F and keeps the last, so the fields'\n"
    "      smoothing has the same run-in in every cell. Transparency shows over a grey\n"
    "      checkerboard. --input, --size, --fps, --start, --bpm, --set and --preset as for\n"
    "      'render'. A sheet over 16384 pixels a side is refused.\n"
    "  fxhost studio PLUGIN --input IN --out-dir DIR [--size WxH] [--frames N] [--fps F]\n"
    "                [--set NAME=VALUE]... [--preset FILE] [--warmup N] [--port P]\n"
    "      Serve a page on 127.0.0.1 for tuning the plug-in on the input: a control per\n"
    "      parameter, the picture at a chosen time (a fresh instance after W = min(frame,\n"
    "      --warmup) run-in frames, default 8, as 'sheet' renders a cell), contact sheets,\n"
    "      preset save and load, and renders into DIR. Prints 'studio: http://127.0.0.1:PORT/'\n"
    "      (--port 0 or none: a free port) and serves until interrupted.\n"
    "\n"
    "render options:\n"
    "  --input IN         a clip ffmpeg reads (.mp4, .mov, .webm, .mkv, ...; alpha is kept where\n"
    "                     the file has it; read as players show it: display rotation and flips\n"
    "                     applied, non-square pixels resampled to square ones), a picture (.png,\n"
    "                     .jpg; used for every frame), a numbered sequence such as\n"
    "                     'in/frame_%04d.png' (starting at 0 or 1; loops when shorter than the\n"
    "                     render), or 'synth:dancer' (built-in moving figure on transparency)\n"
    "  --output OUT       by extension: .mp4 (H.264 preview, no alpha: composited over black),\n"
    "                     .mov (ProRes 4444 with alpha, or HAP, see --codec), .webm (VP9 with\n"
    "                     alpha), .gif, or .png frames (straight alpha; with a %0Nd pattern every\n"
    "                     frame gets its number; without one a single frame goes to OUT and several\n"
    "                     get _0000, _0001, ... before the extension). A clip's audio is copied into\n"
    "                     .mp4, .mov and .webm. Missing folders are created; nothing is left under\n"
    "                     OUT unless the whole render succeeded.\n"
    "  --codec NAME       the video codec, where the container offers a choice: .mov takes prores\n"
    "                     (default), hap, hap-alpha (with alpha) and hap-q; .mp4 takes h264, .webm\n"
    "                     vp9. HAP needs a width and height in multiples of 4.\n"
    "  --size WxH         output size in pixels (the viewport given to the plug-in); default: the\n"
    "                     input's size as shown (required for synth:dancer). A clip is scaled to it.\n"
    "  --frames N         number of frames (default: all of a clip or sequence, else 1)\n"
    "  --fps F            frame rate, above 0 and at most 1000 (default: the clip's, else 30)\n"
    "  --start S          host time of the first frame in seconds (default 0); frame k is at\n"
    "                     S + k / F. The plug-in's clock follows host time (FX_DEMO_CLOCK is set),\n"
    "                     so the same command gives the same output, byte for byte.\n"
    "  --bpm B            tempo sent with the beat info (default 120)\n"
    "  --set NAME=VALUE   set a parameter before the first frame (repeatable; a later one wins).\n"
    "                     NAME is the name or the display name as 'info' prints them; an option\n"
    "                     parameter takes an option's text or its number (0, 1, ...). Values must\n"
    "                     be finite and in range.\n"
    "  --preset FILE      read NAME=VALUE lines from FILE ('#' starts a comment), applied where\n"
    "                     --preset stands among the --set options\n"
    "  --pad              allocate the input texture larger than the picture, padding magenta\n"
    "  --check-state      check the GL default state after every GL call into the plug-in and\n"
    "                     report violations (exit code 3 if any); the host keeps the clear\n"
    "                     colour (0.1, 0.2, 0.3, 0.4) meanwhile and expects it back\n"
    "  --help             this text\n"
    "  --version          the version of fxhost\n"
    "\n"
    "ffmpeg and ffprobe (on PATH) are needed for clips and for .mp4, .mov and .gif output. On a\n"
    "terminal a progress line shows frames done, frames per second and time left; otherwise one\n"
    "summary line is printed at the end. Plug-in log lines go to stderr prefixed with\n"
    "\"[plugin] \". In paths, %% stands for a literal '%'.\n"
    "\n"
    "exit codes: 0 success, 1 failure (message on stderr), 2 bad command line,\n"
    "3 rendered but GL state violations were found (--check-state), 130 or 143 stopped by Ctrl+C\n"
    "(SIGINT) or SIGTERM (the unfinished output is removed)\n";

// Every bad command line in this file returns through here. UsageExit gets the "fxhost" prefix,
// and whatever it returns becomes the process's exit code by way of main.
int UsageError(const std::string& message) { return fxhost::UsageExit("fxhost", message); }

// main tests this on every argument from the command word on, so either spelling anywhere prints
// the usage before any other parsing.
bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

// The command line must be exactly "fxhost info PLUGIN". Any extra argument is a usage error, not
// ignored.
int RunInfo(int argc, char** argv) {
  if (argc != 3) return UsageError("info takes exactly one plug-in path");
  std::string text, err;
  // DescribePlugin fills text on success and err on failure. The text is printed verbatim with no
  // prefix, so its output can be read by other programs.
  if (!fxhost::DescribePlugin(argv[2], &text, &err)) {
    std::fprintf(stderr, "fxhost: %s\n", err.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

// For failures that are not the command line's fault, such as an unreadable preset file or a
// failed render. These print with the "fxhost:" prefix and give exit 1 rather than the usage
// status.
int Failure(const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return 1;
}

// The plug-in path must be argv[2] and must not start with '-', so "fxhost render --input x" is
// refused. The options are read from argv[3] on.
int RunRender(int argc, char** argv) {
  if (argc < 3 || argv[2][0] == '-') return UsageError("render needs a plug-in path first");
  fxhost::RenderOptions o;
  o.pluginPath = argv[2];
  bool haveOutput = false;
  std::string err;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (a == "--pad") {
      o.pad = true;
      continue;
    }
    if (a == "--check-state") {
      o.checkState = true;
      continue;
    }
    // The valued options. The last else below handles --set, so a name added to this list without
    // its own branch would be parsed as a NAME=VALUE setting.
    if (a != "--input" && a != "--output" && a != "--size" && a != "--frames" && a != "--fps" && a != "--bpm" &&
        a != "--start" && a != "--set" && a != "--preset" && a != "--codec") {
      return UsageError("unknown argument '" + a + "'");
    }
    // An option left with no value at the end of the line is a usage error. Otherwise i moves onto
    // the value, so the loop does not read the value as an option.
    if (i + 1 >= argc) return UsageError(a + " needs a value");
    v = argv[++i];
    if (a == "--input") {
      o.input = v;
    } else if (a == "--output") {
      o.output = v;
      haveOutput = true;
    } else if (a == "--codec") {
      o.codec = v;
    } else if (a == "--size") {
      if (!fxhost::ParseSize(v, &o.width, &o.height, &err)) return UsageError(err);
    } else if (a == "--frames") {
      if (!fxhost::ParseCount(v, &o.frames, &err)) return UsageError("--frames: " + err);
    } else if (a == "--fps" || a == "--bpm" || a == "--start") {
      // The three options share one parser, which uses `a` to pick which of start, fps or bpm to
      // write.
      if (!fxhost::ParseTimeOption(a, v, &o.start, &o.fps, &o.bpm, &err)) return UsageError(err);
    } else if (a == "--preset") {
      // A preset's lines are appended at this point, among the --set entries in command-line
      // order, so whichever comes later wins. A preset that cannot be read is a Failure (exit 1),
      // not a usage error.
      if (!fxhost::AppendPresetSettings(v, &o.settings, &o.settingOrigins, &err)) return Failure(err);
    } else {
      std::string name, val;
      if (!fxhost::ParseSetting(v, &name, &val, &err)) return UsageError(err);
      o.settings.emplace_back(name, val);
    }
  }
  // Only --output is required at this level. The plug-in path is taken as given, and any problem
  // with it shows up in the render result.
  if (!haveOutput) return UsageError("--output is required");

  // The progress line is drawn only on a terminal. Elapsed is read before Clear so the summary
  // reports the render's own duration.
  fxhost::Progress progress(fxhost::StderrIsTerminal());
  progress.Start(0);
  // The lambda captures progress by reference. That holds because RunRender returns before
  // progress leaves scope.
  o.onFrame = [&progress](int done, int total) { progress.Frame(done, total); };
  fxhost::RenderResult result;
  const bool ok = fxhost::RunRender(o, &result);
  const double elapsed = progress.Elapsed();
  progress.Clear();
  // State violations and notes are printed even when the render failed, so a partial run still
  // reports what it found.
  for (const std::string& v2 : result.stateViolations) std::fprintf(stderr, "fxhost: GL state: %s\n", v2.c_str());
  for (const std::string& n : result.notes) std::fprintf(stderr, "fxhost: note: %s\n", n.c_str());
  if (!ok) {
    Failure(result.error);
    // Failure's own return is discarded. An interrupt recorded by the signal handler wins: SIGINT,
    // which is 2, gives 128 + 2 = 130. Any other failure gives 1.
    return fxhost::InterruptSignal() != 0 ? 128 + fxhost::InterruptSignal() : 1;
  }
  std::string where;
  // With one file the summary says " to X". With several it names the first and last, e.g. " to
  // out_0000.png ... out_0099.png". With none it adds nothing.
  if (result.written.size() == 1) where = " to " + result.written[0];
  else if (!result.written.empty()) where = " to " + result.written.front() + " ... " + result.written.back();
  std::fprintf(stderr, "fxhost: %s%s\n", fxhost::SummaryText(result.frames, elapsed).c_str(), where.c_str());
  // Exit 3 means every frame rendered, but --check-state recorded at least one violation. Without
  // --check-state the list stays empty and the exit code is 0.
  return result.stateViolations.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  // --version counts only as the sole argument. "fxhost render --version" goes on to RunRender,
  // which rejects it as an unknown argument.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("fxhost %s\n", QFX_VERSION_STRING);
    return 0;
  }
  // With no command, the usage goes to stderr with exit 2 as a command-line error. With --help or
  // -h as the first argument it goes to stdout with exit 0.
  if (argc < 2 || IsHelp(argv[1])) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // A help flag anywhere after the command wins before the subcommand parses anything. So "fxhost
  // render P --bogus --help" prints the usage and exits 0.
  for (int i = 2; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  const std::string cmd = argv[1];
  // These commands poll fxhost::InterruptSignal() between frames and clean up after SIGINT/SIGTERM.
  if (cmd == "render" || cmd == "sheet") fxhost::InstallInterruptHandler();
  // Each subcommand receives the whole argv, so its plug-in path is argv[2] and its options start
  // at argv[3].
  if (cmd == "info") return RunInfo(argc, argv);
  if (cmd == "render") return RunRender(argc, argv);
  if (cmd == "sheet") return RunSheetCommand(argc, argv);
  if (cmd == "studio") return RunStudioCommand(argc, argv);
  // An unrecognised command word gets the usage-error path, the same as a malformed option.
  return UsageError("unknown command '" + cmd + "'");
}
