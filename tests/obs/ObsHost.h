// A small libobs host for the OBS module's tests: libobs with its OpenGL renderer on an Xvfb
// display of its own, the modules of an allow-list loaded, and work run on OBS's graphics thread
// inside a frame, where the video frame time is the one every filter of that frame sees.
//
// Start(): Xvfb (the display number it picks itself), XOpenDisplay, obs_set_nix_platform
// (OBS_NIX_PLATFORM_X11_EGL) and obs_set_nix_platform_display before obs_startup, obs_reset_video
// with libobs-opengl, then obs_find_modules2 with only the allowed modules opened and initialised
// (obs_load_all_modules would load the frontend's plug-ins, which abort without the application).
// Stop(): everything released, obs_shutdown, and the number of libobs allocations left.
#pragma once

#include <functional>
#include <obs.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "host/media/Image.h"

namespace qfxtest {

class ObsHost {
 public:
  ObsHost() = default;
  ~ObsHost();
  ObsHost(const ObsHost&) = delete;
  ObsHost& operator=(const ObsHost&) = delete;

  // `modules`: the module names to load from OBS's own folders; `extraModule`: a module file
  // loaded under its name as well (found through an added module path, as OBS finds user modules).
  bool Start(const std::vector<std::string>& modules, const std::string& extraModule, int width, int height,
             std::string* err);
  // Runs `job` on the graphics thread during one video frame (the next one that starts after the
  // previous job ended). False on a timeout (the job did not run within `seconds`).
  bool RunInFrame(const std::function<void()>& job, double seconds = 300.0);
  // Ends libobs; returns bnum_allocs() after obs_shutdown (-1 when libobs was not started).
  long Stop();
  bool Running() const { return started_; }

  // Graphics thread only (inside a RunInFrame job). The source drawn as a scene draws it (filters
  // included) or without its filters, into a texture of its own size (GS_RGBA, sRGB, as OBS's
  // scenes draw into), read back through a stage surface: the stored values, premultiplied RGBA8,
  // top row first.
  fxhost::Image ReadSource(obs_source_t* source, bool withFilters);

 private:
  static void Draw(void* param, uint32_t cx, uint32_t cy);

  pid_t xvfb_ = -1;
  void* display_ = nullptr;
  bool started_ = false;
  bool callbackAdded_ = false;
  gs_texrender_t* texrender_ = nullptr;
  gs_stagesurf_t* stage_ = nullptr;
  struct Jobs;
  Jobs* jobs_ = nullptr;
};

// Graphics thread only: how many program objects OBS's GL context holds (every name up to 65536
// asked with glIsProgram). What a filter compiled shows as the change over its first frame.
int ProgramObjectCount();

// The module's filter settings from NAME=VALUE pairs: a number sets a slider, anything else an
// option's label.
obs_data_t* FilterSettings(const std::vector<std::pair<std::string, std::string>>& values);

// The largest difference of any channel between two pictures of the same size (256 for sizes that
// differ), and the mean absolute difference.
int MaxDifference(const fxhost::Image& a, const fxhost::Image& b, double* mean = nullptr);

}  // namespace qfxtest
