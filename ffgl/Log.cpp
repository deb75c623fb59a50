#include "ffgl/Log.h"

namespace ffgl {
namespace {
PFNLog g_logCallback = nullptr;
}

void SetHostLogCallback(PFNLog callback) { g_logCallback = callback; }

void Log(const char* message) {
  if (g_logCallback && message) g_logCallback(message);
}

}  // namespace ffgl
