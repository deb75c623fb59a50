// The library's one plug-in: Quarn TileShear, registered with our FFGL layer at load time.
#include "QfxVersion.h"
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
  info.versionMajor = QFX_VERSION_MAJOR;
  info.versionMinor = QFX_VERSION_MINOR;
  info.description = "";
  info.about = "";
  info.factory = &ffgl::CreateInstance<IMAG_TileShear>;
  return info;
}

const ffgl::PluginInfo g_info = MakeInfo();
const ffgl::PluginRegistration g_registration(g_info);

}  // namespace
