// Loading a frei0r filter module through its exports, as a host does: for f0rhost and the tests.
#pragma once

#include <cstdio>
#include <string>

#include "frei0r/Frei0rABI.h"

#ifdef _WIN32
#include <windows.h>

#include "host/platform/WinText.h"
#else
#include <dlfcn.h>
#endif

namespace f0r {

// The nine frei0r exports a host calls, all null until Load resolves them.
struct Module {
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(PluginInfo*) = nullptr;
  void (*paramInfo)(ParamInfo*, int) = nullptr;
  Instance (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(Instance) = nullptr;
  void (*setParam)(Instance, Param, int) = nullptr;
  void (*getParam)(Instance, Param, int) = nullptr;
  void (*update)(Instance, double, const uint32_t*, uint32_t*) = nullptr;
};

// Returns null when the library does not export `name`.
inline void* Symbol(void* lib, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
  return dlsym(lib, name);
#endif
}

// Opens the module and looks up each export by its frei0r name. It fails, with a message on
// stderr, when the library will not load or when any of the nine exports is missing.
inline bool Load(const std::string& path, Module* m) {
#ifdef _WIN32
  // The path is converted from UTF-8 so that non-ASCII paths reach the wide Windows loader intact.
  void* lib = LoadLibraryW(fxhost::WideFromUtf8(path).c_str());
#else
  // RTLD_NOW binds all of the module's symbols at load, so unresolved ones fail here rather than
  // during a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
  // afterwards.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return false;
  }
  m->init = reinterpret_cast<int (*)()>(Symbol(lib, "f0r_init"));
  m->deinit = reinterpret_cast<void (*)()>(Symbol(lib, "f0r_deinit"));
  m->pluginInfo = reinterpret_cast<void (*)(PluginInfo*)>(Symbol(lib, "f0r_get_plugin_info"));
  m->paramInfo = reinterpret_cast<void (*)(ParamInfo*, int)>(Symbol(lib, "f0r_get_param_info"));
  m->construct = reinterpret_cast<Instance (*)(unsigned, unsigned)>(Symbol(lib, "f0r_construct"));
  m->destruct = reinterpret_cast<void (*)(Instance)>(Symbol(lib, "f0r_destruct"));
  m->setParam = reinterpret_cast<void (*)(Instance, Param, int)>(Symbol(lib, "f0r_set_param_value"));
  m->getParam = reinterpret_cast<void (*)(Instance, Param, int)>(Symbol(lib, "f0r_get_param_value"));
  m->update = reinterpret_cast<void (*)(Instance, double, const uint32_t*, uint32_t*)>(Symbol(lib, "f0r_update"));
  // Every export is required. On failure, m still holds the pointers that were resolved before the
  // check.
  if (!m->init || !m->deinit || !m->pluginInfo || !m->paramInfo || !m->construct || !m->destruct || !m->setParam ||
      !m->getParam || !m->update) {
    std::fprintf(stderr, "%s is not a frei0r module\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace f0r
