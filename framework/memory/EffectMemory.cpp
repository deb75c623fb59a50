#include "framework/memory/EffectMemory.h"

#include <climits>
#include <cmath>

#include "ffgl/GLStats.h"
#include "framework/TextureUnits.h"
#include "framework/memory/MemoryShaders.h"

namespace qfx {

namespace {

constexpr double kMemoryTexelCap = 2073600.0;  // 1920 x 1080
constexpr float kDtRestart = 1.0f / 60.0f;
constexpr double kDtMin = 1.0 / 240.0;
constexpr double kDtMax = 1.0 / 15.0;
constexpr double kStateGap = 1.0;     // seconds without an update that make the trail start over
constexpr double kRefillGap = 1.5;    // seconds without a capture that make the history start over
constexpr float kMinDelay = 0.02f;

int AtLeast8(double v) {
  if (!(v >= 8.0)) return 8;  // also NaN
  return v > double(INT_MAX) ? INT_MAX : int(v);
}

// Rounds half away from zero in single precision, raised to at least 8.
int RoundedAtLeast8(float v) {
  if (!(v >= 8.0f)) return 8;
  if (v > float(INT_MAX / 2)) return INT_MAX / 2;
  return int(std::lroundf(v));
}

GLint Loc(GLuint program, const char* name) { return ffglex::LookUpUniform(program, name); }

void SetTexture(GLint location, GLuint unit, GLuint texture) {
  ffglex::BindTexture2D(unit, texture);
  if (location >= 0) glUniform1i(location, int(unit));
}

}  // namespace

// >>configuration and programs -------------------------------------------------------------------

void EffectMemory::Configure(bool pre, bool stateOn, int frames, const MemorySettings& s, bool motion,
                             const ffglqs::Param* delay) {
  preEnabled = pre;
  stateEnabled = stateOn;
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
  delayParam = delay;
}

bool EffectMemory::CreatePrograms(const ffglqs::ProgramUniforms& plugin, const std::string& stateSource,
                                  const std::string& preSource, GLuint mainProgram) {
  auto resolvePass = [](GLuint p, PassLocations& u) {
    u.inputTexture = Loc(p, "inputTexture");
    u.maxUV = Loc(p, "maxUV");
    u.resolution = Loc(p, "resolution");
    u.maskField = Loc(p, "maskField");
    u.fieldTexel = Loc(p, "fieldTexel");
    u.beatClock = Loc(p, "beatClock");
    u.motionField = Loc(p, "motionField");
    u.physField = Loc(p, "physField");
    u.preTex = Loc(p, "preTex");
    u.preTexel = Loc(p, "preTexel");
    u.stateTex = Loc(p, "stateTex");
    u.stateTexel = Loc(p, "stateTexel");
    u.stateDt = Loc(p, "stateDt");
    u.stateIter = Loc(p, "stateIter");
  };

  if (stateEnabled) {
    if (!stateProg.Create("state", ffglex::kEffectVertexShader, plugin.BuildFragmentText(stateSource))) return false;
    plugin.ResolveUniformSet(stateProg.GetGLID(), stateStd);
    resolvePass(stateProg.GetGLID(), uState);
  }
  if (preEnabled) {
    if (!preProg.Create("pre-pass", ffglex::kEffectVertexShader, plugin.BuildFragmentText(preSource))) return false;
    plugin.ResolveUniformSet(preProg.GetGLID(), preStd);
    resolvePass(preProg.GetGLID(), uPre);
  }
  if (historyFrames > 0) {
    if (!copyProg.CreateFullscreen("past-frame capture", shaders::kInputCopyFS)) return false;
    uCopy.inputTexture = Loc(copyProg.GetGLID(), "inputTexture");
    uCopy.maxUV = Loc(copyProg.GetGLID(), "maxUV");
  }

  if ((preEnabled || stateEnabled || historyFrames > 0) && mainProgram != 0) {
    static const char* const kEchoNames[kMaxHistory] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
    for (int i = 0; i < kMaxHistory; ++i) uMain.echoTex[i] = Loc(mainProgram, kEchoNames[i]);
    uMain.echoAge = Loc(mainProgram, "echoAge");
    uMain.echoCount = Loc(mainProgram, "echoCount");
    uMain.stateTex = Loc(mainProgram, "stateTex");
    uMain.stateTexel = Loc(mainProgram, "stateTexel");
    uMain.stateDt = Loc(mainProgram, "stateDt");
    uMain.preTex = Loc(mainProgram, "preTex");
    uMain.preTexel = Loc(mainProgram, "preTexel");
  }
  return true;
}

// >>size and timing rules ------------------------------------------------------------------------

void EffectMemory::PreSize(int W, int H, int hRaw, const MemorySettings& s, int* w, int* h) {
  if (s.preFixedWidth > 0) {
    *w = s.preFixedWidth;
    *h = s.preFixedHeight;
    return;
  }
  // At least 720 lines on outputs taller than 720, the full render size on smaller ones.
  float scale = s.preScale;
  if (hRaw > 720) {
    if (float(H) * scale < 720.0f) scale = 720.0f / float(H);
  } else if (float(H) * scale < float(H)) {
    scale = 1.0f;
  }
  int pw = RoundedAtLeast8(float(W) * scale);
  int ph = RoundedAtLeast8(float(H) * scale);
  const double budget = s.prePixelBudget < 4096.0 ? 4096.0 : s.prePixelBudget;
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
  if (previous < 0.0 || now < previous || now - previous > kStateGap) return {kDtRestart, true};
  if (created) return {kDtRestart, true};
  double d = now - previous;
  if (d < kDtMin) d = kDtMin;
  if (d > kDtMax) d = kDtMax;
  return {float(d), false};
}

EffectMemory::CaptureStep EffectMemory::DecideCapture(double last, double now, double interval, bool remade) {
  bool refill = remade;
  double elapsed = 0.0;
  if (last < 0.0) {
    refill = true;
  } else {
    elapsed = now - last;
    if (elapsed < 0.0 || elapsed > kRefillGap) refill = true;
  }
  return {refill || elapsed >= interval, refill};
}

double EffectMemory::CaptureInterval(const ffglqs::Param* delay, float interval) {
  if (!delay) return double(interval);
  const float v = delay->GetValue();
  return double(v > kMinDelay ? v : kMinDelay);
}

int EffectMemory::EchoSlot(int i, int w, int n) {
  if (n <= 0) return 0;
  const int j = i < n - 1 ? i : n - 1;
  int slot = (w - 1 - j) % n;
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
  if (w == histW && h == histH && history[0].IsReady()) return false;
  for (ffglex::RenderTarget& t : history) t.Release();
  bool ok = true;
  for (int i = 0; i < historyFrames && ok; ++i) ok = history[i].Create(w, h, GL_RGBA8);
  if (ok) {
    histW = w;
    histH = h;
  } else {
    for (ffglex::RenderTarget& t : history) t.Release();
    histW = histH = 0;
  }
  return true;
}

void EffectMemory::CaptureInto(const ffglex::RenderTarget& target, const FrameContext& f) {
  ffglex::ScopedDrawTarget bind(target, f.hostViewport);
  Draw(f);
}

void EffectMemory::RunCapture(const FrameContext& f) {
  if (historyFrames <= 0 || !copyProg.IsReady()) return;
  int w = 0, h = 0;
  CappedSize(f.hostViewport[2], f.hostViewport[3], historyScale, &w, &h);
  const bool remade = EnsureHistoryTargets(w, h);
  const double now = f.hostTime;
  const CaptureStep step = DecideCapture(lastCapture, now, CaptureInterval(delayParam, captureInterval), remade);
  if (histW <= 0 || !step.capture) return;

  glUseProgram(copyProg.GetGLID());
  SetTexture(uCopy.inputTexture, kUnitInput, f.frameInputTexture);
  if (uCopy.maxUV >= 0) glUniform2f(uCopy.maxUV, f.maxUV[0], f.maxUV[1]);
  if (step.refill) {
    for (int i = 0; i < historyFrames; ++i) {
      CaptureInto(history[i], f);
      captureTimes[i] = now;
    }
    writeIndex = 0;
  } else {
    CaptureInto(history[writeIndex], f);
    captureTimes[writeIndex] = now;
    writeIndex = (writeIndex + 1) % historyFrames;
  }
  lastCapture = now;
  ffglex::BindTexture2D(kUnitInput, 0);
  glUseProgram(0);
}

// >>pre-pass ("pre") -----------------------------------------------------------------------------

void EffectMemory::RunPre(const ffglqs::ProgramUniforms& plugin, const FrameContext& f, const MemoryInputs& in) {
  if (!preEnabled || !preProg.IsReady()) return;
  MemorySettings s;
  s.preScale = preScale;
  s.prePixelBudget = prePixelBudget;
  s.preFixedWidth = preFixedWidth;
  s.preFixedHeight = preFixedHeight;
  const int hRaw = int(std::lroundf(float(f.hostViewport[3]) * f.renderScale));
  int w = 0, h = 0;
  PreSize(f.renderWidth, f.renderHeight, hRaw, s, &w, &h);

  if (w != preW || h != preH || !preTarget.IsReady()) {
    preTarget.Release();
    if (!preTarget.Create(w, h, preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F)) {
      preW = preH = 0;
      return;
    }
    preW = w;
    preH = h;
  }

  {
    ffglex::ScopedDrawTarget bind(preTarget, f.hostViewport);
    glUseProgram(preProg.GetGLID());
    plugin.ApplyUniformSet(preStd);
    const PassLocations& u = uPre;
    if (u.resolution >= 0) glUniform2f(u.resolution, float(f.renderWidth), float(f.renderHeight));
    SetTexture(u.inputTexture, kUnitInput, f.frameInputTexture);
    if (u.maxUV >= 0) glUniform2f(u.maxUV, f.maxUV[0], f.maxUV[1]);
    SetTexture(u.maskField, kUnitMask, in.maskField);
    if (u.fieldTexel >= 0) glUniform2f(u.fieldTexel, f.fieldTexel[0], f.fieldTexel[1]);
    if (u.beatClock >= 0) glUniform1f(u.beatClock, in.beatClock);
    if (u.preTexel >= 0) glUniform2f(u.preTexel, 1.0f / float(preW), 1.0f / float(preH));
    if (motionEnabled) SetTexture(u.motionField, kUnitMotion, in.motionField);
    SetTexture(u.physField, kUnitPhys, in.physField);
    Draw(f);
    ffglex::BindTexture2D(kUnitPhys, 0);
    if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, 0);
    ffglex::BindTexture2D(kUnitMask, 0);
    ffglex::BindTexture2D(kUnitInput, 0);
    glUseProgram(0);
  }
}

// >>state ("state") ------------------------------------------------------------------------------

void EffectMemory::ClearState(const FrameContext& f) {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  for (ffglex::RenderTarget& t : state.targets) {
    ffglex::ScopedDrawTarget bind(t, f.hostViewport);
    glClear(GL_COLOR_BUFFER_BIT);
    ++draws;
  }
}

void EffectMemory::RunState(const ffglqs::ProgramUniforms& plugin, const FrameContext& f, const MemoryInputs& in) {
  if (!stateEnabled || !stateProg.IsReady()) return;
  const int vw = f.hostViewport[2];
  const int vh = f.hostViewport[3];

  // 1-2. Size and targets; a new pair restarts the memory.
  int w = 0, h = 0;
  CappedSize(vw, vh, stateScale, &w, &h);
  bool created = false;
  if (w != stateW || h != stateH || !state.targets[0].IsReady()) {
    const int latest = state.current;
    if (state.Create(w, h, GL_RGBA16F)) {
      stateW = w;
      stateH = h;
      created = true;
    } else {
      stateW = stateH = 0;
    }
    state.current = latest;
  }

  // 3. Clock: a first frame, a step back or a gap above a second restarts the memory.
  const ClockStep step = StepStateClock(stateClock, f.hostTime, created);
  stateDt = step.dt;
  stateClock = f.hostTime;
  if (stateW <= 0) return;

  // 4. Restart.
  if (step.restart) ClearState(f);

  // 5. Passes, each reading the latest content and writing the other target.
  const PassLocations& u = uState;
  const bool withPre = preEnabled && preW > 0;
  for (int k = 0; k < statePasses; ++k) {
    ffglex::ScopedDrawTarget bind(state.Next(), f.hostViewport);
    glUseProgram(stateProg.GetGLID());
    if (u.stateIter >= 0) glUniform1i(u.stateIter, k);
    plugin.ApplyUniformSet(stateStd);
    if (u.resolution >= 0) glUniform2f(u.resolution, float(vw), float(vh));
    SetTexture(u.inputTexture, kUnitInput, f.frameInputTexture);
    if (u.maxUV >= 0) glUniform2f(u.maxUV, f.maxUV[0], f.maxUV[1]);
    SetTexture(u.maskField, kUnitMask, in.maskField);
    if (u.fieldTexel >= 0) glUniform2f(u.fieldTexel, f.fieldTexel[0], f.fieldTexel[1]);
    if (u.beatClock >= 0) glUniform1f(u.beatClock, in.beatClock);
    SetTexture(u.stateTex, kUnitState, state.Newest().GetTextureID());
    if (u.stateTexel >= 0) glUniform2f(u.stateTexel, 1.0f / float(stateW), 1.0f / float(stateH));
    if (u.stateDt >= 0) glUniform1f(u.stateDt, stateDt);
    if (motionEnabled) SetTexture(u.motionField, kUnitMotion, in.motionField);
    SetTexture(u.physField, kUnitPhys, in.physField);
    if (withPre) {
      SetTexture(u.preTex, kUnitPre, preTarget.GetTextureID());
      if (u.preTexel >= 0) glUniform2f(u.preTexel, 1.0f / float(preW), 1.0f / float(preH));
    }
    Draw(f);
    if (withPre) ffglex::BindTexture2D(kUnitPre, 0);
    ffglex::BindTexture2D(kUnitState, 0);
    ffglex::BindTexture2D(kUnitPhys, 0);
    if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, 0);
    state.Flip();
  }
  if (statePasses > 0) {
    ffglex::BindTexture2D(kUnitMask, 0);
    ffglex::BindTexture2D(kUnitInput, 0);
    glUseProgram(0);
  }
}

// >>main pass --------------------------------------------------------------------------------------

void EffectMemory::BindMain(const FrameContext& f) {
  boundPre = boundState = boundEcho = false;
  // Past frames, newest first; fewer than four repeat the oldest.
  if (historyFrames > 0 && histW > 0) {
    float ages[kMaxHistory];
    for (int i = 0; i < kMaxHistory; ++i) {
      const int slot = EchoSlot(i, writeIndex, historyFrames);
      SetTexture(uMain.echoTex[i], kUnitEcho0 + GLuint(i), history[slot].GetTextureID());
      const double age = f.hostTime - captureTimes[slot];
      ages[i] = age > 0.0 ? float(age) : 0.0f;
    }
    if (uMain.echoAge >= 0) glUniform4f(uMain.echoAge, ages[0], ages[1], ages[2], ages[3]);
    if (uMain.echoCount >= 0) glUniform1i(uMain.echoCount, historyFrames);
    boundEcho = true;
  }
  if (stateEnabled && stateW > 0) {
    SetTexture(uMain.stateTex, kUnitState, state.Newest().GetTextureID());
    if (uMain.stateTexel >= 0) glUniform2f(uMain.stateTexel, 1.0f / float(stateW), 1.0f / float(stateH));
    if (uMain.stateDt >= 0) glUniform1f(uMain.stateDt, stateDt);
    boundState = true;
  }
  if (preEnabled && preW > 0) {
    SetTexture(uMain.preTex, kUnitPre, preTarget.GetTextureID());
    if (uMain.preTexel >= 0) glUniform2f(uMain.preTexel, 1.0f / float(preW), 1.0f / float(preH));
    boundPre = true;
  }
}

void EffectMemory::UnbindMain() {
  if (boundEcho)
    for (int i = 0; i < kMaxHistory; ++i) ffglex::BindTexture2D(kUnitEcho0 + GLuint(i), 0);
  if (boundState) ffglex::BindTexture2D(kUnitState, 0);
  if (boundPre) ffglex::BindTexture2D(kUnitPre, 0);
  boundPre = boundState = boundEcho = false;
}

// >>common -----------------------------------------------------------------------------------------

void EffectMemory::Draw(const FrameContext& f) {
  if (f.quad) f.quad->Draw();
  ++draws;
}

void EffectMemory::Release() {
  preProg.Release();
  stateProg.Release();
  copyProg.Release();
  preStd = ffglqs::ProgramUniforms::UniformSet{};
  stateStd = ffglqs::ProgramUniforms::UniformSet{};
  uPre = PassLocations{};
  uState = PassLocations{};
  uCopy = {};
  uMain = {};
  ReleaseTargets();
}

void EffectMemory::ReleaseTargets() {
  preTarget.Release();
  preW = preH = 0;

  const int latest = state.current;
  state.Release();
  state.current = latest;
  stateW = stateH = 0;
  stateClock = -1.0;

  for (ffglex::RenderTarget& t : history) t.Release();
  histW = histH = 0;
  writeIndex = 0;
  lastCapture = -1.0;
  boundPre = boundState = boundEcho = false;
}

void EffectMemory::Abandon() {
  for (ffglex::FFGLShader* p : {&preProg, &stateProg, &copyProg}) p->Abandon();
  preTarget.Abandon();
  for (ffglex::RenderTarget& t : state.targets) t.Abandon();
  for (ffglex::RenderTarget& t : history) t.Abandon();
  Release();  // nothing is left to release: this resets the sizes, clocks and locations
}

}  // namespace qfx
