#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/PassWindows.h"
#include "ffgl/Environment.h"
#include "ffgl/FFGLUtilities.h"
#include "ffgl/GLQueries.h"
#include "ffgl/ProgramShare.h"
#include "framework/ShaderAssembly.h"

namespace qfx {

// >>construction and InitEffect ------------------------------------------------------------------

FXBase::FXBase(std::string name) : effectName(std::move(name)) {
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
  autoMaterial = autoMaterialArg < 0 ? 0 : (autoMaterialArg > 9 ? 9 : autoMaterialArg);
  effectSource = shaderText ? shaderText : "";

  // The motion group belongs to effects that don't run their own motion detector.
  FrameworkParamChoice choice;
  choice.motion = motionEnabled = !FindParam("Motion_Sens");
  choice.studio3D = studio3D;
  choice.maskPreset = maskPreset;
  for (auto& param : CreateFrameworkParams(choice)) AddParam(std::move(param));
  paramDefaults = FrameworkDefaults(maskPreset);
  paramRefs = FindFrameworkParams(*this);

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
  mainPass.Configure(effectSource, flags, preEnabled || stateEnabled || historyFrames > 0);
  if (preEnabled) preSource = AssemblePreText(effectSource);
  if (stateEnabled) stateSource = AssembleStateText(effectSource);

  fields.Configure(motionEnabled, genericInertia);
  debris.Configure(autoMaterial);
  // The main pass draws the debris pass's effect output as valid premultiplied colour.
  debris.SetEffectOutputClean(true);
  effectMemory.Configure(preEnabled, stateEnabled, historyFrames, memory, motionEnabled, FindParam("Delay"));
}

// >>clock ------------------------------------------------------------------------------------------

bool FXBase::DemoClock() {
  static const bool demo = ffglex::EnvironmentHas("FX_DEMO_CLOCK");
  return demo;
}

namespace {
// The demo clock wraps the host time here, and steps at most this far in one frame.
constexpr double kDemoClockWrap = 4096.0;
constexpr float kDemoClockMaxStep = 0.25f;
// Render_Scale "Auto" keeps the render size within the pixels of 3840x2160, and scales only when
// that saves more than 8% per side.
constexpr double kAutoScalePixels = 3840.0 * 2160.0;
constexpr double kAutoScaleFrom = 0.92;
// The generic inertia is low-passed in a pass of its own above this many render pixels.
constexpr double kInertiaPrePixels = 4000000.0;
}  // namespace

void FXBase::DemoClockStep(double hostTime, float previousTime, float* time, float* delta) {
  const float t = float(std::fmod(hostTime, kDemoClockWrap));
  float d = t - previousTime;
  if (d > kDemoClockMaxStep) d = kDemoClockMaxStep;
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

void FXBase::UpdateFrameInterval() {
  const double t = GetHostTime();
  if (previousHostTime < 0.0 || previousHostTime >= t) {
    dt = kFrameIntervalDefault;
  } else {
    dt = float(std::min(std::max(t - previousHostTime, kFrameIntervalMin), kFrameIntervalMax));
  }
  previousHostTime = t;
}

void FXBase::StepBeatClock(float barPhase) {
  if (barPhase < previousBarPhase - 0.5f) barCounter += 1.0f;
  previousBarPhase = barPhase;
}

// >>GL lifetime --------------------------------------------------------------------------------------

void FXBase::SetGeneralMainText(std::string text) {
  SetFragmentShader(std::move(text));
  mainPass.DropSpecialisedTexts();
}

// Every program an instance may draw with is compiled here, and drawn once by PrimePrograms, so
// that no frame after start-up pays for a compile or for a driver's code generation at a first
// draw.
//
// Programs are shared by the instances of one GL context (ffgl/ProgramShare.h): an instance whose
// programs were all found made by another compiles nothing, and skips the priming, which the
// instance that compiled them ran.
uint32_t FXBase::Init() {
  GLint maxSize = 0;
  ffglex::GetIntegers(GL_MAX_TEXTURE_SIZE, &maxSize);
  maxTextureSize = maxSize >= 1024 ? int(maxSize) : 16384;
  if (!inputSampler.CreateForHostTextures()) return FF_FAIL;
  // The plug-in's general program was made by InitGL before this: it counts too.
  const uint64_t compiledBefore = ffglex::ProgramShare::CompiledOnThisThread();
  pluginUniforms.SetParameters(*this);
  ffglex::AllowParallelShaderCompile();
  // Each group is handed to the compiler whole before any of it is waited for.
  mainPass.StartPrograms(*this);
  fields.StartPrograms();
  if (!mainPass.FinishPrograms(pluginUniforms, shader.GetGLID())) return FF_FAIL;
  if (!fields.FinishPrograms()) return FF_FAIL;
  // State, pre and input copy programs, each only when its memory is on.
  if (!effectMemory.CreatePrograms(*this, pluginUniforms, stateSource, preSource, shader.GetGLID())) return FF_FAIL;
  // A debris program that fails turns debris off until GL teardown; the effect still runs.
  debris.CreatePrograms();
  if (ffglex::ProgramShare::CompiledOnThisThread() != compiledBefore || shader.CompiledHere()) PrimePrograms();
  return FF_SUCCESS;
}

void FXBase::Clean() {
  inputSampler.Release();
  fields.Release();
  effectMemory.Release();
  debris.Release();
  mainPass.Release();
  perfLog.Release();
  PassTimers::Get().Release();
}

void FXBase::Abandon() {
  inputSampler.Abandon();
  fields.Abandon();
  effectMemory.Abandon();
  debris.Abandon();
  mainPass.Abandon();
  perfLog.Abandon();
}

// >>priming the programs ---------------------------------------------------------------------------

namespace {

// A small host of the priming frames: its viewport's sides and the tile grid's are not powers of two,
// as a real output's are not (a driver may build a separate variant for such textures).
constexpr int kPrimingWidth = 48, kPrimingHeight = 40;

// Settings that together reach every program and the draw states frames use: the general main
// program with every field, the reveal, the smoothing, the inertia low-pass and debris at full
// size; each specialised main program, directly and at a reduced size with the blit; debris at a
// reduced size (the effect output then reaches the composing target through the clamping program).
struct PrimingSetting {
  float studio3D;
  MotionMode motionMode;
  float inertia;
  Scope scope;
  float edgeSmooth;
  RenderScaleOption renderScale;
  int material;
  bool inertiaPre;
  // An sRGB-encoded 8-bit host framebuffer instead of a linear one: debris then composes in the
  // same 8-bit target but copies the frame out with its copy program instead of a blit.
  bool srgbHost;
};
constexpr PrimingSetting kPrimingSettings[] = {
    {1.0f, MotionMode::kMotion, 1.0f, Scope::kPerson, 0.5f, RenderScaleOption::kFull, 1, true, false},
    {0.0f, MotionMode::kNoMotion, 1.0f, Scope::kFullFrame, 0.0f, RenderScaleOption::k50, 0, false, false},
    {0.0f, MotionMode::kNoMotion, 1.0f, Scope::kPerson, 0.0f, RenderScaleOption::k50, 0, true, false},
    {0.0f, MotionMode::kNoMotion, 0.0f, Scope::kFullFrame, 0.0f, RenderScaleOption::kFull, 0, false, false},
    {0.0f, MotionMode::kNoMotion, 1.0f, Scope::kFullFrame, 0.0f, RenderScaleOption::kFull, 1, false, true},
    {0.0f, MotionMode::kNoMotion, 1.0f, Scope::kFullFrame, 0.0f, RenderScaleOption::k50, 1, false, false},
};

}  // namespace

// One frame per setting at kPrimingWidth x kPrimingHeight into a target of its own, through the
// frame's own steps (without timers, log or effect hooks), from a transparent input. Afterwards
// every target is released and every clock put back, so the first real frame is the first frame.
void FXBase::PrimePrograms() {
  // As in a frame: no sampler the host left bound decides how the passes sample.
  const ffglex::ScopedHostSamplers hostSamplers;
  ffglex::RenderTarget host, srgbHost, input;
  if (!host.Create(kPrimingWidth, kPrimingHeight, GL_RGBA8) || !input.Create(kPrimingWidth, kPrimingHeight, GL_RGBA8)) {
    host.Release();
    input.Release();
    return;
  }
  // Without it, the frames of that setting are left to an sRGB host's first frame.
  srgbHost.Create(kPrimingWidth, kPrimingHeight, GL_SRGB8_ALPHA8);
  GLint entryViewport[4] = {0, 0, 0, 0};
  ffglex::GetIntegers(GL_VIEWPORT, entryViewport);
  const float keptDt = dt;
  const double keptHostTime = previousHostTime;
  const float keptBars = barCounter, keptPhase = previousBarPhase;

  FFGLTextureStruct texture{};
  texture.Width = texture.HardwareWidth = kPrimingWidth;
  texture.Height = texture.HardwareHeight = kPrimingHeight;
  texture.Handle = input.GetTextureID();
  FFGLTextureStruct* textures[1] = {&texture};
  ProcessOpenGLStruct pd{};
  pd.numInputTextures = 1;
  pd.inputTextures = textures;
  pd.HostFBO = host.GetFBOID();

  priming = true;
  debris.SetPriming(true);
  {
    ffglex::ScopedDrawTarget bind(input);
    ffglex::ClearToTransparent();
  }
  for (const PrimingSetting& w : kPrimingSettings) {
    if (w.srgbHost && !srgbHost.IsReady()) continue;
    const ffglex::RenderTarget& target = w.srgbHost ? srgbHost : host;
    pd.HostFBO = target.GetFBOID();
    ffglex::ScopedDrawTarget bind(target);
    if (!BeginFrame(&pd)) break;
    FrameContext& f = frameCtx;
    FrameParams& p = f.params;
    p.studio3D = w.studio3D;
    p.motionMode = w.motionMode;
    p.motion = w.motionMode == MotionMode::kMotion ? 1.0f : 0.0f;
    p.inertia = w.inertia;
    p.scope = w.scope;
    p.edgeSmooth = w.edgeSmooth;
    p.renderScaleOption = w.renderScale;
    p.material = w.material;
    p.debris = 1.0f;
    SizeRender(f);
    f.inertiaPre = genericInertia && w.inertiaPre;
    RunFrame(f, nullptr);
  }
  debris.SetPriming(false);
  priming = false;

  fields.ReleaseTargets();
  effectMemory.ReleaseTargets();
  debris.ReleaseTargets();
  mainPass.ReleaseTargets();
  host.Release();
  srgbHost.Release();
  input.Release();
  dt = keptDt;
  previousHostTime = keptHostTime;
  barCounter = keptBars;
  previousBarPhase = keptPhase;
  frameCtx = FrameContext{};
  glViewport(entryViewport[0], entryViewport[1], entryViewport[2], entryViewport[3]);
}

// >>Render -----------------------------------------------------------------------------------------

float FXBase::RenderScale(RenderScaleOption option, int w, int h) {
  switch (option) {
    case RenderScaleOption::kFull:
      return 1.0f;
    case RenderScaleOption::k75:
      return 0.75f;
    case RenderScaleOption::k50:
      return 0.5f;
    case RenderScaleOption::kAuto:
    default: {
      const double p = double(w) * double(h);
      if (p > 1.0) {
        const double r = std::sqrt(kAutoScalePixels / p);
        if (r < kAutoScaleFrom) return float(r);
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

uint32_t FXBase::Render(ProcessOpenGLStruct* pd) {
  // No sampler of the host's decides how a pass samples; the host's are bound again on return.
  const ffglex::ScopedHostSamplers hostSamplers;
  if (!BeginFrame(pd)) return FF_FAIL;
  RunFrame(frameCtx, &PassTimers::Get());
  EndFrame(frameCtx);
  return FF_SUCCESS;
}

// The windows of a frame, each behind its timer when `timers` is given (not while priming).
void FXBase::RunFrame(FrameContext& f, PassTimers* timers) {
  const auto window = [timers](int k) {
    if (timers) timers->BeginWindow(k);
  };
  window(kWindowStab);
  f.frameInputTexture = fields.RunStabiliserAndReveal(f, AnalysisFields::RevealWanted(motionEnabled, f.params));
  window(kWindowFields);
  RunFields(f);

  // The pre and state passes see the bar counter as the previous main pass left it.
  const MemoryInputs memoryIn{fields.MaskTexture(), fields.MotionTexture(), fields.PhysTexture(),
                              barCounter + f.barPhase};
  window(kWindowHist);
  effectMemory.RunCapture(f);
  window(kWindowPre);
  effectMemory.RunPre(pluginUniforms, f, memoryIn);
  window(kWindowState);
  effectMemory.RunState(pluginUniforms, f, memoryIn);

  window(kWindowMain);
  const MainDestination main = ChooseMainDestination(f);
  RunMain(f, main);
  window(kWindowBlit);
  if (main.target == MainTarget::kScaled) mainPass.Blit(f);
  window(kWindowDebris);
  if (main.target == MainTarget::kDebris) RunDebris(f);
  if (timers) timers->EndFrame();
}

// The frame's context: the input and its sizes, the clock, the field size (its targets made or
// re-made here), the parameters, the host's framebuffer and viewport, and the render size. False
// for an input the frame cannot use or field targets that cannot be made.
bool FXBase::BeginFrame(const ProcessOpenGLStruct* pd) {
  if (!pd || pd->numInputTextures < 1 || !pd->inputTextures || !pd->inputTextures[0]) return false;
  const FFGLTextureStruct& in = *pd->inputTextures[0];
  if (in.HardwareWidth == 0 || in.HardwareHeight == 0) return false;

  FrameContext& f = frameCtx;
  f.hostInputTexture = in.Handle;
  f.frameInputTexture = in.Handle;
  f.inputSampler = inputSampler.Get();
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
  pluginUniforms.Take(*this);

  f.sdkViewportWidth = int(currentViewport.width);
  f.sdkViewportHeight = int(currentViewport.height);
  const FieldDims field = FieldSize(currentViewport.width, currentViewport.height,
                                    maxTextureSize - 2 * AnalysisFields::kTargetMargin);
  f.fieldWidth = field.width;
  f.fieldHeight = field.height;
  f.fieldTexel[0] = 1.0f / float(f.fieldWidth);
  f.fieldTexel[1] = 1.0f / float(f.fieldHeight);
  bool recreated = false;
  if (!fields.EnsureTargets(f.fieldWidth, f.fieldHeight, &recreated)) return false;
  if (recreated) previousHostTime = -1.0;

  ReadFrameParams(paramRefs, paramDefaults, f.params);

  // The host's state, the one time this frame asks for it.
  f.hostFramebuffers = ffglex::Framebuffers::Bound();
  f.hostFbo = f.hostFramebuffers.draw;
  ffglex::GetIntegers(GL_VIEWPORT, f.hostViewport);
  if (!priming) perfLog.FrameSetup(effectName.c_str());
  SizeRender(f);
  // The stabiliser runs with the previous frame's interval.
  f.dt = dt;
  return true;
}

// The render scale, the render size and whether inertia is low-passed first, from the frame's
// parameters and the host viewport.
void FXBase::SizeRender(FrameContext& f) const {
  const int hostW = f.hostViewport[2];
  const int hostH = f.hostViewport[3];
  f.renderScale = RenderScale(f.params.renderScaleOption, hostW, hostH);
  const long rw = std::lroundf(float(hostW) * f.renderScale);
  const long rh = std::lroundf(float(hostH) * f.renderScale);
  // Targets at render size stay within the texture limit, whatever viewport the host set.
  f.renderWidth = std::min(rw < 16 ? 16 : int(rw), maxTextureSize);
  f.renderHeight = std::min(rh < 16 ? 16 : int(rh), maxTextureSize);
  f.inertiaPre = genericInertia && double(f.renderWidth) * double(f.renderHeight) > kInertiaPrePixels;
}

// Mask, motion and physics fields; the interval of this frame is known from here on. Ends with the
// host viewport back, where the effect may look at the fields.
void FXBase::RunFields(FrameContext& f) {
  fields.RunMaskAndMotion(f);
  UpdateFrameInterval();
  f.dt = dt;
  fields.RunPhysics(f);
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  if (!priming) OnFieldsReady();
}

// Debris when it is wanted and its targets can be had; else the reduced-size target at a render
// scale below 1 (when it can be had); else the host's framebuffer.
MainDestination FXBase::ChooseMainDestination(const FrameContext& f) {
  MainDestination d;
  if (DebrisWanted(f.params) && debris.Prepare(f)) {
    d.target = MainTarget::kDebris;
    d.fbo = debris.EffectOutputFbo();
    d.width = debris.EffectOutputWidth();
    d.height = debris.EffectOutputHeight();
  } else if (f.renderScale < 0.999f) {
    if (const MainDestination* scaled = mainPass.PrepareScaled(f)) d = *scaled;
  }
  return d;
}

void FXBase::RunMain(FrameContext& f, const MainDestination& d) {
  StepBeatClock(f.barPhase);
  MainInputs in;
  in.maskField = fields.MaskTexture();
  in.motionField = fields.MotionTexture();
  in.physField = fields.PhysTexture();
  in.inertiaField = fields.InertiaTexture();
  in.revealField = fields.RevealTexture();
  in.beatClock = barCounter + f.barPhase;
  const MainPass::Draw draw(mainPass, f, d, in);
  effectMemory.BindMain(f);
  // The effect's hooks belong to real frames.
  const bool hooks = !priming;
  if (hooks && brandEnabled) OnBrandUniforms(draw.Program());
  if (hooks) OnBeforeMainDraw();
  quad.Draw();
  if (hooks) OnAfterMainDraw();
  if (hooks && brandEnabled) OnAfterBrand();
  effectMemory.UnbindMain();
}

void FXBase::RunDebris(FrameContext& f) {
  DebrisInputs inputs;
  inputs.maskField = fields.MaskTexture();
  inputs.motionField = fields.MotionTexture();
  inputs.physField = fields.PhysTexture();
  debris.Step(f, inputs);
}

// The performance log's record, and the host's framebuffers, viewport and unit 0 back.
void FXBase::EndFrame(const FrameContext& f) {
  perfLog.RecordFrame(f.hostViewport[2], f.hostViewport[3], f.renderScale);
  f.hostFramebuffers.Bind();
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace qfx
