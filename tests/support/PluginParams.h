// Looking up a loaded plug-in's parameters by name, for tests that drive it through plugMain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "host/loader/PluginLibrary.h"

namespace qfxtest {

// The host index of the parameter named `name`; a test failure (and 0) when there is none.
inline uint32_t ParamIndex(const fxhost::PluginLibrary& lib, const char* name) {
  const uint32_t n = lib.NumParameters();
  for (uint32_t i = 0; i < n && n != fxhost::kFFFail; ++i)
    if (lib.ParameterName(i) == name) return i;
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

}  // namespace qfxtest
