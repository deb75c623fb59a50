// plugMain and SetLogCallback: the two exports of the plug-in. Every input from the host is
// checked here before it reaches an instance: null pointers, unknown or retired codes, instance
// ids this library never gave out, parameter indices out of range, non-finite values and
// unusable sizes are all answered with FF_FAIL (or the failure pointer for pointer results).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ffgl/CurrentContext.h"
#include "ffgl/FFGL.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/GLLoader.h"
#include "ffgl/Log.h"
#include "ffgl/PluginRegistry.h"

#ifdef _WIN32
// ffgl/exports.def names the two exports of the DLL, with their plain C names (x64 applies no
// decoration to either calling convention).
#define FFGL_EXPORT extern "C"
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {
namespace {

const PluginInfo* g_registered = nullptr;
std::unique_ptr<CFFGLPlugin> g_prototype;
std::vector<CFFGLPlugin*> g_instances;  // live instances: the only ids we accept back
// Guards the prototype and the list of live instances: a host with several GL contexts may call
// from one thread per context. An instance itself is called from one thread at a time.
std::recursive_mutex g_lock;

// Sizes beyond this are refused: no GL implementation we target makes textures that large.
constexpr uint32_t kMaxDimension = 16384;

PluginInfoStruct g_infoStruct;
PluginExtendedInfoStruct g_extendedInfo;

FFMixed Result(uint32_t v) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}

FFMixed Pointer(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

FFMixed FloatResult(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return Result(bits);
}

float FloatFrom(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Pointer results signal failure with FF_FAIL zero-extended (as hosts expect for these codes).
FFMixed FailPointer() { return Result(FF_FAIL); }

bool EnsurePrototype() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (g_prototype) return true;
  if (!g_registered || !g_registered->factory) return false;
  g_prototype.reset(g_registered->factory());
  return g_prototype != nullptr;
}

CFFGLPlugin* LiveInstance(FFInstanceID id) {
  if (!id) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  for (CFFGLPlugin* p : g_instances)
    if (p == id) return p;
  return nullptr;
}

// Metadata comes from the instance when a live one is named, else from the prototype.
CFFGLPlugin* MetadataSource(FFInstanceID id) {
  if (CFFGLPlugin* inst = LiveInstance(id)) return inst;
  return EnsurePrototype() ? g_prototype.get() : nullptr;
}

bool ValidViewport(const FFGLViewportStruct* vp) {
  return vp && vp->width <= kMaxDimension && vp->height <= kMaxDimension && vp->x <= kMaxDimension &&
         vp->y <= kMaxDimension;
}

bool ValidProcessInput(const ProcessOpenGLStruct* pd, unsigned minInputs) {
  if (!pd) return false;
  if (pd->numInputTextures < minInputs) return false;
  if (pd->numInputTextures > 0 && !pd->inputTextures) return false;
  for (uint32_t i = 0; i < pd->numInputTextures && i < 64; ++i) {
    const FFGLTextureStruct* t = pd->inputTextures[i];
    if (!t) return false;
    if (t->Width == 0 || t->Height == 0 || t->HardwareWidth == 0 || t->HardwareHeight == 0) return false;
    if (t->Width > t->HardwareWidth || t->Height > t->HardwareHeight) return false;
    if (t->HardwareWidth > kMaxDimension || t->HardwareHeight > kMaxDimension) return false;
    if (t->Handle == 0) return false;
  }
  return true;
}

uint32_t CopyString(const std::string& s, char* address, uint32_t maxToWrite) {
  const size_t n = s.size() < maxToWrite ? s.size() : maxToWrite;
  std::memcpy(address, s.data(), n);  // no terminating NUL, by the interface's convention
  return FF_SUCCESS;
}

FFMixed Instantiate(const FFGLViewportStruct* viewport) {
  if (!ValidViewport(viewport) || !g_registered || !g_registered->factory) return FailPointer();
  if (!EnsurePrototype()) return FailPointer();
  // Every GL call needs the host's context current; without one there is nothing to initialise.
  if (!ffglex::HasCurrentGLContext()) {
    Log("No GL context is current: the instance cannot be created");
    return FailPointer();
  }
  // The plug-in loads its own GL entry points: the host is not required to have done it.
  if (!ffglex::LoadGLEntryPoints()) {
    Log("GL entry points could not be loaded");
    return FailPointer();
  }
  std::unique_ptr<CFFGLPlugin> inst(g_registered->factory());
  if (!inst) return FailPointer();
  {
    // Every new instance starts from the prototype's defaults.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_prototype) return FailPointer();
    for (size_t i = 0; i < inst->GetNumParams(); ++i) {
      const ffglqs::Param* proto = g_prototype->GetParam(i);
      if (proto) inst->GetParam(i)->SetValue(proto->GetDefault());
    }
  }
  if (inst->InitGL(viewport) != FF_SUCCESS) {
    inst->DeInitGL();
    return FailPointer();
  }
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  g_instances.push_back(inst.get());
  return Pointer(inst.release());
}

FFMixed Deinstantiate(CFFGLPlugin* inst) {
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (auto it = g_instances.begin(); it != g_instances.end(); ++it) {
      if (*it == inst) {
        g_instances.erase(it);
        break;
      }
    }
  }
  if (ffglex::HasCurrentGLContext()) {
    inst->DeInitGL();
  } else {
    inst->AbandonGL();
    Log("No GL context is current at GL teardown: the instance's GL objects could not be released");
  }
  delete inst;
  return Result(FF_SUCCESS);
}

// >>one handler per function code -------------------------------------------------------------
// Each takes the call's input and the plug-in object its row names (see kCalls).

FFMixed GetInfo(FFMixed, CFFGLPlugin*) { return g_registered ? Pointer(&g_infoStruct) : FailPointer(); }
FFMixed Initialise(FFMixed, CFFGLPlugin*) { return Result(EnsurePrototype() ? FF_SUCCESS : FF_FAIL); }
FFMixed Deinitialise(FFMixed, CFFGLPlugin*) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  g_prototype.reset();
  return Result(FF_SUCCESS);
}
FFMixed GetExtendedInfo(FFMixed, CFFGLPlugin*) { return g_registered ? Pointer(&g_extendedInfo) : FailPointer(); }
FFMixed GetShortName(FFMixed, CFFGLPlugin*) { return Pointer(nullptr); }
FFMixed GetThumbnail(FFMixed in, CFFGLPlugin*) {
  auto* t = static_cast<GetThumbnailStruct*>(in.PointerValue);
  if (t) t->width = t->height = 0;
  return Result(FF_FAIL);
}
FFMixed InstantiateGL(FFMixed in, CFFGLPlugin*) {
  return Instantiate(static_cast<const FFGLViewportStruct*>(in.PointerValue));
}

// ---- parameter metadata (from a live instance when one is named, else the prototype) ----

FFMixed GetNumParameters(FFMixed, CFFGLPlugin* src) { return Result(uint32_t(src->GetNumParams())); }
FFMixed GetParameterName(FFMixed in, CFFGLPlugin* src) {
  const ffglqs::Param* p = src->GetParam(in.UIntValue);
  return p ? Pointer(p->GetName().c_str()) : Pointer(nullptr);
}
FFMixed GetParameterDefault(FFMixed in, CFFGLPlugin* src) {
  const ffglqs::Param* p = src->GetParam(in.UIntValue);
  return p ? FloatResult(p->GetDefault()) : Result(FF_FAIL);
}
FFMixed GetParameterType(FFMixed in, CFFGLPlugin* src) {
  const ffglqs::Param* p = src->GetParam(in.UIntValue);
  return Result(p ? p->GetType() : FF_FAIL);
}
FFMixed GetParameterUsage(FFMixed in, CFFGLPlugin* src) {
  return Result(src->GetParam(in.UIntValue) ? FF_USAGE_STANDARD : FF_FAIL);
}
FFMixed GetParameterVisibility(FFMixed in, CFFGLPlugin* src) {
  return Result(src->GetParam(in.UIntValue) ? 1u : FF_FAIL);
}
FFMixed GetNumParameterElements(FFMixed in, CFFGLPlugin* src) {
  const ffglqs::Param* p = src->GetParam(in.UIntValue);
  if (!p) return Result(FF_FAIL);
  if (p->GetType() == FF_TYPE_OPTION) return Result(uint32_t(p->GetNumElements()));
  return Result(p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT ? 0u : 1u);
}
FFMixed GetParameterElementName(FFMixed in, CFFGLPlugin* src) {
  auto* pair = static_cast<GetParameterElementNameStruct*>(in.PointerValue);
  if (!pair) return Pointer(nullptr);
  const ffglqs::Param* p = src->GetParam(pair->ParameterNumber);
  if (!p || pair->ElementNumber >= p->GetNumElements()) return Pointer(nullptr);
  return Pointer(p->GetElementName(pair->ElementNumber));
}
FFMixed GetParameterElementValue(FFMixed in, CFFGLPlugin* src) {
  auto* pair = static_cast<GetParameterElementValueStruct*>(in.PointerValue);
  if (!pair) return Result(FF_FAIL);
  const ffglqs::Param* p = src->GetParam(pair->ParameterNumber);
  if (!p || pair->ElementNumber >= p->GetNumElements()) return Result(FF_FAIL);
  return FloatResult(p->GetElementValue(pair->ElementNumber));
}
FFMixed GetRange(FFMixed in, CFFGLPlugin* src) {
  auto* r = static_cast<GetRangeStruct*>(in.PointerValue);
  if (!r) return Result(FF_FAIL);
  const ffglqs::Param* p = src->GetParam(r->parameterNumber);
  if (!p) return Result(FF_FAIL);
  if (p->GetType() == FF_TYPE_OPTION) {
    const size_t n = p->GetNumElements();
    r->range = RangeStruct{0.0f, n > 1 ? float(n - 1) : 0.0f};
  } else {
    r->range = p->GetRange();
  }
  return Result(FF_SUCCESS);
}
FFMixed GetPluginCaps(FFMixed in, CFFGLPlugin* src) {
  switch (in.UIntValue) {
    case FF_CAP_SET_TIME:
      return Result(FF_SUPPORTED);
    case FF_CAP_MINIMUM_INPUT_FRAMES:
      return Result(src->GetMinInputs());
    case FF_CAP_MAXIMUM_INPUT_FRAMES:
      return Result(src->GetMaxInputs());
    default:
      return Result(FF_UNSUPPORTED);
  }
}
FFMixed GetNumFileParameterExtensions(FFMixed in, CFFGLPlugin* src) {
  return Result(src->GetParam(in.UIntValue) ? 0u : FF_FAIL);
}
FFMixed GetFileParameterExtension(FFMixed, CFFGLPlugin*) { return Pointer(nullptr); }
FFMixed GetNumElementSeparators(FFMixed, CFFGLPlugin*) { return Result(0); }
FFMixed GetSeparatorElementIndex(FFMixed, CFFGLPlugin*) { return Result(FF_FAIL); }
FFMixed GetParamGroup(FFMixed in, CFFGLPlugin* src) {
  auto* gs = static_cast<GetStringStruct*>(in.PointerValue);
  if (!gs || !gs->address || gs->maxToWrite == 0 || !src->GetParam(gs->parameterNumber)) return Result(FF_FAIL);
  return Result(FF_SUCCESS);  // no groups: nothing written
}

// ---- calls on a live instance ----

FFMixed ProcessOpenGL(FFMixed in, CFFGLPlugin* inst) {
  auto* pd = static_cast<ProcessOpenGLStruct*>(in.PointerValue);
  if (!ValidProcessInput(pd, inst->GetMinInputs())) return Result(FF_FAIL);
  // Drawing needs the host's context current; without one no GL call is made at all.
  if (!ffglex::HasCurrentGLContext()) return Result(FF_FAIL);
  // A name that is no texture of this context would leave a GL error in the host's context.
  for (uint32_t i = 0; i < pd->numInputTextures && i < inst->GetMaxInputs(); ++i)
    if (!glIsTexture(pd->inputTextures[i]->Handle)) return Result(FF_FAIL);
  return Result(inst->ProcessOpenGL(pd));
}
FFMixed DeinstantiateGL(FFMixed, CFFGLPlugin* inst) { return Deinstantiate(inst); }
FFMixed SetParameter(FFMixed in, CFFGLPlugin* inst) {
  auto* sp = static_cast<SetParameterStruct*>(in.PointerValue);
  if (!sp) return Result(FF_FAIL);
  ffglqs::Param* p = inst->GetParam(sp->ParameterNumber);
  if (!p || p->GetType() == FF_TYPE_TEXT || p->GetType() == FF_TYPE_FILE) return Result(FF_FAIL);
  return Result(inst->SetFloatParameter(sp->ParameterNumber, FloatFrom(sp->NewParameterValue.UIntValue)));
}
FFMixed GetParameter(FFMixed in, CFFGLPlugin* inst) {
  if (!inst->GetParam(in.UIntValue)) return Result(FF_FAIL);
  return FloatResult(inst->GetFloatParameter(in.UIntValue));
}
FFMixed GetParameterDisplay(FFMixed in, CFFGLPlugin* inst) {
  ffglqs::Param* p = inst->GetParam(in.UIntValue);
  if (!p) return FailPointer();
  // Per-library buffer, valid until the next call, 15 characters at most plus NUL.
  thread_local char display[16];
  const float v = p->GetValue();
  const size_t element = size_t(std::lround(v));
  if (p->GetType() == FF_TYPE_OPTION && v >= 0.0f && element < p->GetNumElements())
    std::snprintf(display, sizeof display, "%s", p->GetElementName(element));
  else
    std::snprintf(display, sizeof display, "%f", double(v));
  return Pointer(display);
}
FFMixed GetParamDisplayName(FFMixed in, CFFGLPlugin* inst) {
  auto* gs = static_cast<GetStringStruct*>(in.PointerValue);
  if (!gs || !gs->address || gs->maxToWrite == 0) return Result(FF_FAIL);
  const ffglqs::Param* p = inst->GetParam(gs->parameterNumber);
  if (!p) return Result(FF_FAIL);
  return Result(CopyString(p->GetDisplayName(), gs->address, gs->maxToWrite));
}
FFMixed SetTime(FFMixed in, CFFGLPlugin* inst) {
  auto* t = static_cast<const double*>(in.PointerValue);
  if (!t || !std::isfinite(*t)) return Result(FF_FAIL);
  inst->SetHostTime(*t);
  return Result(FF_SUCCESS);
}
FFMixed SetBeatInfo(FFMixed in, CFFGLPlugin* inst) {
  auto* b = static_cast<const SetBeatinfoStruct*>(in.PointerValue);
  if (!b || !std::isfinite(b->bpm) || !std::isfinite(b->barPhase)) return Result(FF_FAIL);
  inst->SetBeatInfo(b->bpm, b->barPhase);
  return Result(FF_SUCCESS);
}
FFMixed SetHostInfo(FFMixed in, CFFGLPlugin* inst) {
  auto* h = static_cast<const SetHostinfoStruct*>(in.PointerValue);
  if (!h) return Result(FF_FAIL);
  inst->SetHostInfo(h->name, h->version);
  return Result(FF_SUCCESS);
}
FFMixed SetSampleRate(FFMixed in, CFFGLPlugin* inst) {
  inst->SetSampleRate(in.UIntValue);
  return Result(FF_SUCCESS);
}
FFMixed ResizeGL(FFMixed in, CFFGLPlugin* inst) {
  auto* vp = static_cast<const FFGLViewportStruct*>(in.PointerValue);
  if (!ValidViewport(vp)) return Result(FF_FAIL);
  return Result(inst->Resize(vp));
}
FFMixed Succeed(FFMixed, CFFGLPlugin*) { return Result(FF_SUCCESS); }
FFMixed Refuse(FFMixed, CFFGLPlugin*) { return Result(FF_FAIL); }
FFMixed GetInputStatus(FFMixed in, CFFGLPlugin* inst) {
  return Result(in.UIntValue < inst->GetMaxInputs() ? FF_INPUT_INUSE : FF_FAIL);
}
FFMixed GetParameterEvents(FFMixed in, CFFGLPlugin*) {
  auto* ev = static_cast<GetParameterEventsStruct*>(in.PointerValue);
  if (!ev) return Result(FF_FAIL);
  ev->numEvents = 0;  // parameters never change on their own
  return Result(FF_SUCCESS);
}

// >>the dispatch table -----------------------------------------------------------------------

// What a row's handler is given: nothing, the object that answers parameter metadata (the named
// live instance, else the prototype), or the named live instance. Retired codes are refused, so
// that an FFGL 1.x host sees this plug-in as incompatible; so is any code without a row.
enum class Target { kNone, kMetadata, kInstance, kRetired };

struct Call {
  uint32_t code;
  Target target;
  FFMixed (*handle)(FFMixed in, CFFGLPlugin* target);
};

constexpr Call kCalls[] = {
    {FF_INITIALISE, Target::kRetired, nullptr},
    {FF_PROCESSFRAME, Target::kRetired, nullptr},
    {FF_INSTANTIATE, Target::kRetired, nullptr},
    {FF_DEINSTANTIATE, Target::kRetired, nullptr},
    {FF_PROCESSFRAMECOPY, Target::kRetired, nullptr},

    {FF_GET_INFO, Target::kNone, GetInfo},
    {FF_INITIALISE_V2, Target::kNone, Initialise},
    {FF_DEINITIALISE, Target::kNone, Deinitialise},
    {FF_GET_EXTENDED_INFO, Target::kNone, GetExtendedInfo},
    {FF_GET_PLUGIN_SHORT_NAME, Target::kNone, GetShortName},
    {FF_GET_THUMBNAIL, Target::kNone, GetThumbnail},
    {FF_INSTANTIATE_GL, Target::kNone, InstantiateGL},

    {FF_GET_NUM_PARAMETERS, Target::kMetadata, GetNumParameters},
    {FF_GET_PARAMETER_NAME, Target::kMetadata, GetParameterName},
    {FF_GET_PARAMETER_DEFAULT, Target::kMetadata, GetParameterDefault},
    {FF_GET_PARAMETER_TYPE, Target::kMetadata, GetParameterType},
    {FF_GET_PARAMETER_USAGE, Target::kMetadata, GetParameterUsage},
    {FF_GET_PRAMETER_VISIBILITY, Target::kMetadata, GetParameterVisibility},
    {FF_GET_NUM_PARAMETER_ELEMENTS, Target::kMetadata, GetNumParameterElements},
    {FF_GET_PARAMETER_ELEMENT_NAME, Target::kMetadata, GetParameterElementName},
    {FF_GET_PARAMETER_ELEMENT_VALUE, Target::kMetadata, GetParameterElementValue},
    {FF_GET_RANGE, Target::kMetadata, GetRange},
    {FF_GET_PLUGIN_CAPS, Target::kMetadata, GetPluginCaps},
    {FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, Target::kMetadata, GetNumFileParameterExtensions},
    {FF_GET_FILE_PARAMETER_EXTENSION, Target::kMetadata, GetFileParameterExtension},
    {FF_GET_NUM_ELEMENT_SEPARATORS, Target::kMetadata, GetNumElementSeparators},
    {FF_GET_SEPARATOR_ELEMENT_INDEX, Target::kMetadata, GetSeparatorElementIndex},
    {FF_GET_PARAM_GROUP, Target::kMetadata, GetParamGroup},

    {FF_PROCESS_OPENGL, Target::kInstance, ProcessOpenGL},
    {FF_DEINSTANTIATE_GL, Target::kInstance, DeinstantiateGL},
    {FF_SET_PARAMETER, Target::kInstance, SetParameter},
    {FF_GET_PARAMETER, Target::kInstance, GetParameter},
    {FF_GET_PARAMETER_DISPLAY, Target::kInstance, GetParameterDisplay},
    {FF_GET_PARAM_DISPLAY_NAME, Target::kInstance, GetParamDisplayName},
    {FF_SET_TIME, Target::kInstance, SetTime},
    {FF_SET_BEATINFO, Target::kInstance, SetBeatInfo},
    {FF_SET_HOSTINFO, Target::kInstance, SetHostInfo},
    {FF_SET_SAMPLERATE, Target::kInstance, SetSampleRate},
    {FF_RESIZE, Target::kInstance, ResizeGL},
    {FF_CONNECT, Target::kInstance, Succeed},
    {FF_DISCONNECT, Target::kInstance, Succeed},
    {FF_GET_INPUT_STATUS, Target::kInstance, GetInputStatus},
    {FF_GET_PARAMETER_EVENTS, Target::kInstance, GetParameterEvents},
    {FF_ENABLE_PLUGIN_CAP, Target::kInstance, Refuse},            // top-left orientation is not offered
    {FF_SET_PARAMETER_ELEMENT_VALUE, Target::kInstance, Refuse},  // no buffer parameters
};

constexpr bool EveryRowIsWellFormed() {
  for (size_t i = 0; i < sizeof kCalls / sizeof kCalls[0]; ++i) {
    if ((kCalls[i].handle == nullptr) != (kCalls[i].target == Target::kRetired)) return false;
    for (size_t j = 0; j < i; ++j)
      if (kCalls[j].code == kCalls[i].code) return false;
  }
  return true;
}
static_assert(EveryRowIsWellFormed(), "one row per code; every row but the retired ones has a handler");

// Failures are FF_FAIL, zero-extended for the codes whose result is a pointer, as hosts expect.
FFMixed Dispatch(uint32_t code, FFMixed in, FFInstanceID id) {
  for (const Call& call : kCalls) {
    if (call.code != code) continue;
    CFFGLPlugin* target = nullptr;
    switch (call.target) {
      case Target::kRetired:
        return FailPointer();
      case Target::kNone:
        break;
      case Target::kMetadata:
        target = MetadataSource(id);
        break;
      case Target::kInstance:
        target = LiveInstance(id);
        break;
    }
    if (call.target != Target::kNone && !target) return FailPointer();
    return call.handle(in, target);
  }
  return FailPointer();
}

}  // namespace

PluginRegistration::PluginRegistration(const PluginInfo& info) {
  g_registered = &info;
  std::memset(&g_infoStruct, 0, sizeof g_infoStruct);
  g_infoStruct.APIMajorVersion = info.apiMajor;
  g_infoStruct.APIMinorVersion = info.apiMinor;
  std::memcpy(g_infoStruct.PluginUniqueID, info.uniqueId, std::min<size_t>(4, std::strlen(info.uniqueId)));
  std::memcpy(g_infoStruct.PluginName, info.name, std::min<size_t>(16, std::strlen(info.name)));
  g_infoStruct.PluginType = info.type;
  std::memset(&g_extendedInfo, 0, sizeof g_extendedInfo);
  g_extendedInfo.PluginMajorVersion = info.versionMajor;
  g_extendedInfo.PluginMinorVersion = info.versionMinor;
  g_extendedInfo.Description = info.description;
  g_extendedInfo.About = info.about;
}

const PluginInfo* RegisteredPlugin() { return g_registered; }

}  // namespace ffgl

FFGL_EXPORT FFMixed plugMain(uint32_t functionCode, FFMixed inputValue, FFInstanceID instanceID) {
  try {
    return ffgl::Dispatch(functionCode, inputValue, instanceID);
  } catch (...) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = FF_FAIL;
    return m;
  }
}

FFGL_EXPORT void SetLogCallback(PFNLog callback) { ffgl::SetHostLogCallback(callback); }
