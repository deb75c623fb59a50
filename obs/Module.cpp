// quarn-tileshear: the TileShear effect as an OBS Studio video filter ("Quarn TileShear"), for
// OBS's OpenGL renderer (Linux).
//
// The module is a host of the FFGL plug-in linked into it: it reaches the effect only through the
// plug-in's plugMain (Plugin.h) and runs it inside OBS's own GL context (Filter.h). Loading
// initialises the plug-in (no GL) and registers the filter; FX_DEMO_CLOCK is set, unless the
// process already has it, so the effect's clock follows the host time the filter sends (OBS's
// video frame time) instead of the wall clock.
#include <cstdlib>
#include <obs-module.h>
#include <string>

#include "QfxVersion.h"
#include "obs/Filter.h"
#include "obs/GLState.h"
#include "obs/Plugin.h"

OBS_DECLARE_MODULE()

MODULE_EXPORT const char* obs_module_name(void) { return "Quarn TileShear"; }

MODULE_EXPORT const char* obs_module_description(void) {
  return "Quarn TileShear: coloured blocks, scan lines and sideways-jumping cells over a high-contrast "
         "grey picture, as a video filter (OpenGL renderer)";
}

bool obs_module_load(void) {
  setenv("FX_DEMO_CLOCK", "1", 0);
  std::string err;
  if (!qfx_obs::LoadGL(&err) || !qfx_obs::Plugin::Instance().Initialise(&err)) {
    blog(LOG_ERROR, "[Quarn TileShear] the module is not loaded: %s", err.c_str());
    qfx_obs::Plugin::Instance().Shutdown();
    return false;
  }
  obs_register_source(&qfx_obs::FilterInfo());
  blog(LOG_INFO, "[Quarn TileShear] module %d.%d loaded: filter quarn_tileshear_filter with %zu parameters",
       QFX_VERSION_MAJOR, QFX_VERSION_MINOR, qfx_obs::Plugin::Instance().Params().size());
  return true;
}

void obs_module_unload(void) {
  // Filters that OBS destroys later (as obs_shutdown does) keep the plug-in until then.
  qfx_obs::Plugin::Instance().Shutdown();
  blog(LOG_INFO, "[Quarn TileShear] module unloaded");
}
