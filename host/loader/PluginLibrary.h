// Loading an FFGL 2.x plug-in and talking to it only through its exports.
//
// PluginLibrary owns the dlopen handle and answers the global (instance-free) queries;
// PluginInstance wraps one FF_INSTANTIATE_GL result. All GL-touching calls (Instantiate, Resize,
// Process, Deinstantiate) must be made with the instance's GL context current, the host's
// framebuffer bound and its viewport set (see FrameIO::BindOutput).
//
// Log lines the plug-in sends through SetLogCallback are collected process-wide (the callback
// carries no user pointer) and, unless switched off, echoed to stderr as "[plugin] <text>".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/loader/HostABI.h"

namespace fxhost {

struct PluginInfo {
  uint32_t apiMajor = 0;
  uint32_t apiMinor = 0;
  std::string id;    // the 4 ID bytes (NULs kept out)
  std::string name;  // up to 16 bytes
  uint32_t type = 0;
  bool hasExtendedInfo = false;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  std::string description;
  std::string about;
};

struct OptionElement {
  std::string name;
  float value = 0.0f;
};

struct ParameterInfo {
  uint32_t index = 0;
  std::string name;         // code 5, at most 16 bytes
  uint32_t type = 0;        // code 15
  float defaultValue = 0;   // code 6 (float types)
  std::string defaultText;  // code 6 (text and file types)
  bool hasRange = false;    // code 41 answered FF_SUCCESS
  float min = 0.0f, max = 1.0f;
  bool visible = true;      // code 45 (visible unless the plug-in answers 0)
  std::vector<OptionElement> options;  // codes 31, 35, 36 (option parameters only)
};

const char* ParameterTypeName(uint32_t type);
const char* PluginTypeName(uint32_t type);
bool IsTextParameterType(uint32_t type);

// --- plug-in log collection
// Messages received since the last call, oldest first.
std::vector<std::string> TakePluginLog();
// Whether messages are also written to stderr with the "[plugin] " prefix (default: yes).
void SetPluginLogEcho(bool echo);

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();  // Unload(); never deinitialises on its own behalf beyond that
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // dlopen + resolve plugMain (required) and SetLogCallback (optional; registered at once).
  bool Load(const std::string& path, std::string* err);
  // A plug-in linked into this program: its two entry points given directly instead of found in a
  // file (SetLogCallback may be null), then talked to exactly as a loaded one.
  void Link(PlugMainFunc plugMain, SetLogCallbackFunc setLogCallback);
  // FF_DEINITIALISE if still initialised, unregisters the log callback, dlclose (a file only).
  void Unload();
  bool Loaded() const { return plugMain_ != nullptr; }
  bool HasLogCallbackExport() const { return setLogCallback_ != nullptr; }

  // Raw access for robustness tests.
  FFMixed Call(uint32_t code, FFMixed input, FFInstanceID instance) const;

  // FF_GET_INFO and FF_GET_EXTENDED_INFO; fails on a NULL record or an API major other than 2.
  bool ReadInfo(PluginInfo* out, std::string* err) const;
  bool Initialise(std::string* err);
  bool Deinitialise();
  bool Initialised() const { return initialised_; }

  uint32_t Capability(uint32_t cap) const;  // FF_GET_PLUGIN_CAPS answer (UIntValue)
  bool SupportsSetTime() const { return Capability(kCapSetTime) == kFFTrue; }

  // Parameter metadata, read through the global codes. ReadParameters fills one entry per
  // parameter and fails when the count or a type cannot be read.
  bool ReadParameters(std::vector<ParameterInfo>* out, std::string* err) const;
  uint32_t NumParameters() const;  // kFFFail when the plug-in refuses
  std::string ParameterName(uint32_t index) const;

 private:
  void* handle_ = nullptr;
  PlugMainFunc plugMain_ = nullptr;
  SetLogCallbackFunc setLogCallback_ = nullptr;
  bool initialised_ = false;
};

class PluginInstance {
 public:
  explicit PluginInstance(const PluginLibrary& lib) : lib_(&lib) {}
  ~PluginInstance() = default;  // no GL: call Deinstantiate() with the context current
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // FF_INSTANTIATE_GL; NULL and 0xFFFFFFFF are both failures.
  bool Instantiate(uint32_t width, uint32_t height, std::string* err);
  bool Deinstantiate();
  // Exchanges the two instances, so a host can make a new instance before giving up the old one.
  void Swap(PluginInstance& other) noexcept {
    std::swap(lib_, other.lib_);
    std::swap(id_, other.id_);
  }
  bool Valid() const { return id_ != nullptr; }
  FFInstanceID Id() const { return id_; }

  uint32_t SetTime(double seconds);
  uint32_t SetBeatInfo(float bpm, float barPhase);
  uint32_t SetParameter(uint32_t index, float value);
  uint32_t SetParameterText(uint32_t index, const std::string& text);
  float GetParameter(uint32_t index) const;  // the float bits of code 9
  // Code 7, at most 16 bytes; false when the plug-in returns a failed pointer.
  bool GetParameterDisplay(uint32_t index, std::string* out) const;
  // Code 51; false when not answered. An empty answer means "use the name".
  bool GetParameterDisplayName(uint32_t index, std::string* out) const;
  uint32_t Resize(uint32_t width, uint32_t height);
  // FF_PROCESS_OPENGL with `count` input textures (0 and NULL for a source).
  uint32_t Process(TextureStruct** inputs, uint32_t count, uint32_t hostFbo);

 private:
  const PluginLibrary* lib_;
  FFInstanceID id_ = nullptr;
};

}  // namespace fxhost
