#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ffgl/Environment.h"
#include "ffgl/GLStats.h"
#include "ffgl/PluginRegistry.h"
#include "framework/CopyShader.h"
#include "framework/ShaderAssembly.h"
#include "framework/TextureUnits.h"

namespace qfx {

namespace {

enum MainTarget { kDirect = 0, kScaled = 1, kDebris = 2 };

const std::vector<std::string>& MaterialOptionNames() {
  static const std::vector<std::string> names = {"None",  "Auto",    "Fragment", "Solid",  "Leaf Paper", "Water",
                                                 "Viscous", "Gas Fire", "Light",   "Sparks", "Sand Dust",  "Digital"};
  return names;
}

float ValueOr(const ffglqs::Param* p, float fallback) { return p ? p->GetValue() : fallback; }

}  // namespace

// >>construction and InitEffect ------------------------------------------------------------------

FXBase::FXBase() {
  SetMinInputs(1);
  SetMaxInputs(1);
}

FXBase::~FXBase() = default;

void FXBase::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight) {
  preEnabled = true;
  memory.preScale = scale;
  memory.prePixelBudget = pixelBudget;
  memory.preFixedWidth = fixedWidth;
  memory.preFixedHeight = fixedHeight;
}

void FXBase::EnableState(float scale, int passes) {
  stateEnabled = true;
  memory.stateScale = scale;
  memory.statePasses = passes;
}

void FXBase::EnableHistory(int frames, float scale, float captureInterval) {
  historyFrames = frames < 0 ? 0 : (frames > 4 ? 4 : frames);
  memory.historyScale = scale;
  memory.captureInterval = captureInterval;
}

void FXBase::InitEffect(const char* shaderText, bool studio3D, int autoMaterialArg, int maskPreset) {
  using ffglqs::ParamOption;
  using ffglqs::ParamRange;

  autoMaterial = autoMaterialArg < 0 ? 0 : (autoMaterialArg > 9 ? 9 : autoMaterialArg);
  effectSource = shaderText ? shaderText : "";

  // The motion group belongs to effects that don't run their own motion detector.
  if (!FindParam("Motion_Sens")) {
    AddParam(ParamOption::Create("Motion_Mode", {"No Motion", "Motion"}, 0));
    AddParam(ParamRange::Create("Motion", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
    motionEnabled = true;
  }

  // An effect that mentions body velocity or inertia handles them itself.
  genericInertia = effectSource.find("bodyVel") == std::string::npos && effectSource.find("inertia") == std::string::npos;

  if (studio3D) AddParam(ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));

  AddParam(ParamRange::Create("Debris", 0.35f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Collide", 1.0f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Ground", 1.0f, {0.0f, 1.0f}));
  AddParam(ParamOption::Create("Material", MaterialOptionNames(), 0));
  AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
  AddParam(ParamOption::Create("Scope", {"Full Frame", "Person"}, maskPreset == 2 ? 0 : 1));
  AddParam(ParamOption::Create("Mask_Source", {"Alpha (QuarnAlpha)", "Luma Key"}, maskPreset == 1 ? 1 : 0));
  AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
  AddParam(ParamOption::Create("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));

  // Host labels: the name with blanks for underscores; the uniform keeps the underscores.
  for (size_t i = 0; i < GetNumParams(); ++i) {
    ffglqs::Param* p = GetParam(i);
    std::string label = p->GetName();
    for (char& c : label)
      if (c == '_') c = ' ';
    p->SetDisplayName(label);
  }

  AssemblyFlags flags;
  flags.genericInertia = genericInertia;
  flags.studio3D = studio3D;
  flags.motionEnabled = motionEnabled;
  flags.brandEnabled = brandEnabled;
  SetFragmentShader(AssembleMainText(effectSource, flags));
  // Frames with the 3D studio and the reveal off draw with a program that has neither, and with
  // only the inertia source they use. Effects with effect memory keep the general program: the
  // memory's main-pass uniforms are located in it alone.
  const bool memoryOn = preEnabled || stateEnabled || historyFrames > 0;
  for (int s = 0; s < kLeanPrograms; ++s) {
    AssemblyFlags lean = flags;
    lean.studio3D = false;
    lean.motionEnabled = false;
    lean.genericInertia = genericInertia && s != kInertiaOff;
    lean.inertiaSource = lean.genericInertia ? s : 0;
    const bool needed =
        !memoryOn && (s == kInertiaOff || genericInertia) && (genericInertia || studio3D || motionEnabled);
    leanMain[s].text = needed ? AssembleMainText(effectSource, lean) : std::string();
  }
  if (preEnabled) preSource = AssemblePreText(effectSource);
  if (stateEnabled) stateSource = AssembleStateText(effectSource);

  paramRefs.maskSource = FindParam("Mask_Source");
  paramRefs.scope = FindParam("Scope");
  paramRefs.lumaKey = FindParam("Luma_Key");
  paramRefs.renderScale = FindParam("Render_Scale");
  paramRefs.edgeSmooth = FindParam("Edge_Smooth");
  paramRefs.motionMode = FindParam("Motion_Mode");
  paramRefs.motion = FindParam("Motion");
  paramRefs.motionSens = FindParam("Motion_Sens");
  paramRefs.motionDecay = FindParam("Motion_Decay");
  paramRefs.inertia = FindParam("Inertia");
  paramRefs.debris = FindParam("Debris");
  paramRefs.material = FindParam("Material");
  paramRefs.collide = FindParam("Collide");
  paramRefs.ground = FindParam("Ground");
  paramRefs.studio3D = FindParam("Studio_3D");

  fields.Configure(motionEnabled, genericInertia);
  debris.Configure(autoMaterial);
  effectMemory.Configure(preEnabled, stateEnabled, historyFrames, memory, motionEnabled, FindParam("Delay"));
}

// >>clock ------------------------------------------------------------------------------------------

bool FXBase::DemoClock() {
  static const bool demo = ffglex::EnvironmentHas("FX_DEMO_CLOCK");
  return demo;
}

void FXBase::DemoClockStep(double hostTime, float previousTime, float* time, float* delta) {
  const float t = float(std::fmod(hostTime, 4096.0));
  float d = t - previousTime;
  if (d > 0.25f) d = 0.25f;
  if (d <= 0.0f) d = 0.0f;
  *time = t;
  *delta = d;
}

void FXBase::StepClock() {
  if (!DemoClock()) {
    ffglqs::Effect::StepClock();
    return;
  }
  ++frame;
  DemoClockStep(GetHostTime(), previousTime, &timeNow, &deltaTime);
  previousTime = timeNow;
}

// >>GL lifetime --------------------------------------------------------------------------------------

void FXBase::SetGeneralMainText(std::string text) {
  SetFragmentShader(std::move(text));
  for (LeanMain& m : leanMain) m.text.clear();
}

uint32_t FXBase::Init() {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  maxTextureSize = maxSize >= 1024 ? int(maxSize) : 16384;
  mainLoc = ResolveMainLocations(shader.GetGLID());
  for (LeanMain& m : leanMain) {
    if (m.text.empty()) continue;
    if (!m.program.Create("specialised main", ffglex::kEffectVertexShader, BuildFragmentText(m.text))) return FF_FAIL;
    ResolveUniformSet(m.program.GetGLID(), m.uniforms);
    m.loc = ResolveMainLocations(m.program.GetGLID());
  }
  if (!fields.CreateEarlyPrograms()) return FF_FAIL;
  // State, pre and input copy programs, each only when its memory is on.
  if (!effectMemory.CreatePrograms(*this, stateSource, preSource, shader.GetGLID())) return FF_FAIL;
  if (!fields.CreateLatePrograms()) return FF_FAIL;
  return FF_SUCCESS;
}

FXBase::MainLocations FXBase::ResolveMainLocations(GLuint prog) const {
  auto loc = [prog](const char* name) { return ffglex::LookUpUniform(prog, name); };
  MainLocations l;
  l.inputTexture = loc("inputTexture");
  l.maxUV = loc("maxUV");
  l.fieldTexel = loc("fieldTexel");
  l.resolution = loc("resolution");
  l.maskField = loc("maskField");
  l.beatClock = loc("beatClock");
  l.motionField = loc("motionField");
  l.physField = loc("physField");
  l.inertiaField = loc("inertiaField");
  l.fxInertiaPre = loc("fxInertiaPre");
  l.revealField = loc("revealField");
  return l;
}

void FXBase::Clean() {
  fields.Release();
  effectMemory.Release();
  debris.Release();
  copyProgram.Release();
  copySrcLocation = -1;
  copyFailed = false;
  RenderTargetPool::release(scaledTarget);
  scaledWidth = scaledHeight = 0;
  perfLog.Release();
  PassTimers::Get().Release();
  mainLoc = MainLocations{};
  for (LeanMain& m : leanMain) {
    m.program.Release();
    m.uniforms = UniformSet{};
    m.loc = MainLocations{};
  }
}

void FXBase::Abandon() {
  debris.Abandon();
  RenderTargetPool::abandon(scaledTarget);
  scaledWidth = scaledHeight = 0;
}

// >>Render -----------------------------------------------------------------------------------------

float FXBase::RenderScale(int option, int w, int h) {
  switch (option) {
    case 1:
      return 1.0f;
    case 2:
      return 0.75f;
    case 3:
      return 0.5f;
    default: {
      const double p = double(w) * double(h);
      if (p > 1.0) {
        const double r = std::sqrt(8294400.0 / p);
        if (r < 0.92) return float(r);
      }
      return 1.0f;
    }
  }
}

FXBase::FieldDims FXBase::FieldSize(unsigned vw, unsigned vh, int maxTextureSize) {
  const double w = vw < 1 ? 1.0 : double(vw);
  const double h = vh < 1 ? 1.0 : double(vh);
  const int maxSide = std::max(16, maxTextureSize);
  FieldDims d;
  const double fh = std::round(480.0 * h / w);
  if (fh <= double(kFieldTexelBudget / 480)) {
    d.height = fh < 16.0 ? 16 : int(fh);
    return d;
  }
  // Taller than 1:4: fewer columns, so that the texels keep their shape and their number stays
  // within the budget; only beyond the texture limit does the column get squeezed.
  d.width = std::max(16, int(std::floor(std::sqrt(double(kFieldTexelBudget) * w / h))));
  const double tall = std::round(double(d.width) * h / w);
  d.height = int(std::min({tall, double(kFieldTexelBudget / d.width), double(maxSide)}));
  return d;
}

void FXBase::ReadParams(FrameParams& p) const {
  const ParamRefs& r = paramRefs;
  p.maskSource = ValueOr(r.maskSource, 0.0f);
  p.scope = ValueOr(r.scope, 1.0f);
  p.lumaKey = ValueOr(r.lumaKey, 0.12f);
  p.renderScaleOption = ValueOr(r.renderScale, 0.0f);
  p.edgeSmooth = ValueOr(r.edgeSmooth, 0.8f);
  p.motionMode = ValueOr(r.motionMode, 0.0f);
  p.motion = ValueOr(r.motion, 1.0f);
  p.hasMotionSens = r.motionSens != nullptr;
  p.motionSens = ValueOr(r.motionSens, 0.6f);
  p.hasMotionDecay = r.motionDecay != nullptr;
  p.motionDecay = ValueOr(r.motionDecay, 0.92f);
  p.inertia = ValueOr(r.inertia, 1.0f);
  p.debris = ValueOr(r.debris, 0.0f);
  p.material = int(std::lroundf(ValueOr(r.material, 0.0f)));
  p.collide = ValueOr(r.collide, 1.0f);
  p.ground = ValueOr(r.ground, 1.0f);
}

void FXBase::UpdateFrameInterval() {
  const double t = GetHostTime();
  if (previousHostTime < 0.0 || previousHostTime >= t) {
    dt = 1.0f / 60.0f;
  } else {
    double d = t - previousHostTime;
    if (d < 1.0 / 240.0) d = 1.0 / 240.0;
    if (d > 1.0 / 15.0) d = 1.0 / 15.0;
    dt = float(d);
  }
  previousHostTime = t;
}

bool FXBase::EnsureCopyProgram() {
  if (copyProgram.IsReady()) return true;
  if (copyFailed) return false;
  if (!copyProgram.CreateFullscreen("blit", copyShaderText ? copyShaderText : shaders::kCopyFS)) {
    copyFailed = true;
    return false;
  }
  copySrcLocation = copyProgram.FindUniform("src");
  return true;
}

uint32_t FXBase::Render(ProcessOpenGLStruct* pd) {
  // 1. Input
  if (!pd || pd->numInputTextures < 1 || !pd->inputTextures || !pd->inputTextures[0]) return FF_FAIL;
  const FFGLTextureStruct& in = *pd->inputTextures[0];
  if (in.HardwareWidth == 0 || in.HardwareHeight == 0) return FF_FAIL;

  FrameContext& f = frameCtx;
  // 2. Sizes and maxUV
  f.hostInputTexture = in.Handle;
  f.frameInputTexture = in.Handle;
  f.inputWidth = int(in.Width);
  f.inputHeight = int(in.Height);
  f.inputHwWidth = int(in.HardwareWidth);
  f.inputHwHeight = int(in.HardwareHeight);
  f.maxUV[0] = float(in.Width) / float(in.HardwareWidth);
  f.maxUV[1] = float(in.Height) / float(in.HardwareHeight);
  f.quad = &quad;
  f.time = GetTime();
  f.frame = GetFrame();
  f.hostTime = GetHostTime();
  f.barPhase = GetBarPhase();

  // 3. Field targets
  f.sdkViewportWidth = int(currentViewport.width);
  f.sdkViewportHeight = int(currentViewport.height);
  const FieldDims field = FieldSize(currentViewport.width, currentViewport.height,
                                    maxTextureSize - 2 * AnalysisFields::kTargetMargin);
  f.fieldWidth = field.width;
  f.fieldHeight = field.height;
  f.fieldTexel[0] = 1.0f / float(f.fieldWidth);
  f.fieldTexel[1] = 1.0f / float(f.fieldHeight);
  {
    GLint entryProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &entryProgram);
    bool recreated = false;
    const bool ok = fields.EnsureTargets(f.fieldWidth, f.fieldHeight, &recreated);
    glUseProgram(GLuint(entryProgram));
    if (!ok) return FF_FAIL;
    if (recreated) previousHostTime = -1.0;
  }

  // 4. Parameters
  ReadParams(f.params);

  // 5. Host viewport, diagnostics set-up, render scale and size
  GLint entryFbo = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &entryFbo);
  f.hostFbo = GLuint(entryFbo);
  glGetIntegerv(GL_VIEWPORT, f.hostViewport);
  const char* const effectName = ffgl::RegisteredPlugin() ? ffgl::RegisteredPlugin()->name : "";
  perfLog.FrameSetup(effectName);
  const int hostW = f.hostViewport[2];
  const int hostH = f.hostViewport[3];
  f.renderScale = RenderScale(int(std::lroundf(f.params.renderScaleOption)), hostW, hostH);
  const long rw = std::lroundf(float(hostW) * f.renderScale);
  const long rh = std::lroundf(float(hostH) * f.renderScale);
  // Targets at render size stay within the texture limit, whatever viewport the host set.
  f.renderWidth = std::min(rw < 16 ? 16 : int(rw), maxTextureSize);
  f.renderHeight = std::min(rh < 16 ? 16 : int(rh), maxTextureSize);
  f.inertiaPre = genericInertia && double(f.renderWidth) * double(f.renderHeight) > 4000000.0;

  PassTimers& timers = PassTimers::Get();
  // 6. "stab": input stabiliser and motion reveal, with the previous frame's interval
  timers.BeginWindow(0);
  f.dt = dt;
  const bool revealWanted = AnalysisFields::RevealWanted(motionEnabled, f.params);
  f.frameInputTexture = fields.RunStabiliserAndReveal(f, revealWanted);

  // 7. "fields"
  timers.BeginWindow(1);
  fields.RunMask(f);
  if (motionEnabled) fields.RunMotion(f);
  UpdateFrameInterval();
  f.dt = dt;
  fields.RunPhysics(f);

  // 8. Host viewport back; the effect may look at the fields now
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  OnFieldsReady();

  // 9-11. Effect memory ("hist", "pre", "state"); idle unless the effect enabled it
  // The pre and state passes see the bar counter as the previous main pass left it.
  timers.BeginWindow(2);
  const MemoryInputs memoryIn{fields.MaskTexture(), fields.MotionTexture(), fields.PhysTexture(),
                              barCounter + f.barPhase};
  effectMemory.RunCapture(f);
  timers.BeginWindow(3);
  effectMemory.RunPre(*this, f, memoryIn);
  timers.BeginWindow(4);
  effectMemory.RunState(*this, f, memoryIn);

  // 12. "main"
  timers.BeginWindow(5);
  int mainTarget = kDirect;
  if (f.params.material != 0 && f.params.debris > 0.001f && debris.Prepare(f)) {
    mainTarget = kDebris;
  } else if (f.renderScale < 0.999f) {
    if (EnsureCopyProgram() && RenderTargetPool::acquire(scaledTarget, f.renderWidth, f.renderHeight)) {
      scaledWidth = f.renderWidth;
      scaledHeight = f.renderHeight;
      mainTarget = kScaled;
    } else {
      scaledWidth = scaledHeight = 0;
    }
  }
  MainPass(f, mainTarget);

  // 13. "blit"
  timers.BeginWindow(6);
  if (mainTarget == kScaled) Blit(f);

  // 14. "debris"
  timers.BeginWindow(7);
  if (mainTarget == kDebris) {
    DebrisInputs inputs;
    inputs.maskField = fields.MaskTexture();
    inputs.motionField = fields.MotionTexture();
    inputs.physField = fields.PhysTexture();
    debris.Step(f, inputs);
  }

  // 15. Diagnostics
  timers.EndFrame();
  perfLog.RecordFrame(hostW, hostH, f.renderScale);

  // The host gets its framebuffer, viewport, unit 0 and program back.
  glBindFramebuffer(GL_FRAMEBUFFER, f.hostFbo);
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  glActiveTexture(GL_TEXTURE0);
  return FF_SUCCESS;
}

FXBase::LeanMain* FXBase::ChooseLeanMain(const FrameContext& f) {
  // The same tests as the general program's branches, on the same parameter values.
  if (ValueOr(paramRefs.studio3D, 0.0f) > 0.001f) return nullptr;
  if (AnalysisFields::RevealWanted(motionEnabled, f.params)) return nullptr;
  int s = kInertiaOff;
  if (genericInertia && f.params.inertia > 0.0f) s = f.inertiaPre ? kInertiaTarget : kInertiaTaps;
  LeanMain& m = leanMain[s];
  return m.program.IsReady() ? &m : nullptr;
}

void FXBase::MainPass(FrameContext& f, int mainTarget) {
  GLuint targetFbo = 0;
  int targetW = 0, targetH = 0;
  if (mainTarget == kDebris) {
    targetFbo = debris.EffectOutputFbo();
    targetW = debris.EffectOutputWidth();
    targetH = debris.EffectOutputHeight();
  } else if (mainTarget == kScaled) {
    targetFbo = scaledTarget->target.GetFBOID();
    targetW = scaledWidth;
    targetH = scaledHeight;
  }
  GLint prevDraw = 0, prevRead = 0;
  if (mainTarget != kDirect) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glBindFramebuffer(GL_FRAMEBUFFER, targetFbo);
    glViewport(0, 0, targetW, targetH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // 1-5. The SDK set the standard and parameter uniforms on the general program; a specialised
  // program gets the same values here.
  LeanMain* lean = ChooseLeanMain(f);
  lastMainVariant = lean ? int(lean - leanMain) : -1;
  const GLuint program = lean ? lean->program.GetGLID() : shader.GetGLID();
  const MainLocations& loc = lean ? lean->loc : mainLoc;
  glUseProgram(program);
  if (lean) ApplyUniformSet(lean->uniforms);
  ffglex::BindTexture2D(kUnitInput, f.frameInputTexture);
  if (loc.inputTexture >= 0) glUniform1i(loc.inputTexture, int(kUnitInput));
  if (loc.maxUV >= 0) glUniform2f(loc.maxUV, f.maxUV[0], f.maxUV[1]);
  if (loc.fieldTexel >= 0) glUniform2f(loc.fieldTexel, f.fieldTexel[0], f.fieldTexel[1]);
  if (mainTarget != kDirect && loc.resolution >= 0) glUniform2f(loc.resolution, float(targetW), float(targetH));
  // 6
  ffglex::BindTexture2D(kUnitMask, fields.MaskTexture());
  if (loc.maskField >= 0) glUniform1i(loc.maskField, int(kUnitMask));
  // 7. Beat clock: a bar is counted when the host's bar phase wraps
  const float phase = f.barPhase;
  if (phase < previousBarPhase - 0.5f) barCounter += 1.0f;
  previousBarPhase = phase;
  if (loc.beatClock >= 0) glUniform1f(loc.beatClock, barCounter + phase);
  // 8
  if (motionEnabled) {
    ffglex::BindTexture2D(kUnitMotion, fields.MotionTexture());
    if (loc.motionField >= 0) glUniform1i(loc.motionField, int(kUnitMotion));
  }
  ffglex::BindTexture2D(kUnitPhys, fields.PhysTexture());
  if (loc.physField >= 0) glUniform1i(loc.physField, int(kUnitPhys));
  // 9
  bool inertiaBound = false;
  if (genericInertia) {
    if (f.inertiaPre) {
      ffglex::BindTexture2D(kUnitInertia, fields.InertiaTexture());
      inertiaBound = true;
      if (loc.inertiaField >= 0) glUniform1i(loc.inertiaField, int(kUnitInertia));
      if (loc.fxInertiaPre >= 0) glUniform1f(loc.fxInertiaPre, 1.0f);
    } else if (loc.fxInertiaPre >= 0) {
      glUniform1f(loc.fxInertiaPre, 0.0f);
    }
  }
  // 10
  bool revealBound = false;
  if (motionEnabled && fields.RevealTexture() != 0) {
    ffglex::BindTexture2D(kUnitReveal, fields.RevealTexture());
    revealBound = true;
    if (loc.revealField >= 0) glUniform1i(loc.revealField, int(kUnitReveal));
  }
  // 11-13. Past frames, state, pre-pass
  effectMemory.BindMain(f);
  // 14
  if (brandEnabled) OnBrandUniforms(program);
  OnBeforeMainDraw();
  quad.Draw();
  OnAfterMainDraw();
  if (brandEnabled) OnAfterBrand();

  // 15
  ffglex::BindTexture2D(kUnitInput, 0);
  ffglex::BindTexture2D(kUnitMask, 0);
  if (motionEnabled) ffglex::BindTexture2D(kUnitMotion, 0);
  ffglex::BindTexture2D(kUnitPhys, 0);
  if (inertiaBound) ffglex::BindTexture2D(kUnitInertia, 0);
  if (revealBound) ffglex::BindTexture2D(kUnitReveal, 0);
  effectMemory.UnbindMain();
  glUseProgram(0);
  if (mainTarget != kDirect) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prevDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
  }
}

void FXBase::Blit(const FrameContext& f) {
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, f.hostFbo);
  glUseProgram(copyProgram.GetGLID());
  ffglex::BindTexture2D(0, scaledTarget->target.GetTextureID());
  if (copySrcLocation >= 0) glUniform1i(copySrcLocation, 0);
  quad.Draw();
  ffglex::BindTexture2D(0, 0);
  glUseProgram(0);
}

}  // namespace qfx
