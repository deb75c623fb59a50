// The driver shared by the fxhost tool and the tests: one plug-in, one instance, N frames.
//
// RunRender does what a host does, in this order:
//   check the options, the output path and the input (nothing is written when they are wrong);
//   load the plug-in, register the log callback, FF_GET_INFO, FF_INITIALISE_V2, read parameters,
//   resolve every --set (unknown names and bad values refused before any GL work);
//   make a GL 4.1 core context and the output target, FF_INSTANTIATE_GL at the output size,
//   send the settings with FF_SET_PARAMETER;
//   per frame: host time = frame / fps from 0, FF_SET_TIME (when the plug-in wants it),
//   FF_SET_BEATINFO (bpm, barPhase = fract(time * bpm / 240)), upload the input, bind the output
//   FBO and viewport, FF_PROCESS_OPENGL, read back, un-premultiply, write the PNG;
//   FF_DEINSTANTIATE_GL with the context current, release the host's GL objects,
//   FF_DEINITIALISE, unload, destroy the context.
// With checkState, CheckDefaultState runs before the first plug-in call (the host's own state) and
// after every GL call into the plug-in; each violation is recorded and the state reset, and the
// render carries on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/PluginLibrary.h"

namespace fxhost {

struct RenderOptions {
  std::string pluginPath;
  std::string input;   // file, %0Nd sequence or "synth:dancer"; ignored by sources
  std::string output;  // see OutputPathForFrame
  int width = 0, height = 0;
  int frames = 1;
  double fps = 30.0;
  double bpm = 120.0;
  std::vector<std::pair<std::string, std::string>> settings;  // NAME, VALUE as typed
  bool pad = false;
  bool checkState = false;
};

struct RenderResult {
  std::vector<std::string> written;          // output files, in frame order
  std::vector<std::string> stateViolations;  // "after FF_PROCESS_OPENGL (frame 2): ..."
  std::string error;                         // one line; empty on success
};

bool RunRender(const RenderOptions& options, RenderResult* result);

// Text for `fxhost info`: the information record and every parameter. Display names (code 51)
// are asked from a small instance when a GL context can be made; otherwise the names stand.
bool DescribePlugin(const std::string& pluginPath, std::string* text, std::string* err);

}  // namespace fxhost
