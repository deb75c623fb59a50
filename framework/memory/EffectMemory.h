// Effect memory: the optional pre-pass, the feedback state passes and the past frames that an
// effect turns on with EnablePre, EnableState and EnableHistory before InitEffect.
//
//   pre-pass     the effect's fxPre drawn once per frame into a float texture, usually smaller than
//                the output (half the render size, at least 720 lines on taller outputs, full size
//                on outputs of 720 lines or fewer, at most prePixelBudget texels); main unit 4.
//   state        the effect's fxState drawn statePasses times per frame into a ping-pong pair of
//                RGBA16F targets, each pass reading the latest content; main unit 8. A first frame,
//                a new size, a step back in host time or a gap above one second clears it.
//   past frames  up to four RGBA8 copies of the frame input, one taken every captureInterval
//                seconds (or the effect's "Delay" parameter, at least 0.02 s); main units 9 to 12,
//                newest first.
//
// Render calls RunCapture ("hist" window), RunPre ("pre") and RunState ("state"); each returns at
// once, without a GL call, when its memory is off. The main pass calls BindMain after its reveal
// binding and UnbindMain after the draw. Every step restores the framebuffer bindings it found and
// the host viewport, leaves program 0, texture 0 on the units it used and unit 0 active.
// Programs are made by CreatePrograms (GL initialisation); targets are made lazily by the first
// frame that needs them and re-made only when their size changes. Release releases it all.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>

#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLUtilities.h"
#include "framework/FrameContext.h"
#include "framework/PluginUniforms.h"
#include "framework/TemporalHistory.h"
#include "framework/TextureUnits.h"
#include "framework/UniformTable.h"
#include "framework/memory/MemorySettings.h"

namespace qfx {

// The uniform values of the memory programs (EffectMemory.cpp).
struct PassValues;
struct StateValues;
struct CaptureValues;
struct EchoValues;
struct MainStateValues;
struct MainPreValues;

// What the memory passes read from the frame besides the frame context.
struct MemoryInputs {
  GLuint maskField = 0;    // newest smoothed mask field
  GLuint motionField = 0;  // newest motion field (bound only with motion)
  GLuint physField = 0;    // newest physics field
  float beatClock = 0.0f;  // bar counter as the previous main pass left it + this frame's bar phase
};

class EffectMemory {
 public:
  static constexpr int kMaxHistory = int(kEchoUnits);

  EffectMemory() = default;
  EffectMemory(const EffectMemory&) = delete;
  EffectMemory& operator=(const EffectMemory&) = delete;

  // The effect's switches and settings, once, at the end of InitEffect. `delay` is the effect's
  // "Delay" parameter or null; it must outlive this object (parameters live as long as the plug-in).
  void Configure(bool preEnabled, bool stateEnabled, int historyFrames, const MemorySettings& settings,
                 bool motionEnabled, const ffglqs::Param* delay);

  // GL initialisation: the state program (with state), the pre program (with the pre-pass), then
  // the input copy program (with history), stopping at the first failure. The state and pre
  // programs are built like the main program, from the plug-in's fragment prefix and the effect
  // vertex shader, and take the plug-in's `uniforms`. Also resolves, once, the memory uniforms of
  // the main program.
  bool CreatePrograms(const ffglqs::ProgramText& plugin, const PluginUniforms& uniforms, const std::string& stateSource,
                      const std::string& preSource, GLuint mainProgram);

  // The "hist" window: past-frame capture (history only).
  void RunCapture(const FrameContext& f);
  // The "pre" window: the pre-pass (pre-pass only), with the plug-in's `uniforms` of this frame.
  void RunPre(const PluginUniforms& uniforms, const FrameContext& f, const MemoryInputs& in);
  // The "state" window: size, clock, restart and the state passes (state only).
  void RunState(const PluginUniforms& uniforms, const FrameContext& f, const MemoryInputs& in);

  // Main pass, with the main program current: past frames on units 9-12 with echoAge/echoCount,
  // the latest state on unit 8 with stateTexel/stateDt, the pre-pass on unit 4 with preTexel; each
  // only when its memory is on and its targets exist. UnbindMain clears the units after the draw.
  void BindMain(const FrameContext& f);
  void UnbindMain();

  // GL teardown: programs and targets released, sizes 0 x 0, the state clock and the last capture
  // back to "none", write index 0. The latest-state index is kept.
  void Release();
  // The targets released and the clocks back to "none", the programs kept.
  void ReleaseTargets();
  // Teardown without a GL context: programs and targets dropped without a GL call.
  void Abandon();

  // ---- size and timing rules (no GL) ----
  // Pre-pass size for a render size W x H whose height before its lower limit of 16 is hRaw.
  static void PreSize(int W, int H, int hRaw, const MemorySettings& s, int* w, int* h);
  // State and past-frame size: the viewport scaled, at least 8 each way, at most 1920 x 1080 texels.
  static void CappedSize(int vw, int vh, float scale, int* w, int* h);
  struct ClockStep {
    float dt;      // the stateDt value
    bool restart;  // clear the memory
  };
  // State clock: `previous` is the host time of the last state update (-1 none), `created` tells
  // that the targets were made in this frame.
  static ClockStep StepStateClock(double previous, double now, bool created);
  struct CaptureStep {
    bool capture;
    bool refill;  // every kept slot receives the picture
  };
  // Past-frame timing: `lastCapture` -1 for none; `remade` tells that the targets were (re)made.
  static CaptureStep DecideCapture(double lastCapture, double now, double interval, bool remade);
  // Seconds between captures: the "Delay" value raised to 0.02 when the effect has one, else the
  // setting as it stands.
  static double CaptureInterval(const ffglqs::Param* delay, float captureInterval);
  // The history slot that sampler i (0..3) shows: newest first, the oldest repeated.
  static int EchoSlot(int i, int writeIndex, int frames);

  // ---- state, for the tests and diagnostics ----
  bool PreProgramReady() const { return preProg.IsReady(); }
  bool StateProgramReady() const { return stateProg.IsReady(); }
  bool CopyProgramReady() const { return copyProg.IsReady(); }
  int PreWidth() const { return preW; }
  int PreHeight() const { return preH; }
  const ffglex::RenderTarget& PreTarget() const { return preTarget; }
  int StateWidth() const { return stateW; }
  int StateHeight() const { return stateH; }
  int LatestStateIndex() const { return state.current; }
  const ffglex::RenderTarget& StateTarget(int i) const { return state.targets[i & 1]; }
  float StateDt() const { return stateDt; }
  double StateClock() const { return stateClock; }
  int HistoryWidth() const { return histW; }
  int HistoryHeight() const { return histH; }
  const ffglex::RenderTarget& HistoryTarget(int i) const { return history[i & 3]; }
  int WriteIndex() const { return writeIndex; }
  double LastCapture() const { return lastCapture; }
  double CaptureTime(int i) const { return captureTimes[i & 3]; }
  // Every draw and clear these passes have made since construction. Stays 0 while all memories are
  // off: nothing runs in the "hist", "pre" and "state" windows then.
  uint64_t DrawCount() const { return draws; }
  bool AnyTargetExists() const;

 private:
  bool EnsureHistoryTargets(int w, int h);
  void CaptureInto(const ffglex::RenderTarget& target, const FrameContext& f);
  void ClearState(const FrameContext& f);
  void Draw(const FrameContext& f);

  // Switches and settings (Configure).
  bool preEnabled = false;
  bool stateEnabled = false;
  int historyFrames = 0;
  bool motionEnabled = false;
  float preScale = 0.5f;
  double prePixelBudget = 1036800.0;
  int preFixedWidth = 0, preFixedHeight = 0;
  float stateScale = 1.0f;
  int statePasses = 1;
  float historyScale = 0.5f;
  float captureInterval = 0.1f;
  const ffglqs::Param* delayParam = nullptr;

  // Programs and their uniform locations, resolved once after compiling.
  ffglex::FFGLShader preProg, stateProg, copyProg;
  PluginUniforms::Locations preStd, stateStd;  // standard and parameter uniforms
  UniformLocations<PassValues> uPre, uState;
  UniformLocations<StateValues> uStateOwn;
  UniformLocations<CaptureValues> uCopy;
  UniformLocations<EchoValues> uMainEcho;
  UniformLocations<MainStateValues> uMainState;
  UniformLocations<MainPreValues> uMainPre;

  // Pre-pass.
  ffglex::RenderTarget preTarget;
  int preW = 0, preH = 0;

  // State.
  PingPong state;
  int stateW = 0, stateH = 0;
  double stateClock = -1.0;
  float stateDt = 1.0f / 60.0f;

  // Past frames.
  ffglex::RenderTarget history[kMaxHistory];
  int histW = 0, histH = 0;
  int writeIndex = 0;
  double lastCapture = -1.0;
  double captureTimes[kMaxHistory] = {0.0, 0.0, 0.0, 0.0};

  // Main-pass bindings made this frame, for UnbindMain.
  bool boundPre = false, boundState = false, boundEcho = false;

  uint64_t draws = 0;
};

}  // namespace qfx
