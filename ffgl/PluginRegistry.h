// The one plug-in description of this library: information record and factory, handed to the
// entry layer by a single static registration object at library load.
#pragma once

#include <cstdint>

#include "ffgl/FFGL.h"

class CFFGLPlugin;

namespace ffgl {

struct PluginInfo {
  const char* uniqueId = "";     // exactly four characters
  const char* name = "";         // at most 16 characters
  uint32_t type = FF_EFFECT;
  uint32_t apiMajor = 2;
  uint32_t apiMinor = 1;
  uint32_t versionMajor = 1;
  uint32_t versionMinor = 0;
  const char* description = "";
  const char* about = "";
  CFFGLPlugin* (*factory)() = nullptr;  // makes one instance; no GL calls allowed
};

class PluginRegistration {
 public:
  explicit PluginRegistration(const PluginInfo& info);
};

// The registered description, or nullptr when the library registered none.
const PluginInfo* RegisteredPlugin();

template <typename T>
CFFGLPlugin* CreateInstance() {
  return new T();
}

}  // namespace ffgl
