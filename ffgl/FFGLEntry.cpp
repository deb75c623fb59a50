// plugMain and SetLogCallback: the two exports of the plug-in. Every input from the host is
// checked here before it reaches an instance: null pointers, unknown or retired codes, instance
// ids this library never gave out, parameter indices out of range, non-finite values and
// unusable sizes are all answered with FF_FAIL (or the failure pointer for pointer results).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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
  if (g_prototype) return true;
  if (!g_registered || !g_registered->factory) return false;
  g_prototype.reset(g_registered->factory());
  return g_prototype != nullptr;
}

CFFGLPlugin* LiveInstance(FFInstanceID id) {
  if (!id) return nullptr;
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
  // Every new instance starts from the prototype's defaults.
  for (size_t i = 0; i < inst->GetNumParams(); ++i) {
    const ffglqs::Param* proto = g_prototype->GetParam(i);
    if (proto) inst->GetParam(i)->SetValue(proto->GetDefault());
  }
  if (inst->InitGL(viewport) != FF_SUCCESS) {
    inst->DeInitGL();
    return FailPointer();
  }
  g_instances.push_back(inst.get());
  return Pointer(inst.release());
}

FFMixed Deinstantiate(CFFGLPlugin* inst) {
  for (auto it = g_instances.begin(); it != g_instances.end(); ++it) {
    if (*it == inst) {
      g_instances.erase(it);
      break;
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

FFMixed GlobalCall(uint32_t code, FFMixed in, FFInstanceID id) {
  switch (code) {
    case FF_GET_INFO:
      return g_registered ? Pointer(&g_infoStruct) : FailPointer();
    case FF_INITIALISE_V2:
      return Result(EnsurePrototype() ? FF_SUCCESS : FF_FAIL);
    case FF_DEINITIALISE:
      g_prototype.reset();
      return Result(FF_SUCCESS);
    case FF_GET_EXTENDED_INFO:
      return g_registered ? Pointer(&g_extendedInfo) : FailPointer();
    case FF_GET_PLUGIN_SHORT_NAME:
      return Pointer(nullptr);
    case FF_GET_THUMBNAIL: {
      auto* t = static_cast<GetThumbnailStruct*>(in.PointerValue);
      if (t) t->width = t->height = 0;
      return Result(FF_FAIL);
    }
    default:
      break;
  }

  CFFGLPlugin* src = MetadataSource(id);
  if (!src) return Result(FF_FAIL);
  const uint32_t index = in.UIntValue;
  switch (code) {
    case FF_GET_NUM_PARAMETERS:
      return Result(uint32_t(src->GetNumParams()));
    case FF_GET_PARAMETER_NAME: {
      const ffglqs::Param* p = src->GetParam(index);
      return p ? Pointer(p->GetName().c_str()) : Pointer(nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
      const ffglqs::Param* p = src->GetParam(index);
      return p ? FloatResult(p->GetDefault()) : Result(FF_FAIL);
    }
    case FF_GET_PARAMETER_TYPE: {
      const ffglqs::Param* p = src->GetParam(index);
      return Result(p ? p->GetType() : FF_FAIL);
    }
    case FF_GET_PARAMETER_USAGE:
      return Result(src->GetParam(index) ? FF_USAGE_STANDARD : FF_FAIL);
    case FF_GET_PRAMETER_VISIBILITY:
      return Result(src->GetParam(index) ? 1u : FF_FAIL);
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
      const ffglqs::Param* p = src->GetParam(index);
      if (!p) return Result(FF_FAIL);
      if (p->GetType() == FF_TYPE_OPTION) return Result(uint32_t(p->GetNumElements()));
      return Result(p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT ? 0u : 1u);
    }
    case FF_GET_PARAMETER_ELEMENT_NAME: {
      auto* pair = static_cast<GetParameterElementNameStruct*>(in.PointerValue);
      if (!pair) return Pointer(nullptr);
      const ffglqs::Param* p = src->GetParam(pair->ParameterNumber);
      if (!p || pair->ElementNumber >= p->GetNumElements()) return Pointer(nullptr);
      return Pointer(p->GetElementName(pair->ElementNumber));
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
      auto* pair = static_cast<GetParameterElementValueStruct*>(in.PointerValue);
      if (!pair) return Result(FF_FAIL);
      const ffglqs::Param* p = src->GetParam(pair->ParameterNumber);
      if (!p || pair->ElementNumber >= p->GetNumElements()) return Result(FF_FAIL);
      return FloatResult(p->GetElementValue(pair->ElementNumber));
    }
    case FF_GET_RANGE: {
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
    case FF_GET_PLUGIN_CAPS:
      switch (index) {
        case FF_CAP_SET_TIME:
          return Result(FF_SUPPORTED);
        case FF_CAP_MINIMUM_INPUT_FRAMES:
          return Result(src->GetMinInputs());
        case FF_CAP_MAXIMUM_INPUT_FRAMES:
          return Result(src->GetMaxInputs());
        default:
          return Result(FF_UNSUPPORTED);
      }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
      return Result(src->GetParam(index) ? 0u : FF_FAIL);
    case FF_GET_FILE_PARAMETER_EXTENSION:
      return Pointer(nullptr);
    case FF_GET_NUM_ELEMENT_SEPARATORS:
      return Result(0);
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
      return Result(FF_FAIL);
    case FF_GET_PARAM_GROUP: {
      auto* gs = static_cast<GetStringStruct*>(in.PointerValue);
      if (!gs || !gs->address || gs->maxToWrite == 0 || !src->GetParam(gs->parameterNumber)) return Result(FF_FAIL);
      return Result(FF_SUCCESS);  // no groups: nothing written
    }
    default:
      return Result(FF_FAIL);
  }
}

FFMixed InstanceCall(uint32_t code, FFMixed in, CFFGLPlugin* inst) {
  switch (code) {
    case FF_PROCESS_OPENGL: {
      auto* pd = static_cast<ProcessOpenGLStruct*>(in.PointerValue);
      if (!ValidProcessInput(pd, inst->GetMinInputs())) return Result(FF_FAIL);
      // Drawing needs the host's context current; without one no GL call is made at all.
      if (!ffglex::HasCurrentGLContext()) return Result(FF_FAIL);
      // A name that is no texture of this context would leave a GL error in the host's context.
      for (uint32_t i = 0; i < pd->numInputTextures && i < inst->GetMaxInputs(); ++i)
        if (!glIsTexture(pd->inputTextures[i]->Handle)) return Result(FF_FAIL);
      return Result(inst->ProcessOpenGL(pd));
    }
    case FF_DEINSTANTIATE_GL:
      return Deinstantiate(inst);
    case FF_SET_PARAMETER: {
      auto* sp = static_cast<SetParameterStruct*>(in.PointerValue);
      if (!sp) return Result(FF_FAIL);
      ffglqs::Param* p = inst->GetParam(sp->ParameterNumber);
      if (!p || p->GetType() == FF_TYPE_TEXT || p->GetType() == FF_TYPE_FILE) return Result(FF_FAIL);
      return Result(inst->SetFloatParameter(sp->ParameterNumber, FloatFrom(sp->NewParameterValue.UIntValue)));
    }
    case FF_GET_PARAMETER: {
      if (!inst->GetParam(in.UIntValue)) return Result(FF_FAIL);
      return FloatResult(inst->GetFloatParameter(in.UIntValue));
    }
    case FF_GET_PARAMETER_DISPLAY: {
      ffglqs::Param* p = inst->GetParam(in.UIntValue);
      if (!p) return FailPointer();
      // Per-library buffer, valid until the next call, 15 characters at most plus NUL.
      static char display[16];
      const float v = p->GetValue();
      const size_t element = size_t(std::lround(v));
      if (p->GetType() == FF_TYPE_OPTION && v >= 0.0f && element < p->GetNumElements())
        std::snprintf(display, sizeof display, "%s", p->GetElementName(element));
      else
        std::snprintf(display, sizeof display, "%f", double(v));
      return Pointer(display);
    }
    case FF_GET_PARAM_DISPLAY_NAME: {
      auto* gs = static_cast<GetStringStruct*>(in.PointerValue);
      if (!gs || !gs->address || gs->maxToWrite == 0) return Result(FF_FAIL);
      const ffglqs::Param* p = inst->GetParam(gs->parameterNumber);
      if (!p) return Result(FF_FAIL);
      return Result(CopyString(p->GetDisplayName(), gs->address, gs->maxToWrite));
    }
    case FF_SET_TIME: {
      auto* t = static_cast<const double*>(in.PointerValue);
      if (!t || !std::isfinite(*t)) return Result(FF_FAIL);
      inst->SetHostTime(*t);
      return Result(FF_SUCCESS);
    }
    case FF_SET_BEATINFO: {
      auto* b = static_cast<const SetBeatinfoStruct*>(in.PointerValue);
      if (!b || !std::isfinite(b->bpm) || !std::isfinite(b->barPhase)) return Result(FF_FAIL);
      inst->SetBeatInfo(b->bpm, b->barPhase);
      return Result(FF_SUCCESS);
    }
    case FF_SET_HOSTINFO: {
      auto* h = static_cast<const SetHostinfoStruct*>(in.PointerValue);
      if (!h) return Result(FF_FAIL);
      inst->SetHostInfo(h->name, h->version);
      return Result(FF_SUCCESS);
    }
    case FF_SET_SAMPLERATE:
      inst->SetSampleRate(in.UIntValue);
      return Result(FF_SUCCESS);
    case FF_RESIZE: {
      auto* vp = static_cast<const FFGLViewportStruct*>(in.PointerValue);
      if (!ValidViewport(vp)) return Result(FF_FAIL);
      return Result(inst->Resize(vp));
    }
    case FF_CONNECT:
    case FF_DISCONNECT:
      return Result(FF_SUCCESS);
    case FF_GET_INPUT_STATUS:
      return Result(in.UIntValue < inst->GetMaxInputs() ? FF_INPUT_INUSE : FF_FAIL);
    case FF_GET_PARAMETER_EVENTS: {
      auto* ev = static_cast<GetParameterEventsStruct*>(in.PointerValue);
      if (!ev) return Result(FF_FAIL);
      ev->numEvents = 0;  // parameters never change on their own
      return Result(FF_SUCCESS);
    }
    case FF_ENABLE_PLUGIN_CAP:
      return Result(FF_FAIL);  // top-left orientation is not offered
    case FF_SET_PARAMETER_ELEMENT_VALUE:
      return Result(FF_FAIL);  // no buffer parameters
    default:
      return Result(FF_FAIL);
  }
}

bool IsInstanceCode(uint32_t code) {
  switch (code) {
    case FF_PROCESS_OPENGL:
    case FF_DEINSTANTIATE_GL:
    case FF_SET_PARAMETER:
    case FF_GET_PARAMETER:
    case FF_GET_PARAMETER_DISPLAY:
    case FF_GET_PARAM_DISPLAY_NAME:
    case FF_SET_TIME:
    case FF_SET_BEATINFO:
    case FF_SET_HOSTINFO:
    case FF_SET_SAMPLERATE:
    case FF_RESIZE:
    case FF_CONNECT:
    case FF_DISCONNECT:
    case FF_GET_INPUT_STATUS:
    case FF_GET_PARAMETER_EVENTS:
    case FF_ENABLE_PLUGIN_CAP:
    case FF_SET_PARAMETER_ELEMENT_VALUE:
      return true;
    default:
      return false;
  }
}

FFMixed Dispatch(uint32_t code, FFMixed in, FFInstanceID id) {
  switch (code) {
    case FF_INITIALISE:
    case FF_PROCESSFRAME:
    case FF_INSTANTIATE:
    case FF_DEINSTANTIATE:
    case FF_PROCESSFRAMECOPY:
      return Result(FF_FAIL);  // retired: an FFGL 1.x host must see this plug-in as incompatible
    case FF_INSTANTIATE_GL:
      return Instantiate(static_cast<const FFGLViewportStruct*>(in.PointerValue));
    default:
      break;
  }
  if (IsInstanceCode(code)) {
    CFFGLPlugin* inst = LiveInstance(id);
    if (!inst) {
      return code == FF_GET_PARAMETER_DISPLAY ? FailPointer() : Result(FF_FAIL);
    }
    return InstanceCall(code, in, inst);
  }
  return GlobalCall(code, in, id);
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
