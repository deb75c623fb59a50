// The driver shared by fxhost, fxfields and the tests: one plug-in, one instance, N frames.
//
// RenderSession is one plug-in instance at one size, driven a frame at a time, as a host drives
// it. Open() does, in this order:
//   set FX_DEMO_CLOCK (unless demoClock is off), so the plug-in's clock follows host time;
//   load the plug-in (or take the linked one, see SessionOptions), register the log callback,
//   FF_GET_INFO, FF_INITIALISE_V2, read parameters;
//   make a GL 4.1 core context and the output target, FF_INSTANTIATE_GL at the output size,
//   read every display name (code 51); resolve every setting (by name or display name, see
//   ResolveSetting; unknown names and bad values refused, nothing sent) and send them in order
//   with FF_SET_PARAMETER.
// RenderFrame(): FF_SET_TIME (when the plug-in wants it), FF_SET_BEATINFO (bpm,
// barPhase = fract(time * bpm / 240)), upload the input, bind the output FBO and viewport,
// FF_PROCESS_OPENGL, read back and un-premultiply (unless no output picture is wanted).
// Close() (also from the destructor): FF_DEINSTANTIATE_GL with the context current, release the
// host's GL objects, FF_DEINITIALISE, unload, destroy the context.
// With checkState, CheckDefaultState runs before the first plug-in call (the host's own state) and
// after every GL call into the plug-in; each violation is recorded and the state reset, and the
// render carries on. Meanwhile the host keeps a clear colour of its own, (0.1, 0.2, 0.3, 0.4), and
// expects it back.
//
// RunRender is a whole render on top of a session: input (InputSource), host time of frame k =
// start + k / fps, output through VideoWriter. Everything that can be checked is checked before
// the first frame; on any failure nothing is left under the output's name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/Cli.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/Image.h"
#include "host/media/InputSource.h"

namespace fxhost {

struct SessionOptions {
  std::string pluginPath;
  // A plug-in linked into the program instead of a file (pluginPath then only names it in
  // messages): its plugMain and SetLogCallback (may be null), see PluginLibrary::Link.
  PlugMainFunc linkedPlugMain = nullptr;
  SetLogCallbackFunc linkedSetLogCallback = nullptr;
  int width = 0, height = 0;  // the output (viewport) size
  double bpm = 120.0;
  // NAME, VALUE as typed, applied in order (a later one wins).
  std::vector<std::pair<std::string, std::string>> settings;
  // Optional, one per setting: where it came from ("look.preset:3"), put before its error message.
  std::vector<std::string> settingOrigins;
  bool pad = false;         // input texture larger than the picture, padded magenta (see FrameIO)
  bool checkState = false;
  bool demoClock = true;    // set FX_DEMO_CLOCK before the plug-in is loaded
};

class RenderSession {
 public:
  RenderSession();
  ~RenderSession();  // Close()
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  bool Open(const SessionOptions& options, std::string* err);
  bool IsOpen() const;

  const PluginInfo& Info() const;
  uint32_t NumInputs() const;  // 0 source, 1 effect, 2 mixer (both inputs get the same picture)
  const std::vector<ParameterInfo>& Parameters() const;
  const std::vector<std::string>& DisplayNames() const;  // one per parameter; empty: none given

  // Sets one parameter between frames, resolved like a --set.
  bool SetParameterText(const std::string& nameOrDisplayName, const std::string& valueText, std::string* err);
  // Sends settings already resolved against Parameters() and DisplayNames(), in order.
  bool SetParameters(const std::vector<ResolvedSetting>& settings, std::string* err);
  // A fresh instance in place of the current one, on the same context and library and at the same
  // size, given `settings` in order: nothing of earlier frames (fields, motion history, springs)
  // reaches what it renders next. Parameters not in `settings` have their defaults.
  bool Restart(const std::vector<ResolvedSetting>& settings, std::string* err);
  // One frame at `hostTime` seconds. `inputPremultiplied` is required unless the plug-in is a
  // source (then it may be null); it may have any size. `outputStraight` gets the output size;
  // null: the frame is drawn and not read back (a run-in frame, whose pixels nobody looks at).
  bool RenderFrame(const Image* inputPremultiplied, double hostTime, Image* outputStraight, std::string* err);

  // The instance as FF_INSTANTIATE_GL returned it (null when not open). Only a program that links
  // the plug-in in knows what it points to.
  FFInstanceID InstanceId() const;

  // "after FF_PROCESS_OPENGL (frame 2): ..." (checkState only).
  const std::vector<std::string>& StateViolations() const;
  void Close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

struct RenderOptions {
  std::string pluginPath;
  std::string input;   // see InputSource; ignored by sources
  std::string output;  // by extension: .mp4, .mov, .webm, .gif, .png (see VideoWriter, OutputPathForFrame)
  std::string codec;   // the video codec by name, see ChooseCodec; empty: the container's default
  int width = 0, height = 0;  // 0x0: the input's size (a clip, a picture or a sequence)
  int frames = 0;      // 0: all of a clip's or a sequence's frames, else 1
  double fps = 0.0;    // 0: a clip's own rate, else 30
  double start = 0.0;  // host time of the first frame, seconds
  double bpm = 120.0;
  std::vector<std::pair<std::string, std::string>> settings;  // NAME, VALUE as typed
  std::vector<std::string> settingOrigins;  // optional, see SessionOptions
  bool pad = false;
  bool checkState = false;
  // The render fails, leaving the file alone, when a name it writes is taken by the time the
  // output is moved into place (`render` replaces; the studio asks first).
  bool keepExisting = false;
  // Called after every frame written, with the frames done and the total (0: not known).
  std::function<void(int done, int total)> onFrame;
  // Asked before every frame and before the output is finished: true gives the render up, as a
  // failure that removes what it wrote (RenderResult::cancelled).
  std::function<bool()> cancelled;
};

struct RenderResult {
  std::vector<std::string> written;          // output files: the container, or PNG frames in order
  std::vector<std::string> stateViolations;  // "after FF_PROCESS_OPENGL (frame 2): ..."
  std::vector<std::string> notes;            // things the user should know (audio re-encoded, ...)
  int frames = 0;                            // frames rendered
  std::string error;                         // one line; empty on success
  bool cancelled = false;                    // given up because RenderOptions::cancelled said so
};

bool RunRender(const RenderOptions& options, RenderResult* result);

// A render's input, size, length and rate, worked out from its options as `render` does: the input
// opened (when `source` is not empty), the size (0x0: the input's; required for synth:dancer), the
// frame count (`frames`, else all of a clip or a sequence, else 1; 0 for a clip of unknown length;
// more than a clip holds is refused) and the rate (`fps`, else the clip's own, else 30).
struct InputPlan {
  int width = 0, height = 0;
  int total = 0;
  Rational rate{30, 1};
};
bool PlanInput(const std::string& source, int width, int height, int frames, double fps, InputSource* input,
               InputPlan* out, std::string* err);

// Text for `fxhost info`: the information record and every parameter with its display name,
// type, range, default and options (with their positions), and how to set them. Display names
// (code 51) are asked from a small instance when a GL context can be made; otherwise the names
// stand.
bool DescribePlugin(const std::string& pluginPath, std::string* text, std::string* err);

}  // namespace fxhost
