// FXBase: the QuarnFX framework class every effect of the family derives from. It sits between
// the quick-start effect of our FFGL layer and the effect, and gives the effect its companion
// machinery without effect code: subject mask, motion and reveal, body physics with inertia,
// debris, 3D relief, render scale, optional effect memory and diagnostics.
//
// Its parts: the framework parameters (FrameworkParams), the main pass and the blit (MainPass), the
// analysis fields, the effect memory and the debris system; FXBase holds the clock and runs the
// frame through them.
//
// Sections: >>construction and InitEffect  >>clock  >>GL lifetime (Init, Clean)  >>Render
#pragma once

#include <string>

#include "diagnostics/PassTimers.h"
#include "diagnostics/PerfLog.h"
#include "ffgl/FFGLPlugin.h"
#include "framework/FrameContext.h"
#include "framework/FrameworkParams.h"
#include "framework/MainPass.h"
#include "framework/PluginUniforms.h"
#include "framework/debris/DebrisSystem.h"
#include "framework/fields/AnalysisFields.h"
#include "framework/memory/EffectMemory.h"
#include "framework/memory/MemorySettings.h"

namespace qfx {

class FXBase : public ffglqs::Effect {
 public:
  // `effectName`: the effect's display name, as the diagnostics show it.
  explicit FXBase(std::string effectName);
  ~FXBase() override;

  // GL hooks of the quick-start layer.
  uint32_t Init() override;
  uint32_t Render(ProcessOpenGLStruct* processData) override;
  void Clean() override;
  void Abandon() override;

  // Hooks for effects, called by Render at fixed points. Empty here.
  virtual void OnBeforeMainDraw() {}
  virtual void OnAfterMainDraw() {}
  virtual void OnFieldsReady() {}
  virtual void OnBrandUniforms(unsigned mainProgram) { (void)mainProgram; }
  virtual void OnAfterBrand() {}

  // ---- read-only views for the pipeline's owners and the tests ----
  int AutoMaterial() const { return autoMaterial; }
  bool MotionEnabled() const { return motionEnabled; }
  bool GenericInertia() const { return genericInertia; }
  bool BrandEnabled() const { return brandEnabled; }
  bool PreEnabled() const { return preEnabled; }
  bool StateEnabled() const { return stateEnabled; }
  int HistoryFrames() const { return historyFrames; }
  const MemorySettings& Memory() const { return memory; }
  const std::string& PreSource() const { return preSource; }
  const std::string& StateSource() const { return stateSource; }
  const std::string& EffectSource() const { return effectSource; }
  float FrameInterval() const { return dt; }
  float BeatClock() const { return barCounter + previousBarPhase; }
  const std::string& EffectName() const { return effectName; }
  const FrameContext& LastFrame() const { return frameCtx; }
  const AnalysisFields& Fields() const { return fields; }
  bool CopyProgramFailed() const { return mainPass.CopyProgramFailed(); }
  // The main program of the last frame: -1 the general one, else the specialised one's inertia
  // source (0 none, 1 the nine taps, 2 the low-pass target).
  int LastMainVariant() const { return mainPass.LastVariant(); }
  const EffectMemory& MemoryPasses() const { return effectMemory; }
  const DebrisSystem& Debris() const { return debris; }

  // Render scale for a host viewport of w x h and the Render_Scale option.
  static float RenderScale(RenderScaleOption option, int w, int h);
  // Analysis field size for the SDK viewport. Landscape, square and portrait outputs up to 1:4
  // get 480 x max(16, round(480 * max(1, vh) / max(1, vw))). Taller ones keep the texel shape
  // within the texel count of a 1:4 field (480 x 1920): width floor(sqrt(921600 * vw / vh)),
  // at least 16; height round(width * vh / vw), at most 921600 / width and maxTextureSize.
  struct FieldDims {
    int width = 480;
    int height = 16;
  };
  static constexpr int kFieldTexelBudget = 480 * 1920;
  static FieldDims FieldSize(unsigned vw, unsigned vh, int maxTextureSize = 16384);
  static int FieldHeight(unsigned vw, unsigned vh) { return FieldSize(vw, vh).height; }
  // The process-wide FX_DEMO_CLOCK switch, read once, on first use.
  static bool DemoClock();

 protected:
  // Called once, as the last step of the effect's constructor, after its own parameters.
  void InitEffect(const char* shaderText, bool studio3D, int autoMaterial, int maskPreset);

  // For an effect that moves with the body's velocity and inertia itself: the main wrapper then
  // does not displace fxUV by the body inertia, and the fields make no inertia low-pass. Call
  // before InitEffect; without it every effect gets the generic inertia.
  void HandleOwnInertia() { genericInertia = false; }

  // Memory switches, for effects that use them: call before InitEffect.
  void EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
  void EnableState(float scale = 1.0f, int passes = 1);
  void EnableHistory(int frames, float scale = 0.5f, float captureInterval = 0.1f);

  void StepClock() override;

  // The fragment text of the copy program that upscales a reduced-size main pass. Tests swap it
  // for a broken one to see the full-size fallback.
  void SetCopyShaderText(const char* text) { mainPass.SetCopyShaderText(text); }
  // Replaces the main text before GL initialisation and drops the specialised programs, so the
  // general program draws every frame. Tests run a frozen main text through the real pipeline.
  void SetGeneralMainText(std::string text);
  // The debris passes, for tests that make a debris program fail.
  DebrisSystem& DebrisPasses() { return debris; }

  // The time as the clock computes it with FX_DEMO_CLOCK (exposed for tests of the rule).
  static void DemoClockStep(double hostTime, float previousTime, float* time, float* delta);

 private:
  // The steps of a frame, in the order Render runs them.
  bool BeginFrame(const ProcessOpenGLStruct* pd);
  void SizeRender(FrameContext& f) const;
  void RunFrame(FrameContext& f, PassTimers* timers);
  void RunFields(FrameContext& f);
  void RunMemory(FrameContext& f, PassTimers& timers);
  MainDestination ChooseMainDestination(const FrameContext& f);
  void RunMain(FrameContext& f, const MainDestination& d);
  void RunDebris(FrameContext& f);
  void EndFrame(const FrameContext& f);
  // At GL initialisation: a frame of every kind, small, so that drivers compile every program's
  // variants now; nothing of it is kept. Only an instance that compiled a program runs it: the
  // others of its context share programs that were drawn so already.
  void PrimePrograms();

  void UpdateFrameInterval();
  // A bar is counted when the host's bar phase wraps.
  void StepBeatClock(float barPhase);

  const std::string effectName;

  // Switches
  int autoMaterial = 0;
  bool motionEnabled = false;
  bool genericInertia = true;
  bool brandEnabled = false;
  bool preEnabled = false;
  bool stateEnabled = false;
  int historyFrames = 0;
  MemorySettings memory;

  std::string effectSource;
  std::string preSource;
  std::string stateSource;

  // Framework parameters: their defaults for this effect and the plug-in's parameter of each.
  FrameParams paramDefaults;
  FrameworkParamRefs paramRefs;

  // Clock and frame state
  float dt = kFrameIntervalDefault;
  double previousHostTime = -1.0;
  float barCounter = 0.0f;
  float previousBarPhase = 0.0f;
  // GL_MAX_TEXTURE_SIZE of the context, read at GL initialisation: no target is made larger.
  int maxTextureSize = 16384;
  FrameContext frameCtx;
  bool priming = false;
  // Bound over every read of the host's texture (FrameContext::inputSampler).
  ffglex::Sampler inputSampler;
  // The standard and parameter uniforms of every program built from the plug-in's text, taken
  // once a frame.
  PluginUniforms pluginUniforms;

  // Passes
  AnalysisFields fields;
  MainPass mainPass;
  EffectMemory effectMemory;  // pre-pass, state and past frames
  DebrisSystem debris;
  PerfLog perfLog;
};

}  // namespace qfx
