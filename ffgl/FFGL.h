// The FFGL 2.x binary interface as seen from the plug-in side: the value union, the structs
// that cross the boundary (x86-64 layouts), function codes and constants. Written from the
// interface's published facts; layouts are pinned with static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A plain C union: no constructors, so that it travels in a register on every x86-64 ABI.
typedef union FFMixed {
  // Integer arguments and results, including float bits that the entry code copies in and out with
  // memcpy.
  uint32_t UIntValue;
  // The entry code writes null here before UIntValue, so an integer result has its upper four
  // bytes zero.
  void* PointerValue;
} FFMixed;

// The entry code hands out CFFGLPlugin pointers as ids and accepts back only those still on its
// live list.
typedef void* FFInstanceID;
typedef void (*PFNLog)(const char* message);

struct PluginInfoStruct {
  uint32_t APIMajorVersion;
  uint32_t APIMinorVersion;
  // Four bytes, no terminator: registration copies at most 4 here and at most 16 into the name,
  // leaving the rest zero.
  char PluginUniqueID[4];
  char PluginName[16];
  uint32_t PluginType;
};

struct PluginExtendedInfoStruct {
  uint32_t PluginMajorVersion;
  uint32_t PluginMinorVersion;
  const char* Description;
  const char* About;
  // Registration leaves both extended-data fields zero.
  uint32_t FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct RangeStruct {
  float min;
  float max;
};

struct SetParameterStruct {
  uint32_t ParameterNumber;
  FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

// The entry code refuses any of the four fields above 16384.
struct FFGLViewportStruct {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

struct GetRangeStruct {
  uint32_t parameterNumber;
  RangeStruct range;
};

// Width and Height are the used image, the Hardware pair the allocated texture. The entry code
// rejects zero sizes, a used size larger than the allocation, an allocation over 16384 and a
// Handle of 0.
struct FFGLTextureStruct {
  uint32_t Width;
  uint32_t Height;
  uint32_t HardwareWidth;
  uint32_t HardwareHeight;
  uint32_t Handle;
};

struct ProcessOpenGLStruct {
  uint32_t numInputTextures;
  // An array of numInputTextures pointers, each to one input's description.
  FFGLTextureStruct** inputTextures;
  uint32_t HostFBO;
};

struct GetParameterElementNameStruct {
  uint32_t ParameterNumber;
  uint32_t ElementNumber;
};
// One pair of parameter and element numbers serves all four of these queries.
typedef GetParameterElementNameStruct GetParameterElementValueStruct;
typedef GetParameterElementNameStruct GetFileParameterExtensionStruct;
typedef GetParameterElementNameStruct GetSeparatorElementIndexStruct;

struct SetParameterElementValueStruct {
  uint32_t ParameterNumber;
  uint32_t ElementNumber;
  FFMixed NewParameterValue;
};

struct GetThumbnailStruct {
  uint32_t width;
  uint32_t height;
  void* rgbaPixelBuffer;
};

struct GetStringStruct {
  uint32_t parameterNumber;
  // Receives at most maxToWrite bytes; the entry code appends no NUL.
  char* address;
  uint32_t maxToWrite;
};

struct FFGLParameterEvent {
  uint32_t ParameterNumber;
  // A set of FF_EVENT_FLAG_* bits, hence 64 bits wide.
  uint64_t eventFlags;
};

struct GetParameterEventsStruct {
  uint32_t numEvents;
  FFGLParameterEvent* events;
};

}  // extern "C"

// In PluginInfoStruct three 4-byte fields put PluginName at 12, and 12 + 16 + 4 = 32. A uint32_t
// followed by a pointer gets 4 bytes of padding, hence offset 8 and 16 bytes in
// SetParameterStruct. ProcessOpenGLStruct is 4 + 4 padding + 8, putting HostFBO at 16, then tail
// padding to 24.
static_assert(sizeof(FFMixed) == 8, "FFMixed is 8 bytes");
static_assert(sizeof(PluginInfoStruct) == 32 && offsetof(PluginInfoStruct, PluginName) == 12, "info layout");
static_assert(sizeof(PluginExtendedInfoStruct) == 40 && offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32, "ext info layout");
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, NewParameterValue) == 8, "set-parameter layout");
static_assert(sizeof(GetRangeStruct) == 12, "get-range layout");
static_assert(sizeof(FFGLTextureStruct) == 20, "texture layout");
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, HostFBO) == 16, "process layout");
static_assert(sizeof(SetParameterElementValueStruct) == 16 && offsetof(SetParameterElementValueStruct, NewParameterValue) == 8, "set-element layout");
static_assert(sizeof(GetThumbnailStruct) == 16, "thumbnail layout");
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, address) == 8 && offsetof(GetStringStruct, maxToWrite) == 16, "get-string layout");
static_assert(sizeof(FFGLParameterEvent) == 16 && offsetof(FFGLParameterEvent, eventFlags) == 8, "event layout");
static_assert(sizeof(GetParameterEventsStruct) == 16, "events layout");

// Results
constexpr uint32_t FF_SUCCESS = 0;
// All bits set; in a pointer result it is zero-extended to 0x00000000FFFFFFFF.
constexpr uint32_t FF_FAIL = 0xFFFFFFFFu;
constexpr uint32_t FF_TRUE = 1;
constexpr uint32_t FF_FALSE = 0;
constexpr uint32_t FF_SUPPORTED = 1;
constexpr uint32_t FF_UNSUPPORTED = 0;

// Function codes
enum : uint32_t {
  FF_GET_INFO = 0,
  // Every code marked retired is refused by the dispatch table.
  FF_INITIALISE = 1,  // retired
  FF_DEINITIALISE = 2,
  FF_PROCESSFRAME = 3,  // retired
  FF_GET_NUM_PARAMETERS = 4,
  FF_GET_PARAMETER_NAME = 5,
  FF_GET_PARAMETER_DEFAULT = 6,
  FF_GET_PARAMETER_DISPLAY = 7,
  FF_SET_PARAMETER = 8,
  FF_GET_PARAMETER = 9,
  FF_GET_PLUGIN_CAPS = 10,
  FF_INSTANTIATE = 11,    // retired
  FF_DEINSTANTIATE = 12,  // retired
  FF_GET_EXTENDED_INFO = 13,
  FF_PROCESSFRAMECOPY = 14,  // retired
  FF_GET_PARAMETER_TYPE = 15,
  FF_GET_INPUT_STATUS = 16,
  FF_PROCESS_OPENGL = 17,
  FF_INSTANTIATE_GL = 18,
  FF_DEINSTANTIATE_GL = 19,
  FF_SET_TIME = 20,
  FF_CONNECT = 21,
  FF_DISCONNECT = 22,
  FF_RESIZE = 23,
  // Codes 24 to 30 have no name here; the dispatch refuses any code without a row.
  FF_GET_NUM_PARAMETER_ELEMENTS = 31,
  FF_GET_PARAMETER_USAGE = 32,
  FF_GET_PLUGIN_SHORT_NAME = 33,
  FF_INITIALISE_V2 = 34,
  FF_GET_PARAMETER_ELEMENT_NAME = 35,
  FF_GET_PARAMETER_ELEMENT_VALUE = 36,
  FF_SET_PARAMETER_ELEMENT_VALUE = 37,
  FF_SET_BEATINFO = 38,
  FF_SET_HOSTINFO = 39,
  FF_SET_SAMPLERATE = 40,
  FF_GET_RANGE = 41,
  FF_GET_THUMBNAIL = 42,
  FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
  FF_GET_FILE_PARAMETER_EXTENSION = 44,
  FF_GET_PRAMETER_VISIBILITY = 45,
  FF_GET_PARAMETER_EVENTS = 46,
  FF_GET_NUM_ELEMENT_SEPARATORS = 47,
  FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
  FF_ENABLE_PLUGIN_CAP = 49,
  FF_GET_PARAM_GROUP = 50,
  FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Plug-in types
enum : uint32_t { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

// Parameter types
enum : uint32_t {
  FF_TYPE_BOOLEAN = 0,
  FF_TYPE_EVENT = 1,
  FF_TYPE_RED = 2,
  FF_TYPE_GREEN = 3,
  FF_TYPE_BLUE = 4,
  FF_TYPE_XPOS = 5,
  FF_TYPE_YPOS = 6,
  FF_TYPE_STANDARD = 10,
  // An option parameter reports its element count, and its range as 0 to count − 1.
  FF_TYPE_OPTION = 11,
  FF_TYPE_BUFFER = 12,
  FF_TYPE_INTEGER = 13,
  FF_TYPE_FILE = 14,
  // Text and file parameters are refused by FF_SET_PARAMETER.
  FF_TYPE_TEXT = 100,
  FF_TYPE_HUE = 200,
  FF_TYPE_SATURATION = 201,
  FF_TYPE_BRIGHTNESS = 202,
  FF_TYPE_ALPHA = 203,
};

// Capabilities
enum : uint32_t {
  // FF_CAP_SET_TIME is answered as supported, the two input-frame counts come from the plug-in,
  // and every other capability is unsupported.
  FF_CAP_SET_TIME = 5,
  FF_CAP_MINIMUM_INPUT_FRAMES = 10,
  FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
  // Not offered: FF_ENABLE_PLUGIN_CAP is always refused.
  FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

enum : uint32_t { FF_USAGE_STANDARD = 0, FF_USAGE_FFT = 1 };
enum : uint32_t { FF_INPUT_NOTINUSE = 0, FF_INPUT_INUSE = 1 };
enum : uint64_t {
  // Separate bits that combine in eventFlags; this plug-in always reports zero events.
  FF_EVENT_FLAG_VISIBILITY = 0x01,
  FF_EVENT_FLAG_DISPLAY_NAME = 0x02,
  FF_EVENT_FLAG_VALUE = 0x04,
  FF_EVENT_FLAG_ELEMENTS = 0x08,
};
