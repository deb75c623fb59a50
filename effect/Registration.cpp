// The library's one plug-in: Quarn TileShear, registered with our FFGL layer at load time.
#include "effect/TileShear.h"
#include "ffgl/PluginRegistry.h"

namespace {

ffgl::PluginInfo MakeInfo() {
  ffgl::PluginInfo info;
  info.uniqueId = "K7TZ";
  info.name = IMAG_TileShear::kName;
  info.type = FF_EFFECT;
  info.apiMajor = 2;
  info.apiMinor = 1;
  info.versionMajor = 1;
  info.versionMinor = 0;
  info.description = "";
  info.about = "";
  info.factory = &ffgl::CreateInstance<IMAG_TileShear>;
  return info;
}

const ffgl::PluginInfo g_info = MakeInfo();
const ffgl::PluginRegistration g_registration(g_info);

}  // namespace
