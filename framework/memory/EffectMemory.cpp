/*
 * Keeps three optional GPU memories for an effect: a pre-pass texture, a two-target state updated
 * over several passes each frame, and a ring of past input frames. Configure stores the switches
 * and settings, and CreatePrograms compiles the memory programs and resolves their uniforms,
 * including those of the main program. Each frame RunCapture, RunPre and RunState draw into
 * targets they make lazily, and BindMain and UnbindMain expose the results to the main draw. Sizes
 * and timing come from static rules that make no GL calls. ReleaseTargets resets the sizes and
 * clocks, so the next frame makes the targets again and restarts the memories.
 */
#include "framework/memory/EffectMemory.h"

#include <climits>
#include <cmath>
#include <vector>

#include "ffgl/GLStats.h"
#include "framework/TextureUnits.h"
#include "framework/memory/MemoryShaders.h"

namespace qfx {

namespace {

// The texel limit for state and history targets. CappedSize shrinks both sides by one factor so
// that their product stays at or under this count.
constexpr double kMemoryTexelCap = 2073600.0;  // 1920 x 1080
// The stateDt reported on a restart frame, when there is no usable previous time.
constexpr float kDtRestart = 1.0f / 60.0f;
constexpr double kDtMin = kFrameIntervalMin;
constexpr double kDtMax = kFrameIntervalMax;
constexpr double kStateGap = 1.0;     // seconds without an update that make the trail start over
constexpr double kRefillGap = 1.5;    // seconds without a capture that make the history start over
// The floor for the Delay parameter, applied in CaptureInterval.
constexpr float kMinDelay = 0.02f;

// Takes a value that is already truncated. It clamps the value to at least 8 and at most INT_MAX,
// so the int conversion cannot overflow.
int AtLeast8(double v) {
  if (!(v >= 8.0)) return 8;  // also NaN
  return v > double(INT_MAX) ? INT_MAX : int(v);
}

// Rounds half away from zero in single precision, raised to at least 8.
int RoundedAtLeast8(float v) {
  if (!(v >= 8.0f)) return 8;
  // Clamps before rounding, so that lroundf's long result converted to int stays in range.
  if (v > float(INT_MAX / 2)) return INT_MAX / 2;
  return int(std::lroundf(v));
}

// The samplers of a pre or state program: the input and fields the frame binds for it, and the
// state's own targets. A field the effect cannot have keeps its sampler at unit 0.
std::vector<SamplerRow> PassSamplers(bool motion, bool state, bool pre) {
  // Frame samplers come first. The state program adds its own state sampler, and either program
  // adds the pre sampler when asked.
  std::vector<SamplerRow> rows = FrameSamplers(motion);
  if (state) rows.push_back({"stateTex", kUnitState, kNoVariant});
  if (pre) rows.push_back({"preTex", kUnitPre, kNoVariant});
  return rows;
}

}  // namespace

// >>uniform tables: the framework's uniforms of the effect's memory programs. Each is declared for
// the effect's code, which reads what it likes: none has to be in every program.
struct PassValues {
  // Shared by the pre and state programs. preTexel is zero for a state pass that has no pre-pass.
  Vec2 resolution, maxUV, fieldTexel, preTexel;
  float beatClock;
};
constexpr UniformRow<PassValues> kPassUniforms[] = {
    {"resolution", &PassValues::resolution, kNoVariant}, {"maxUV", &PassValues::maxUV, kNoVariant},
    {"fieldTexel", &PassValues::fieldTexel, kNoVariant}, {"preTexel", &PassValues::preTexel, kNoVariant},
    {"beatClock", &PassValues::beatClock, kNoVariant},
};
struct StateValues {
  Vec2 stateTexel;
  float stateDt;
  int stateIter;
};
constexpr UniformRow<StateValues> kStateUniforms[] = {
    {"stateTexel", &StateValues::stateTexel, kNoVariant},
    {"stateDt", &StateValues::stateDt, kNoVariant},
    {"stateIter", &StateValues::stateIter, kNoVariant},
};
struct CaptureValues {
  Vec2 maxUV;
};
constexpr UniformRow<CaptureValues> kCaptureUniforms[] = {{"maxUV", &CaptureValues::maxUV}};
constexpr SamplerRow kCaptureSamplers[] = {{"inputTexture", kUnitInput}};
// In the main program: the past frames, the state and the pre-pass.
struct EchoValues {
  Vec4 echoAge;
  int echoCount;
};
constexpr UniformRow<EchoValues> kEchoUniforms[] = {{"echoAge", &EchoValues::echoAge, kNoVariant},
                                                    {"echoCount", &EchoValues::echoCount, kNoVariant}};
constexpr SamplerRow kMainStateSamplers[] = {{"stateTex", kUnitState, kNoVariant}};
constexpr SamplerRow kMainPreSamplers[] = {{"preTex", kUnitPre, kNoVariant}};
// A compile-time check that every memory sampler uses a unit from the main program's frame set,
// since these samplers are bound while the main program draws.
static_assert(UnitsBelongTo(kCaptureSamplers, kFrameUnits) && UnitsBelongTo(kMainStateSamplers, kFrameUnits) &&
                  UnitsBelongTo(kMainPreSamplers, kFrameUnits),
              "the memory programs' samplers take main program units");
struct MainStateValues {
  Vec2 stateTexel;
  float stateDt;
};
constexpr UniformRow<MainStateValues> kMainStateUniforms[] = {{"stateTexel", &MainStateValues::stateTexel, kNoVariant},
                                                              {"stateDt", &MainStateValues::stateDt, kNoVariant}};
struct MainPreValues {
  Vec2 preTexel;
};
constexpr UniformRow<MainPreValues> kMainPreUniforms[] = {{"preTexel", &MainPreValues::preTexel, kNoVariant}};

// >>configuration and programs -------------------------------------------------------------------

void EffectMemory::Configure(bool pre, bool stateOn, int frames, const MemorySettings& s, bool motion,
                             const ffglqs::Param* delay) {
  preEnabled = pre;
  stateEnabled = stateOn;
  // Clamps to 0..kMaxHistory (for example 7 becomes 4 and -1 becomes 0), so every loop over
  // history[] bounded by historyFrames stays in the array.
  historyFrames = frames < 0 ? 0 : (frames > kMaxHistory ? kMaxHistory : frames);
  motionEnabled = motion;
  preScale = s.preScale;
  prePixelBudget = s.prePixelBudget;
  preFixedWidth = s.preFixedWidth;
  preFixedHeight = s.preFixedHeight;
  stateScale = s.stateScale;
  statePasses = s.statePasses;
  historyScale = s.historyScale;
  captureInterval = s.captureInterval;
  // The pointer is stored and its value is read on each capture through CaptureInterval, so
  // changes to Delay apply on the next frame.
  delayParam = delay;
}

bool EffectMemory::CreatePrograms(const ffglqs::ProgramText& plugin, const PluginUniforms& uniforms,
                                  const std::string& stateSource, const std::string& preSource, GLuint mainProgram) {
  // Builds in the order state, pre, copy, and returns false at the first failure. Programs built
  // before the failure stay created until Release.
  if (stateEnabled) {
    if (!stateProg.Create("state", ffglex::kEffectVertexShader, plugin.BuildFragmentText(stateSource))) return false;
    stateStd.Resolve(stateProg.GetGLID(), stateProg.Name(), uniforms);
    // The state program can sample the pre-pass only when the pre-pass is on. The pre program gets
    // only the frame samplers.
    const std::vector<SamplerRow> samplers = PassSamplers(motionEnabled, true, preEnabled);
    SetSamplerUnits(stateProg.GetGLID(), stateProg.Name(), samplers.data(), samplers.size());
    uState.Resolve(stateProg, kPassUniforms);
    uStateOwn.Resolve(stateProg, kStateUniforms);
  }
  if (preEnabled) {
    if (!preProg.Create("pre-pass", ffglex::kEffectVertexShader, plugin.BuildFragmentText(preSource))) return false;
    preStd.Resolve(preProg.GetGLID(), preProg.Name(), uniforms);
    const std::vector<SamplerRow> samplers = PassSamplers(motionEnabled, false, false);
    SetSamplerUnits(preProg.GetGLID(), preProg.Name(), samplers.data(), samplers.size());
    uPre.Resolve(preProg, kPassUniforms);
  }
  if (historyFrames > 0) {
    if (!copyProg.CreateFullscreen("past-frame capture", shaders::kInputCopyFS)) return false;
    SetSamplerUnits(copyProg, kCaptureSamplers);
    uCopy.Resolve(copyProg, kCaptureUniforms);
  }

  // The main program's memory uniforms are resolved only when some memory is on and a main program
  // id was given.
  if ((preEnabled || stateEnabled || historyFrames > 0) && mainProgram != 0) {
    const char* const name = "main";
    if (historyFrames > 0) {
      // Sets all echo samplers even with fewer frames, because BindMain binds every echo unit and
      // repeats the oldest frame.
      SetSamplerUnits(mainProgram, name, kEchoSamplers, kEchoUnits);
      uMainEcho.Resolve(mainProgram, name, kEchoUniforms);
    }
    if (stateEnabled) {
      SetSamplerUnits(mainProgram, name, kMainStateSamplers, 1);
      uMainState.Resolve(mainProgram, name, kMainStateUniforms);
    }
    if (preEnabled) {
      SetSamplerUnits(mainProgram, name, kMainPreSamplers, 1);
      uMainPre.Resolve(mainProgram, name, kMainPreUniforms);
    }
  }
  return true;
}

// >>size and timing rules ------------------------------------------------------------------------

void EffectMemory::PreSize(int W, int H, int hRaw, const MemorySettings& s, int* w, int* h) {
  // A fixed size overrides scale and budget, and is used exactly as given.
  if (s.preFixedWidth > 0) {
    *w = s.preFixedWidth;
    *h = s.preFixedHeight;
    return;
  }
  // At least 720 lines on outputs taller than 720, the full render size on smaller ones.
  float scale = s.preScale;
  // Example: hRaw and H are 1080, W is 1920, scale is 0.5. Then 540 < 720, so scale becomes
  // 720/1080 and the size is 1280 x 720. On outputs of 720 lines or fewer, a scale below 1 becomes
  // 1, while a scale above 1 is kept.
  if (hRaw > 720) {
    if (float(H) * scale < 720.0f) scale = 720.0f / float(H);
  } else if (float(H) * scale < float(H)) {
    scale = 1.0f;
  }
  int pw = RoundedAtLeast8(float(W) * scale);
  int ph = RoundedAtLeast8(float(H) * scale);
  // The budget is floored at 4096 texels so the ratio below cannot blow up on a zero or tiny
  // setting.
  const double budget = s.prePixelBudget < 4096.0 ? 4096.0 : s.prePixelBudget;
  // Example: 1920 x 1080 with a budget of 1036800 gives r = 2 and f ≈ 0.7071, so the size is 1357
  // x 763. Truncating keeps the product at or under the budget.
  const double r = double(pw) * double(ph) / budget;
  if (r > 1.0) {
    const double f = 1.0 / std::sqrt(r);
    pw = AtLeast8(std::trunc(double(pw) * f));
    ph = AtLeast8(std::trunc(double(ph) * f));
  }
  *w = pw;
  *h = ph;
}

void EffectMemory::CappedSize(int vw, int vh, float scale, int* w, int* h) {
  int cw = RoundedAtLeast8(float(vw) * scale);
  int ch = RoundedAtLeast8(float(vh) * scale);
  // Example: a 3840 x 2160 viewport at scale 1 gives r = 4 and f = 0.5, so the size is 1920 x
  // 1080.
  const double r = double(cw) * double(ch) / kMemoryTexelCap;
  if (r > 1.0) {
    const double f = 1.0 / std::sqrt(r);
    cw = AtLeast8(std::trunc(double(cw) * f));
    ch = AtLeast8(std::trunc(double(ch) * f));
  }
  *w = cw;
  *h = ch;
}

EffectMemory::ClockStep EffectMemory::StepStateClock(double previous, double now, bool created) {
  // No previous update (-1), time running backwards, or a gap over kStateGap each restart the
  // state with the fixed dt.
  if (previous < 0.0 || now < previous || now - previous > kStateGap) return {kDtRestart, true};
  // Freshly made targets must also be cleared, even when the clock is continuous.
  if (created) return {kDtRestart, true};
  double d = now - previous;
  // Clamps the step so that a stall or a very short frame stays within the frame-interval range.
  if (d < kDtMin) d = kDtMin;
  if (d > kDtMax) d = kDtMax;
  return {float(d), false};
}

EffectMemory::CaptureStep EffectMemory::DecideCapture(double last, double now, double interval, bool remade) {
  bool refill = remade;
  double elapsed = 0.0;
  // With no capture yet, elapsed stays 0, and refill alone makes the capture happen.
  if (last < 0.0) {
    refill = true;
  } else {
    elapsed = now - last;
    // Example: last capture at 10.0 and interval 0.1. At 10.12 the step captures without a refill.
    // At 12.0 the elapsed 2.0 is over 1.5, so every slot is refilled.
    if (elapsed < 0.0 || elapsed > kRefillGap) refill = true;
  }
  return {refill || elapsed >= interval, refill};
}

double EffectMemory::CaptureInterval(const ffglqs::Param* delay, float interval) {
  if (!delay) return double(interval);
  const float v = delay->GetValue();
  // The comparison also sends NaN or a Delay of 0 to 0.02.
  return double(v > kMinDelay ? v : kMinDelay);
}

// w is the next slot to write, so w-1 holds the newest frame. Clamping i to n-1 makes samplers
// past the frame count repeat the oldest. Example: n=3, w=1 gives slots 0, 2, 1, 1 for i = 0..3.
int EffectMemory::EchoSlot(int i, int w, int n) {
  if (n <= 0) return 0;
  const int j = i < n - 1 ? i : n - 1;
  int slot = (w - 1 - j) % n;
  // C++ % keeps the sign of a negative left operand, so n is added back.
  if (slot < 0) slot += n;
  return slot;
}

bool EffectMemory::AnyTargetExists() const {
  if (preTarget.IsReady() || state.targets[0].IsReady() || state.targets[1].IsReady()) return true;
  for (const ffglex::RenderTarget& t : history)
    if (t.IsReady()) return true;
  return false;
}

// >>past frames ("hist") -------------------------------------------------------------------------

bool EffectMemory::EnsureHistoryTargets(int w, int h) {
  // Returns false only when nothing changed. Any remake, even a failed one, returns true so that
  // the caller refills.
  if (w == histW && h == histH && history[0].IsReady()) return false;
  // Releases all kMaxHistory targets, not only the first historyFrames, before making the new set.
  for (ffglex::RenderTarget& t : history) t.Release();
  bool ok = true;
  for (int i = 0; i < historyFrames && ok; ++i) ok = history[i].Create(w, h, GL_RGBA8);
  if (ok) {
    histW = w;
    histH = h;
  } else {
    // A partial failure drops every target, so the history either exists whole or not at all
    // (histW 0).
    for (ffglex::RenderTarget& t : history) t.Release();
    histW = histH = 0;
  }
  return true;
}

void EffectMemory::CaptureInto(const ffglex::RenderTarget& target, const FrameContext& f) {
  ffglex::ScopedDrawTarget bind(target, f.hostViewport, f.hostFramebuffers);
  Draw(f);
}

void EffectMemory::RunCapture(const FrameContext& f) {
  if (historyFrames <= 0 || !copyProg.IsReady()) return;
  int w = 0, h = 0;
  CappedSize(f.hostViewport[2], f.hostViewport[3], historyScale, &w, &h);
  // A remake forces a refill, because the new targets hold no picture yet.
  const bool remade = EnsureHistoryTargets(w, h);
  const double now = f.hostTime;
  const CaptureStep step = DecideCapture(lastCapture, now, CaptureInterval(delayParam, captureInterval), remade);
  // When the targets failed, it returns after the timing decision without moving lastCapture, so
  // the next frame tries again.
  if (histW <= 0 || !step.capture) return;

  glUseProgram(copyProg.GetGLID());
  ffglex::BindTexture2D(kUnitInput, f.frameInputTexture);
  glBindSampler(kUnitInput, f.inputSampler);
  CaptureValues capture{};
  capture.maxUV = {f.maxUV[0], f.maxUV[1]};
  uCopy.Upload(capture);
  // A refill writes the current frame into every slot with the same time and restarts the ring at
  // slot 0, so all echoes show this frame at age 0.
  if (step.refill) {
    for (int i = 0; i < historyFrames; ++i) {
      CaptureInto(history[i], f);
      captureTimes[i] = now;
    }
    writeIndex = 0;
  } else {
    CaptureInto(history[writeIndex], f);
    captureTimes[writeIndex] = now;
    // Moves the ring forward. After a write to slot k, slot k holds the newest frame and k+1 (mod
    // frames) is overwritten next.
    writeIndex = (writeIndex + 1) % historyFrames;
  }
  lastCapture = now;
  glBindSampler(kUnitInput, 0);
  ffglex::BindTexture2D(kUnitInput, 0);
  glUseProgram(0);
}

// >>pre-pass ("pre") -----------------------------------------------------------------------------

void EffectMemory::RunPre(const PluginUniforms& uniforms, const FrameContext& f, const MemoryInputs& in) {
  if (!preEnabled || !preProg.IsReady()) return;
  MemorySettings s;
  s.preScale = preScale;
  s.prePixelBudget = prePixelBudget;
  s.preFixedWidth = preFixedWidth;
  s.preFixedHeight = preFixedHeight;
  // The render height before its lower clamp, which PreSize compares with 720.
  const int hRaw = int(std::lroundf(float(f.hostViewport[3]) * f.renderScale));
  int w = 0, h = 0;
  PreSize(f.renderWidth, f.renderHeight, hRaw, s, &w, &h);

  if (w != preW || h != preH || !preTarget.IsReady()) {
    preTarget.Release();
    // A fixed-size pre-pass gets 32-bit float texels, a scaled one 16-bit. On failure the size is
    // zeroed, so RunState and BindMain leave the pre-pass out.
    if (!preTarget.Create(w, h, preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F)) {
      preW = preH = 0;
      return;
    }
    preW = w;
    preH = h;
  }

  {
    ffglex::ScopedDrawTarget bind(preTarget, f.hostViewport, f.hostFramebuffers);
    glUseProgram(preProg.GetGLID());
    preStd.Upload(uniforms);
    PassValues v{};
    v.resolution = {float(f.renderWidth), float(f.renderHeight)};
    v.maxUV = {f.maxUV[0], f.maxUV[1]};
    v.fieldTexel = {f.fieldTexel[0], f.fieldTexel[1]};
    v.preTexel = {1.0f / float(preW), 1.0f / float(preH)};
    v.beatClock = in.beatClock;
    uPre.Upload(v);
    ffglex::BindTexture2D(kUnitInput, f.frameInputTexture);
    glBindSampler(kUnitInput, f.inputSampler);
    ffglex::BindTexture2D(kUnitMask, in.maskField);
    if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, in.motionField);
    ffglex::BindTexture2D(kUnitPhys, in.physField);
    Draw(f);
    ffglex::BindTexture2D(kUnitPhys, 0);
    if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, 0);
    ffglex::BindTexture2D(kUnitMask, 0);
    glBindSampler(kUnitInput, 0);
    ffglex::BindTexture2D(kUnitInput, 0);
    glUseProgram(0);
  }
}

// >>state ("state") ------------------------------------------------------------------------------

void EffectMemory::ClearState(const FrameContext& f) {
  for (ffglex::RenderTarget& t : state.targets) {
    ffglex::ScopedDrawTarget bind(t, f.hostViewport, f.hostFramebuffers);
    ffglex::ClearToTransparent();
    // Clears count as draws in DrawCount.
    ++draws;
  }
}

void EffectMemory::RunState(const PluginUniforms& uniforms, const FrameContext& f, const MemoryInputs& in) {
  if (!stateEnabled || !stateProg.IsReady()) return;
  const int vw = f.hostViewport[2];
  const int vh = f.hostViewport[3];

  // 1-2. Size and targets; a new pair restarts the memory.
  int w = 0, h = 0;
  CappedSize(vw, vh, stateScale, &w, &h);
  bool created = false;
  if (w != stateW || h != stateH || !state.targets[0].IsReady()) {
    // Keeps the latest-state index across the remake.
    const int latest = state.current;
    if (state.Create(w, h, GL_RGBA16F)) {
      stateW = w;
      stateH = h;
      created = true;
    } else {
      // With a zero size, the next frame tries again, since target 0 is not ready.
      stateW = stateH = 0;
    }
    state.current = latest;
  }

  // 3. Clock: a first frame, a step back or a gap above a second restarts the memory.
  const ClockStep step = StepStateClock(stateClock, f.hostTime, created);
  // The clock moves forward even when the targets are missing, so a later successful remake still
  // restarts through `created`.
  stateDt = step.dt;
  stateClock = f.hostTime;
  if (stateW <= 0) return;

  // 4. Restart.
  if (step.restart) ClearState(f);

  // 5. Passes, each reading the latest content and writing the other target.
  const bool withPre = preEnabled && preW > 0;
  for (int k = 0; k < statePasses; ++k) {
    // Each pass draws into Next while Newest is bound on the state unit, then Flip makes the
    // written target the newest, so pass k+1 reads what pass k wrote.
    ffglex::ScopedDrawTarget bind(state.Next(), f.hostViewport, f.hostFramebuffers);
    glUseProgram(stateProg.GetGLID());
    stateStd.Upload(uniforms);
    PassValues v{};
    v.resolution = {float(vw), float(vh)};
    v.maxUV = {f.maxUV[0], f.maxUV[1]};
    v.fieldTexel = {f.fieldTexel[0], f.fieldTexel[1]};
    v.preTexel = withPre ? Vec2{1.0f / float(preW), 1.0f / float(preH)} : Vec2{0.0f, 0.0f};
    v.beatClock = in.beatClock;
    uState.Upload(v);
    StateValues own{};
    own.stateTexel = {1.0f / float(stateW), 1.0f / float(stateH)};
    own.stateDt = stateDt;
    // The pass index lets the effect's code treat the passes differently.
    own.stateIter = k;
    uStateOwn.Upload(own);
    ffglex::BindTexture2D(kUnitInput, f.frameInputTexture);
    glBindSampler(kUnitInput, f.inputSampler);
    ffglex::BindTexture2D(kUnitMask, in.maskField);
    ffglex::BindTexture2D(kUnitState, state.Newest().GetTextureID());
    if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, in.motionField);
    ffglex::BindTexture2D(kUnitPhys, in.physField);
    if (withPre) ffglex::BindTexture2D(kUnitPre, preTarget.GetTextureID());
    Draw(f);
    if (withPre) ffglex::BindTexture2D(kUnitPre, 0);
    ffglex::BindTexture2D(kUnitState, 0);
    ffglex::BindTexture2D(kUnitPhys, 0);
    if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, 0);
    state.Flip();
  }
  // The bindings shared by all passes are undone once after the loop. With zero passes nothing was
  // bound.
  if (statePasses > 0) {
    ffglex::BindTexture2D(kUnitMask, 0);
    glBindSampler(kUnitInput, 0);
    ffglex::BindTexture2D(kUnitInput, 0);
    glUseProgram(0);
  }
}

// >>main pass --------------------------------------------------------------------------------------

void EffectMemory::BindMain(const FrameContext& f) {
  // The flags are reset first, so UnbindMain undoes only the bindings made this frame.
  boundPre = boundState = boundEcho = false;
  // Past frames, newest first; fewer than four repeat the oldest.
  if (historyFrames > 0 && histW > 0) {
    EchoValues echo{};
    echo.echoCount = historyFrames;
    // Binds every echo unit, not only historyFrames of them. EchoSlot repeats the oldest frame for
    // the rest.
    for (int i = 0; i < kMaxHistory; ++i) {
      const int slot = EchoSlot(i, writeIndex, historyFrames);
      ffglex::BindTexture2D(kEchoSamplers[i].unit, history[slot].GetTextureID());
      const double age = f.hostTime - captureTimes[slot];
      // Ages are clamped at 0, for host time that steps back before the next capture.
      echo.echoAge[size_t(i)] = age > 0.0 ? float(age) : 0.0f;
    }
    uMainEcho.Upload(echo);
    boundEcho = true;
  }
  if (stateEnabled && stateW > 0) {
    ffglex::BindTexture2D(kUnitState, state.Newest().GetTextureID());
    MainStateValues v{};
    v.stateTexel = {1.0f / float(stateW), 1.0f / float(stateH)};
    v.stateDt = stateDt;
    uMainState.Upload(v);
    boundState = true;
  }
  if (preEnabled && preW > 0) {
    ffglex::BindTexture2D(kUnitPre, preTarget.GetTextureID());
    MainPreValues v{};
    v.preTexel = {1.0f / float(preW), 1.0f / float(preH)};
    uMainPre.Upload(v);
    boundPre = true;
  }
}

void EffectMemory::UnbindMain() {
  if (boundEcho)
    UnbindSamplerUnits(kEchoSamplers);
  if (boundState) ffglex::BindTexture2D(kUnitState, 0);
  if (boundPre) ffglex::BindTexture2D(kUnitPre, 0);
  boundPre = boundState = boundEcho = false;
}

// >>common -----------------------------------------------------------------------------------------

void EffectMemory::Draw(const FrameContext& f) {
  // Counts the draw even without a quad, so DrawCount follows the passes run.
  if (f.quad) f.quad->Draw();
  ++draws;
}

void EffectMemory::Release() {
  preProg.Release();
  stateProg.Release();
  copyProg.Release();
  preStd.Clear();
  stateStd.Clear();
  // Clears the stored uniform locations so that a later CreatePrograms resolves them afresh.
  for (auto* u : {&uPre, &uState}) u->Clear();
  uStateOwn.Clear();
  uCopy.Clear();
  uMainEcho.Clear();
  uMainState.Clear();
  uMainPre.Clear();
  ReleaseTargets();
}

void EffectMemory::ReleaseTargets() {
  preTarget.Release();
  preW = preH = 0;

  // The latest-state index survives the release, as in RunState's remake.
  const int latest = state.current;
  state.Release();
  state.current = latest;
  stateW = stateH = 0;
  // With the clock back at -1, the next RunState restarts the state.
  stateClock = -1.0;

  for (ffglex::RenderTarget& t : history) t.Release();
  histW = histH = 0;
  writeIndex = 0;
  // With lastCapture at -1, the next RunCapture refills every slot.
  lastCapture = -1.0;
  boundPre = boundState = boundEcho = false;
}

void EffectMemory::Abandon() {
  // The objects are abandoned first, so that Release afterwards finds no GL objects left to
  // delete.
  for (ffglex::FFGLShader* p : {&preProg, &stateProg, &copyProg}) p->Abandon();
  preTarget.Abandon();
  for (ffglex::RenderTarget& t : state.targets) t.Abandon();
  for (ffglex::RenderTarget& t : history) t.Abandon();
  Release();  // nothing is left to release: this resets the sizes, clocks and locations
}

}  // namespace qfx
