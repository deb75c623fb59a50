// The frei0r 1.2 plug-in interface as a filter module implements it: the exported C functions,
// the information records and the constants, written from the interface's documented facts.
//
// A host loads the module (dlopen / LoadLibrary), calls f0r_init once, reads the plug-in and
// parameter records, makes instances with f0r_construct and calls f0r_update per frame with the
// time in seconds (see TimeBase.h for a host that does otherwise). Frames are width x height
// 32-bit pixels, rows from the top, bytes R, G, B, A in memory for the RGBA8888 colour model, with
// straight (not premultiplied) alpha.
//
// Parameter values travel through an untyped pointer to the value: a double for
// F0R_PARAM_DOUBLE (and BOOL), a pointer to char* for F0R_PARAM_STRING. A string handed to the
// module belongs to the host; a string the module hands back stays owned by the module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace f0r {

constexpr int kMajorVersion = 1;  // the interface version the module reports
constexpr int kMinorVersion = 2;

enum PluginType : int { kFilter = 0, kSource = 1, kMixer2 = 2, kMixer3 = 3 };
enum ColorModel : int { kBgra8888 = 0, kRgba8888 = 1, kPacked32 = 2 };
enum ParamType : int { kParamBool = 0, kParamDouble = 1, kParamColor = 2, kParamPosition = 3, kParamString = 4 };

struct PluginInfo {
  const char* name;
  const char* author;
  int plugin_type;
  int color_model;
  int frei0r_version;
  int major_version;
  int minor_version;
  int num_params;
  const char* explanation;
};

struct ParamInfo {
  const char* name;
  int type;
  const char* explanation;
};

using Instance = void*;
using Param = void*;

// Pinned layouts (x86-64, LP64 and LLP64 alike): hosts were compiled against these.
static_assert(sizeof(PluginInfo) == 48 && offsetof(PluginInfo, plugin_type) == 16, "plug-in record");
static_assert(offsetof(PluginInfo, num_params) == 36 && offsetof(PluginInfo, explanation) == 40, "plug-in record");
static_assert(sizeof(ParamInfo) == 24 && offsetof(ParamInfo, type) == 8, "parameter record");
static_assert(offsetof(ParamInfo, explanation) == 16, "parameter record");

}  // namespace f0r

#ifdef _WIN32
#define QFX_F0R_EXPORT extern "C" __declspec(dllexport)
#else
#define QFX_F0R_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QFX_F0R_EXPORT int f0r_init(void);
QFX_F0R_EXPORT void f0r_deinit(void);
QFX_F0R_EXPORT void f0r_get_plugin_info(f0r::PluginInfo* info);
QFX_F0R_EXPORT void f0r_get_param_info(f0r::ParamInfo* info, int param_index);
QFX_F0R_EXPORT f0r::Instance f0r_construct(unsigned int width, unsigned int height);
QFX_F0R_EXPORT void f0r_destruct(f0r::Instance instance);
QFX_F0R_EXPORT void f0r_set_param_value(f0r::Instance instance, f0r::Param param, int param_index);
QFX_F0R_EXPORT void f0r_get_param_value(f0r::Instance instance, f0r::Param param, int param_index);
QFX_F0R_EXPORT void f0r_update(f0r::Instance instance, double time, const uint32_t* inframe, uint32_t* outframe);
