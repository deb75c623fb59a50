// Host-side declarations of the FFGL 2.x binary interface.
//
// The host is deliberately independent of the plug-in side of this repository: it declares the
// union, the structs and the codes itself, so it can load any FFGL 2.x plug-in and so a mistake in
// one side's declarations cannot be hidden by sharing it with the other. Everything lives in the
// namespace fxhost, so these names never clash with a plug-in header that a test also includes.
//
// Layouts are the x86-64 ones (LP64 and LLP64 are identical for these structs); the static_asserts
// below pin every size and every offset that crosses the boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

// A plain C union, never given constructors: anything else changes how it is passed and returned.
union FFMixed {
  uint32_t UIntValue;
  void* PointerValue;
};

using FFInstanceID = void*;
using PlugMainFunc = FFMixed (*)(uint32_t functionCode, FFMixed inputValue, FFInstanceID instanceID);
using LogCallbackFunc = void (*)(char* message);
using SetLogCallbackFunc = void (*)(LogCallbackFunc callback);

// --- results
constexpr uint32_t kFFSuccess = 0;
constexpr uint32_t kFFFail = 0xFFFFFFFFu;
constexpr uint32_t kFFTrue = 1;
constexpr uint32_t kFFFalse = 0;

// --- function codes
enum FunctionCode : uint32_t {
  kGetInfo = 0,
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kGetInputStatus = 16,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kConnect = 21,
  kDisconnect = 22,
  kResize = 23,
  kGetNumParameterElements = 31,
  kGetParameterUsage = 32,
  kGetPluginShortName = 33,
  kInitialiseV2 = 34,
  kGetParameterElementName = 35,
  kGetParameterElementValue = 36,
  kSetParameterElementValue = 37,
  kSetBeatInfo = 38,
  kSetHostInfo = 39,
  kSetSampleRate = 40,
  kGetRange = 41,
  kGetThumbnail = 42,
  kGetParameterVisibility = 45,
  kGetParameterEvents = 46,
  kEnablePluginCap = 49,
  kGetParamGroup = 50,
  kGetParamDisplayName = 51,
};

// --- plug-in types
enum PluginType : uint32_t { kEffect = 0, kSource = 1, kMixer = 2 };

// --- parameter types
enum ParameterType : uint32_t {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeRed = 2,
  kTypeGreen = 3,
  kTypeBlue = 4,
  kTypeXPos = 5,
  kTypeYPos = 6,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeBuffer = 12,
  kTypeInteger = 13,
  kTypeFile = 14,
  kTypeText = 100,
  kTypeHue = 200,
  kTypeSaturation = 201,
  kTypeBrightness = 202,
  kTypeAlpha = 203,
};

// --- capabilities
enum Capability : uint32_t {
  kCapSetTime = 5,
  kCapMinimumInputFrames = 10,
  kCapMaximumInputFrames = 11,
  kCapTopLeftTextureOrientation = 16,
};

// --- structs
struct PluginInfoStruct {
  uint32_t APIMajorVersion;
  uint32_t APIMinorVersion;
  char PluginUniqueID[4];  // not NUL-terminated
  char PluginName[16];     // no NUL when exactly 16 long
  uint32_t PluginType;
};

struct PluginExtendedInfoStruct {
  uint32_t PluginMajorVersion;
  uint32_t PluginMinorVersion;
  const char* Description;
  const char* About;
  uint32_t FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct SetParameterStruct {
  uint32_t ParameterNumber;
  FFMixed NewParameterValue;
};

struct BeatInfoStruct {
  float bpm;
  float barPhase;
};

struct HostInfoStruct {
  const char* name;
  const char* version;
};

struct ViewportStruct {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

struct GetRangeStruct {
  uint32_t parameterNumber;
  float min;
  float max;
};

struct TextureStruct {
  uint32_t Width;
  uint32_t Height;
  uint32_t HardwareWidth;
  uint32_t HardwareHeight;
  uint32_t Handle;
};

struct ProcessOpenGLStruct {
  uint32_t numInputTextures;
  TextureStruct** inputTextures;
  uint32_t HostFBO;
};

struct GetElementStruct {  // used by codes 35 and 36
  uint32_t ParameterNumber;
  uint32_t ElementNumber;
};

struct GetStringStruct {  // used by codes 50 and 51
  uint32_t parameterNumber;
  char* address;
  uint32_t maxToWrite;
};

static_assert(sizeof(FFMixed) == 8 && alignof(FFMixed) == 8, "FFMixed is 8 bytes, align 8");
static_assert(sizeof(PluginInfoStruct) == 32, "info record");
static_assert(offsetof(PluginInfoStruct, PluginUniqueID) == 8, "info record");
static_assert(offsetof(PluginInfoStruct, PluginName) == 12, "info record");
static_assert(offsetof(PluginInfoStruct, PluginType) == 28, "info record");
static_assert(sizeof(PluginExtendedInfoStruct) == 40, "extended info");
static_assert(offsetof(PluginExtendedInfoStruct, Description) == 8, "extended info");
static_assert(offsetof(PluginExtendedInfoStruct, About) == 16, "extended info");
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataSize) == 24, "extended info");
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32, "extended info");
static_assert(sizeof(SetParameterStruct) == 16, "set-parameter");
static_assert(offsetof(SetParameterStruct, NewParameterValue) == 8, "set-parameter value at 8");
static_assert(sizeof(BeatInfoStruct) == 8, "beat info");
static_assert(sizeof(HostInfoStruct) == 16, "host info");
static_assert(sizeof(ViewportStruct) == 16, "viewport");
static_assert(sizeof(GetRangeStruct) == 12 && offsetof(GetRangeStruct, max) == 8, "get-range");
static_assert(sizeof(TextureStruct) == 20 && offsetof(TextureStruct, Handle) == 16, "texture");
static_assert(sizeof(ProcessOpenGLStruct) == 24, "process-OpenGL");
static_assert(offsetof(ProcessOpenGLStruct, inputTextures) == 8, "process-OpenGL");
static_assert(offsetof(ProcessOpenGLStruct, HostFBO) == 16, "process-OpenGL");
static_assert(sizeof(GetElementStruct) == 8, "element pair");
static_assert(sizeof(GetStringStruct) == 24, "get-string");
static_assert(offsetof(GetStringStruct, address) == 8, "get-string");
static_assert(offsetof(GetStringStruct, maxToWrite) == 16, "get-string");

// A pointer result is a failure when it is NULL or FF_FAIL zero-extended (what the SDK returns).
inline bool IsFailedPointer(const FFMixed& r) {
  return r.PointerValue == nullptr ||
         reinterpret_cast<uintptr_t>(r.PointerValue) == static_cast<uintptr_t>(kFFFail);
}

inline FFMixed MixedUInt(uint32_t v) {
  FFMixed m;
  m.PointerValue = nullptr;  // zero the whole union first: only the low 32 bits are meaningful
  m.UIntValue = v;
  return m;
}

inline FFMixed MixedPointer(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

}  // namespace fxhost
