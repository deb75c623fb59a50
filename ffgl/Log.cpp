#include "ffgl/Log.h"

#include <atomic>

namespace ffgl {
namespace {
// Instances of different contexts may log from different threads.
std::atomic<PFNLog> g_logCallback{nullptr};
}  // namespace

void SetHostLogCallback(PFNLog callback) { g_logCallback.store(callback); }

void Log(const char* message) {
  const PFNLog callback = g_logCallback.load();
  if (callback && message) callback(message);
}

}  // namespace ffgl
