/*
 * Loads an FFGL plug-in library, wraps its plugMain entry point and turns its answers into
 * host-side records. PluginLibrary owns the library handle: Load opens the file, requires plugMain
 * and installs the host log callback if SetLogCallback is exported. Unload deinitialises, detaches
 * the callback and closes the library, in that order. Every request goes through Call, which
 * answers FF_FAIL when nothing is loaded, and strings the plug-in returns are copied with a length
 * bound. PluginInstance packs per-instance requests into the ABI structs and keeps the instance id
 * from FF_INSTANTIATE_GL until Deinstantiate.
 */
#include "host/loader/PluginLibrary.h"

#ifdef _WIN32
#include <windows.h>

#include "host/platform/WinText.h"
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <mutex>

namespace fxhost {
namespace {

// Log state shared by every loaded plug-in; the mutex guards both the vector and the echo flag.
std::mutex g_logMutex;
std::vector<std::string> g_log;
bool g_logEcho = true;

// Bounded copy: stops at the first NUL or after `cap` bytes, whichever comes first.
std::string CopyBounded(const char* p, size_t cap) {
  if (p == nullptr) return {};
  // strnlen never reads past cap bytes, so a 16-byte name field holding 16 letters and no NUL
  // gives a 16-character string without overrunning. A null pointer gives an empty string.
  return std::string(p, strnlen(p, cap));
}

// The plug-in's text is only read during the call, so copy it here.
void HostLogCallback(char* message) {
  if (message == nullptr) return;
  // Messages are capped at 4096 bytes, and trailing line ends are stripped, so "hello\r\n" is
  // stored as "hello".
  std::string text = CopyBounded(message, 4096);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // One lock covers both the echo and the append, so messages from concurrent plug-in threads
  // neither interleave on stderr nor race on the vector.
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logEcho) std::fprintf(stderr, "[plugin] %s\n", text.c_str());
  g_log.push_back(std::move(text));
}

// FFMixed carries floats as raw 32-bit patterns, e.g. 0x3F800000 for 1.0f; memcpy reinterprets the
// bits without breaking aliasing rules.
float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t BitsFromFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

#ifdef _WIN32
// The library's own folder is searched for its dependencies (LOAD_WITH_ALTERED_SEARCH_PATH,
// which wants a full path); a bare name is a file in the current folder, never a search.
void* OpenLibrary(const std::string& path, std::string* why) {
  const std::wstring wide = WideFromUtf8(path);
  wchar_t full[MAX_PATH * 4];
  // An empty path gives n = 0. If the buffer is too small, GetFullPathNameW returns the size it
  // needs, which is at least the buffer length, so both cases fail here.
  const DWORD n = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) {
    *why = "not a usable path";
    return nullptr;
  }
  HMODULE h = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr) *why = "LoadLibrary failed (Windows error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(h);
}

void* LibrarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// dlopen searches the library path for a bare name; a plug-in is always given as a file path.
void* OpenLibrary(const std::string& path, std::string* why) {
  // "fx.so" becomes "./fx.so"; "lib/fx.so" and "/abs/fx.so" are used unchanged.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Clears any stale error, so the dlerror below reports this dlopen.
  dlerror();
  // RTLD_NOW resolves every symbol at load, so an unresolvable dependency fails here rather than
  // during a later call. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace, so
  // two plug-ins that both export plugMain do not collide.
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    *why = e ? e : "unknown error";
  }
  return h;
}

void* LibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) { dlclose(handle); }
#endif

constexpr size_t kNameCap = 16;      // names and display strings: 16 bytes, maybe no NUL
constexpr size_t kTextCap = 4096;    // NUL-terminated texts (descriptions, element names)

}  // namespace

std::vector<std::string> TakePluginLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::vector<std::string> out;
  // The swap empties the shared log and hands back everything collected since the last call, in
  // one locked step.
  out.swap(g_log);
  return out;
}

void SetPluginLogEcho(bool echo) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logEcho = echo;
}

const char* ParameterTypeName(uint32_t type) {
  switch (type) {
    case kTypeBoolean: return "boolean";
    case kTypeEvent: return "event";
    case kTypeRed: return "red";
    case kTypeGreen: return "green";
    case kTypeBlue: return "blue";
    case kTypeXPos: return "xpos";
    case kTypeYPos: return "ypos";
    case kTypeStandard: return "standard";
    case kTypeOption: return "option";
    case kTypeBuffer: return "buffer";
    case kTypeInteger: return "integer";
    case kTypeFile: return "file";
    case kTypeText: return "text";
    case kTypeHue: return "hue";
    case kTypeSaturation: return "saturation";
    case kTypeBrightness: return "brightness";
    case kTypeAlpha: return "alpha";
    default: return "unknown";
  }
}

const char* PluginTypeName(uint32_t type) {
  switch (type) {
    case kEffect: return "effect";
    case kSource: return "source";
    case kMixer: return "mixer";
    default: return "unknown";
  }
}

// These types carry their values as string pointers, not as float bits.
bool IsTextParameterType(uint32_t type) { return type == kTypeText || type == kTypeFile; }

// ---------------------------------------------------------------- PluginLibrary

PluginLibrary::~PluginLibrary() { Unload(); }

bool PluginLibrary::Load(const std::string& path, std::string* err) {
  // Unload first, so loading again deinitialises and closes the previous plug-in.
  Unload();
  std::string why;
  void* h = OpenLibrary(path, &why);
  if (h == nullptr) {
    if (err) *err = "cannot load plug-in '" + path + "': " + why;
    return false;
  }
  auto pm = reinterpret_cast<PlugMainFunc>(LibrarySymbol(h, "plugMain"));
  if (pm == nullptr) {
    // The library is closed before returning, so a rejected file is not kept open.
    CloseLibrary(h);
    if (err) *err = "'" + path + "' is not an FFGL plug-in (no plugMain export)";
    return false;
  }
  handle_ = h;
  plugMain_ = pm;
  setLogCallback_ = reinterpret_cast<SetLogCallbackFunc>(LibrarySymbol(h, "SetLogCallback"));
  if (setLogCallback_ != nullptr) setLogCallback_(&HostLogCallback);
  return true;
}

// Uses entry points that are already in the process. handle_ stays null, so Unload never tries to
// close a library for them.
void PluginLibrary::Link(PlugMainFunc plugMain, SetLogCallbackFunc setLogCallback) {
  Unload();
  plugMain_ = plugMain;
  setLogCallback_ = setLogCallback;
  if (setLogCallback_ != nullptr) setLogCallback_(&HostLogCallback);
}

void PluginLibrary::Unload() {
  // Nothing loaded or linked, so there is nothing to undo; this also makes repeated Unload calls
  // harmless.
  if (plugMain_ == nullptr) return;
  if (initialised_) Deinitialise();
  // The callback is detached while the plug-in's code is still mapped.
  if (setLogCallback_ != nullptr) setLogCallback_(nullptr);
  if (handle_ != nullptr) CloseLibrary(handle_);
  handle_ = nullptr;
  plugMain_ = nullptr;
  setLogCallback_ = nullptr;
}

FFMixed PluginLibrary::Call(uint32_t code, FFMixed input, FFInstanceID instance) const {
  if (plugMain_ == nullptr) return MixedUInt(kFFFail);
  return plugMain_(code, input, instance);
}

bool PluginLibrary::ReadInfo(PluginInfo* out, std::string* err) const {
  // IsFailedPointer treats both null and 0xFFFFFFFF as failure.
  FFMixed r = Call(kGetInfo, MixedUInt(0), nullptr);
  if (IsFailedPointer(r)) {
    if (err) *err = "plug-in returned no information record";
    return false;
  }
  const auto* info = static_cast<const PluginInfoStruct*>(r.PointerValue);
  PluginInfo pi;
  pi.apiMajor = info->APIMajorVersion;
  pi.apiMinor = info->APIMinorVersion;
  // A 4-byte ID such as "AB" followed by two NULs becomes "AB".
  pi.id = CopyBounded(info->PluginUniqueID, 4);
  pi.name = CopyBounded(info->PluginName, 16);
  pi.type = info->PluginType;
  // Only major version 2 is accepted; any minor version passes.
  if (pi.apiMajor != 2) {
    if (err) *err = "plug-in reports FFGL API " + std::to_string(pi.apiMajor) + "." +
                    std::to_string(pi.apiMinor) + ", this host needs 2.x";
    return false;
  }
  // Extended info is optional; if it fails, hasExtendedInfo simply stays false.
  FFMixed x = Call(kGetExtendedInfo, MixedUInt(0), nullptr);
  if (!IsFailedPointer(x)) {
    const auto* ext = static_cast<const PluginExtendedInfoStruct*>(x.PointerValue);
    pi.hasExtendedInfo = true;
    pi.versionMajor = ext->PluginMajorVersion;
    pi.versionMinor = ext->PluginMinorVersion;
    pi.description = CopyBounded(ext->Description, kTextCap);
    pi.about = CopyBounded(ext->About, kTextCap);
  }
  *out = pi;
  return true;
}

bool PluginLibrary::Initialise(std::string* err) {
  if (initialised_) return true;
  FFMixed r = Call(kInitialiseV2, MixedUInt(0), nullptr);
  if (r.UIntValue != kFFSuccess) {
    if (err) *err = "plug-in initialisation (FF_INITIALISE_V2) failed";
    return false;
  }
  initialised_ = true;
  return true;
}

bool PluginLibrary::Deinitialise() {
  if (!initialised_) return true;
  // The flag is cleared before the call, so a failing deinitialise is not retried by Unload.
  initialised_ = false;
  return Call(kDeinitialise, MixedUInt(0), nullptr).UIntValue == kFFSuccess;
}

uint32_t PluginLibrary::Capability(uint32_t cap) const {
  return Call(kGetPluginCaps, MixedUInt(cap), nullptr).UIntValue;
}

uint32_t PluginLibrary::NumParameters() const {
  return Call(kGetNumParameters, MixedUInt(0), nullptr).UIntValue;
}

std::string PluginLibrary::ParameterName(uint32_t index) const {
  FFMixed r = Call(kGetParameterName, MixedUInt(index), nullptr);
  if (IsFailedPointer(r)) return {};
  return CopyBounded(static_cast<const char*>(r.PointerValue), kNameCap);
}

bool PluginLibrary::ReadParameters(std::vector<ParameterInfo>* out, std::string* err) const {
  out->clear();
  const uint32_t count = NumParameters();
  if (count == kFFFail) {
    if (err) *err = "plug-in refuses FF_GET_NUM_PARAMETERS";
    return false;
  }
  // Caps the loop, so a garbage count cannot drive billions of calls.
  if (count > 4096) {
    if (err) *err = "plug-in reports an implausible parameter count " + std::to_string(count);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ParameterInfo p;
    p.index = i;
    p.name = ParameterName(i);
    p.type = Call(kGetParameterType, MixedUInt(i), nullptr).UIntValue;
    if (p.type == kFFFail) {
      if (err) *err = "plug-in refuses the type of parameter " + std::to_string(i);
      return false;
    }
    FFMixed def = Call(kGetParameterDefault, MixedUInt(i), nullptr);
    // Text and file defaults arrive as string pointers; others are float bits, e.g. 0x3F000000
    // gives 0.5.
    if (IsTextParameterType(p.type)) {
      if (!IsFailedPointer(def)) p.defaultText = CopyBounded(static_cast<const char*>(def.PointerValue), kTextCap);
    } else {
      p.defaultValue = FloatFromBits(def.UIntValue);
    }
    // Prefilled with 0..1, but the range is only used when the plug-in answers FF_SUCCESS.
    GetRangeStruct range{i, 0.0f, 1.0f};
    if (Call(kGetRange, MixedPointer(&range), nullptr).UIntValue == kFFSuccess) {
      p.hasRange = true;
      p.min = range.min;
      p.max = range.max;
    }
    const uint32_t vis = Call(kGetParameterVisibility, MixedUInt(i), nullptr).UIntValue;
    p.visible = vis != 0;  // FF_FAIL (no answer) counts as visible
    if (p.type == kTypeOption) {
      const uint32_t n = Call(kGetNumParameterElements, MixedUInt(i), nullptr).UIntValue;
      // Same 4096 cap as the parameter count. A refused count yields an option parameter with no
      // elements.
      if (n != kFFFail && n <= 4096) {
        for (uint32_t k = 0; k < n; ++k) {
          GetElementStruct el{i, k};
          OptionElement e;
          FFMixed name = Call(kGetParameterElementName, MixedPointer(&el), nullptr);
          if (!IsFailedPointer(name)) e.name = CopyBounded(static_cast<const char*>(name.PointerValue), kTextCap);
          // The value is fetched even when the name call failed, which leaves that element with an
          // empty name.
          e.value = FloatFromBits(Call(kGetParameterElementValue, MixedPointer(&el), nullptr).UIntValue);
          p.options.push_back(e);
        }
      }
    }
    out->push_back(std::move(p));
  }
  return true;
}

// ---------------------------------------------------------------- PluginInstance

bool PluginInstance::Instantiate(uint32_t width, uint32_t height, std::string* err) {
  if (id_ != nullptr) {
    if (err) *err = "instance already exists";
    return false;
  }
  // The viewport always starts at 0,0, e.g. 1920x1080 gives {0, 0, 1920, 1080}.
  ViewportStruct vp{0, 0, width, height};
  FFMixed r = lib_->Call(kInstantiateGL, MixedPointer(&vp), nullptr);
  if (IsFailedPointer(r)) {
    if (err) *err = "plug-in failed to create an instance (FF_INSTANTIATE_GL) at " +
                    std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  // This id is passed as the third argument of every later per-instance call.
  id_ = r.PointerValue;
  return true;
}

bool PluginInstance::Deinstantiate() {
  if (id_ == nullptr) return true;
  FFMixed r = lib_->Call(kDeinstantiateGL, MixedUInt(0), id_);
  id_ = nullptr;  // dead whatever the answer
  return r.UIntValue == kFFSuccess;
}

uint32_t PluginInstance::SetTime(double seconds) {
  // Passed by pointer, so the plug-in reads a local copy during the call.
  double t = seconds;
  return lib_->Call(kSetTime, MixedPointer(&t), id_).UIntValue;
}

uint32_t PluginInstance::SetBeatInfo(float bpm, float barPhase) {
  BeatInfoStruct b{bpm, barPhase};
  return lib_->Call(kSetBeatInfo, MixedPointer(&b), id_).UIntValue;
}

uint32_t PluginInstance::SetParameter(uint32_t index, float value) {
  SetParameterStruct s;
  s.ParameterNumber = index;
  // The float travels as bits in the low 32 bits, and MixedUInt zeroes the rest of the union.
  s.NewParameterValue = MixedUInt(BitsFromFloat(value));
  return lib_->Call(kSetParameter, MixedPointer(&s), id_).UIntValue;
}

uint32_t PluginInstance::SetParameterText(uint32_t index, const std::string& text) {
  SetParameterStruct s;
  s.ParameterNumber = index;
  s.NewParameterValue = MixedPointer(text.c_str());  // the plug-in copies it during the call
  return lib_->Call(kSetParameter, MixedPointer(&s), id_).UIntValue;
}

float PluginInstance::GetParameter(uint32_t index) const {
  return FloatFromBits(lib_->Call(kGetParameter, MixedUInt(index), id_).UIntValue);
}

bool PluginInstance::GetParameterDisplay(uint32_t index, std::string* out) const {
  FFMixed r = lib_->Call(kGetParameterDisplay, MixedUInt(index), id_);
  if (IsFailedPointer(r)) return false;
  *out = CopyBounded(static_cast<const char*>(r.PointerValue), kNameCap);
  return true;
}

bool PluginInstance::GetParameterDisplayName(uint32_t index, std::string* out) const {
  // The plug-in writes no terminating NUL: zero the buffer and leave room for one.
  char buf[256] = {};
  GetStringStruct gs;
  gs.parameterNumber = index;
  gs.address = buf;
  // Allowing 255 bytes keeps buf[255] zero, so the copy below always finds a terminator.
  gs.maxToWrite = sizeof buf - 1;
  if (lib_->Call(kGetParamDisplayName, MixedPointer(&gs), id_).UIntValue != kFFSuccess) return false;
  *out = CopyBounded(buf, sizeof buf - 1);
  return true;
}

uint32_t PluginInstance::Resize(uint32_t width, uint32_t height) {
  ViewportStruct vp{0, 0, width, height};
  return lib_->Call(kResize, MixedPointer(&vp), id_).UIntValue;
}

uint32_t PluginInstance::Process(TextureStruct** inputs, uint32_t count, uint32_t hostFbo) {
  ProcessOpenGLStruct p;
  p.numInputTextures = count;
  // With a count of 0, the plug-in gets a null array whatever inputs holds.
  p.inputTextures = count > 0 ? inputs : nullptr;
  p.HostFBO = hostFbo;
  return lib_->Call(kProcessOpenGL, MixedPointer(&p), id_).UIntValue;
}

}  // namespace fxhost
