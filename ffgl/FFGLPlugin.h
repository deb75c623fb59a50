// The plug-in object model of our FFGL layer.
//   CFFGLPluginManager  parameter storage and input counts (answers the metadata queries)
//   CFFGLPlugin         per-instance host state: host time, beat information, viewport
//   ffglqs::Plugin      quick-start layer: main program, screen quad, clock, standard uniforms
//   ffglqs::Effect      the effect flavour (one input texture, effect fragment header)
//   ffglqs::ProgramText  the text around the body of every program built from the plug-in's text
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLUtilities.h"
#include "ffgl/Parameters.h"

class CFFGLPluginManager {
 public:
  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager() = default;
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  size_t GetNumParams() const { return params.size(); }
  // nullptr for an index out of range.
  ffglqs::Param* GetParam(size_t index) const { return index < params.size() ? params[index].get() : nullptr; }
  // First parameter whose name is exactly `name`, or nullptr.
  ffglqs::Param* FindParam(const char* name) const;

  unsigned GetMinInputs() const { return minInputs; }
  unsigned GetMaxInputs() const { return maxInputs; }

 protected:
  void SetMinInputs(unsigned n) { minInputs = n; }
  void SetMaxInputs(unsigned n) { maxInputs = n; }
  // Appends a parameter; its index is its position.
  void AddParam(std::shared_ptr<ffglqs::Param> param) { params.push_back(std::move(param)); }
  const std::vector<std::shared_ptr<ffglqs::Param>>& Params() const { return params; }

 private:
  std::vector<std::shared_ptr<ffglqs::Param>> params;
  unsigned minInputs = 0;
  unsigned maxInputs = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  CFFGLPlugin() = default;
  ~CFFGLPlugin() override = default;

  // GL lifetime, called by the entry layer with the instance's context current.
  virtual uint32_t InitGL(const FFGLViewportStruct* viewport) = 0;
  virtual uint32_t DeInitGL() = 0;
  // Teardown with no GL context current: forgets every GL object without a GL call (their names
  // stay with a context the plug-in cannot reach), so that the instance can be deleted.
  virtual void AbandonGL() {}
  virtual uint32_t ProcessOpenGL(ProcessOpenGLStruct* processData) = 0;
  virtual uint32_t Resize(const FFGLViewportStruct* viewport);

  // Parameter values as they come from the host: finite values are stored unchanged.
  virtual uint32_t SetFloatParameter(unsigned index, float value);
  virtual float GetFloatParameter(unsigned index) const;

  void SetHostTime(double seconds) { hostTime = seconds; }
  double GetHostTime() const { return hostTime; }
  void SetBeatInfo(float newBpm, float newBarPhase) {
    bpm = newBpm;
    barPhase = newBarPhase;
  }
  float GetBpm() const { return bpm; }
  float GetBarPhase() const { return barPhase; }
  const FFGLViewportStruct& GetViewport() const { return currentViewport; }
  void SetHostInfo(const char* name, const char* version);
  const std::string& GetHostName() const { return hostName; }
  void SetSampleRate(unsigned rate) { sampleRate = rate; }
  bool topLeftOrientation = false;

 protected:
  FFGLViewportStruct currentViewport{0, 0, 0, 0};
  double hostTime = 0.0;
  float bpm = 120.0f;
  float barPhase = 0.0f;
  std::string hostName;
  std::string hostVersion;
  unsigned sampleRate = 0;
};

namespace ffglqs {

// The side of a plug-in that programs built from its fragment text see: the text around their
// body. Passes with programs of their own take the plug-in as this and nothing more.
class ProgramText {
 public:
  // The complete fragment text as compiled: header, one uniform per parameter, then the text.
  virtual std::string BuildFragmentText(const std::string& body) const = 0;

 protected:
  ~ProgramText() = default;
};

class Plugin : public CFFGLPlugin, public ProgramText {
 public:
  Plugin();
  ~Plugin() override;

  uint32_t InitGL(const FFGLViewportStruct* viewport) final;
  uint32_t DeInitGL() final;
  void AbandonGL() final;
  uint32_t ProcessOpenGL(ProcessOpenGLStruct* processData) final;

  // Hooks for derived classes, in the quick-start style. A frame is StepClock, Update, Render;
  // no program is bound by this layer: Render binds what it draws with and leaves program 0.
  virtual uint32_t Init() { return FF_SUCCESS; }
  virtual uint32_t Render(ProcessOpenGLStruct* processData) = 0;
  virtual void Update() {}
  virtual void Clean() {}
  // Counterpart of Clean for a teardown without a GL context: drop shared references, no GL call.
  virtual void Abandon() {}

  // The effect's fragment text; compiled at GL initialisation behind the header.
  void SetFragmentShader(std::string text) { fragmentShaderCode = std::move(text); }
  const std::string& GetFragmentShader() const { return fragmentShaderCode; }
  std::string BuildFragmentText(const std::string& body) const final;

  // Clock values as of the last frame.
  float GetTime() const { return timeNow; }
  float GetDeltaTime() const { return deltaTime; }
  int GetFrame() const { return frame; }

 protected:
  void AddParam(std::shared_ptr<Param> param) { CFFGLPluginManager::AddParam(std::move(param)); }
  // One clock step per frame: frame + 1, then time and deltaTime. The default measures the
  // system clock since construction.
  virtual void StepClock();
  // Header text in front of the fragment text (version, outputs, standard uniforms, type extras).
  virtual std::string FragmentHeader() const;
  // The quick-start uniform path, for plug-ins that render with this layer alone (Effect::Render):
  // the locations of the standard uniforms and of one uniform per parameter in `program`, looked
  // up once at GL initialisation for the main program `shader`, and their values set on the
  // program in use. Plug-ins with passes of their own keep their uniforms in their own tables.
  struct UniformSet {
    GLint resolution = -1, time = -1, deltaTime = -1, frame = -1, bpm = -1, phase = -1;
    std::vector<GLint> params;
  };
  void ResolveUniformSet(GLuint program, UniformSet& out) const;
  void ApplyUniformSet(const UniformSet& set) const;
  const UniformSet& MainUniforms() const { return mainUniforms; }
  // Wall-clock seconds since construction.
  float SecondsSinceConstruction() const;

  ffglex::FFGLShader shader;
  ffglex::FFGLScreenQuad quad;
  float timeNow = 0.0f;
  float deltaTime = 0.0f;
  float previousTime = 0.0f;
  int frame = 0;

 private:
  void ResetTriggers();

  std::string fragmentShaderCode;
  std::chrono::steady_clock::time_point constructed;
  UniformSet mainUniforms;
};

class Effect : public Plugin {
 public:
  Effect();
  // Default render: the main program with its uniforms, input 0 on unit 0 as `inputTexture`,
  // `maxUV` from its sizes, quad drawn, program 0 left bound.
  uint32_t Render(ProcessOpenGLStruct* processData) override;

 protected:
  std::string FragmentHeader() const override;
};

}  // namespace ffglqs

// Re-export the GL utilities under the quick-start namespace names as well.
namespace ffglqs {
using ffglex::FFGLScreenQuad;
using ffglex::FFGLShader;
}  // namespace ffglqs
