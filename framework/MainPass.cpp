#include "framework/MainPass.h"

#include <vector>

#include "ffgl/GLQueries.h"
#include "ffgl/GLStats.h"
#include "framework/CopyShader.h"
#include "framework/TextureUnits.h"
#include "framework/fields/AnalysisFields.h"

namespace qfx {

// >>uniform tables: the framework's uniforms of the main programs. The wrapper main reads maxUV
// and fxCleanOutput in every variant; the generic inertia reads fxInertiaPre (the general program
// only) and, for its nine taps, `resolution`. The others are declared for the effect's code, which
// reads what it likes. `resolution` is the size of what the pass draws into: the plug-in's viewport
// when it draws into the host's framebuffer, the target's size when it draws into a target.
struct MainValues {
  Vec2 maxUV, fieldTexel, resolution;
  float beatClock, fxCleanOutput, fxInertiaPre;
};
constexpr VariantMask kGeneralInertia = Variant(MainPass::kGeneralWithInertia);
constexpr UniformRow<MainValues> kMainUniforms[] = {
    {"maxUV", &MainValues::maxUV, kEveryVariant},
    {"fieldTexel", &MainValues::fieldTexel, kNoVariant},
    {"resolution", &MainValues::resolution, Variant(MainPass::kInertiaTaps) | kGeneralInertia},
    {"beatClock", &MainValues::beatClock, kNoVariant},
    {"fxCleanOutput", &MainValues::fxCleanOutput, kEveryVariant},
    {"fxInertiaPre", &MainValues::fxInertiaPre, kGeneralInertia},
};

constexpr SamplerRow kBlitSamplers[] = {{"src", 0}};

namespace {

// The samplers of a main program for the effect's features: a field the effect cannot have keeps
// its sampler at unit 0.
std::vector<SamplerRow> MainSamplers(bool motion, bool genericInertia) {
  std::vector<SamplerRow> rows = FrameSamplers(motion);
  if (motion) rows.push_back({"revealField", kUnitReveal, kNoVariant});
  if (genericInertia) rows.push_back({"inertiaField", kUnitInertia, kNoVariant});
  return rows;
}

}  // namespace

// >>programs ---------------------------------------------------------------------------------------

void MainPass::Configure(const std::string& effectSource, const AssemblyFlags& flags, bool memoryOn) {
  motionEnabled = flags.motionEnabled;
  genericInertia = flags.genericInertia;
  for (int s = 0; s < kSpecialisedPrograms; ++s) {
    AssemblyFlags only = flags;
    only.studio3D = false;
    only.motionEnabled = false;
    only.genericInertia = genericInertia && s != kInertiaOff;
    only.inertiaSource = only.genericInertia ? s : 0;
    const bool needed =
        !memoryOn && (s == kInertiaOff || genericInertia) && (genericInertia || flags.studio3D || motionEnabled);
    specialised[s].text = needed ? AssembleMainText(effectSource, only) : std::string();
  }
}

void MainPass::DropSpecialisedTexts() {
  for (Specialised& m : specialised) m.text.clear();
}

void MainPass::ResolveProgram(GLuint program, const char* name, int variant, ProgramLocations& loc) const {
  SetSamplerUnits(program, name, samplers.data(), samplers.size());
  loc.plugin.Resolve(program, name, *uniforms);
  loc.frame.Resolve(program, name, kMainUniforms, variant);
}

void MainPass::StartPrograms(const ffglqs::ProgramText& pluginArg) {
  for (Specialised& m : specialised)
    if (!m.text.empty()) m.program.Start("specialised main", ffglex::kEffectVertexShader, pluginArg.BuildFragmentText(m.text));
  copyProgram.StartFullscreen("blit", copyShaderText ? copyShaderText : shaders::kCopyFS);
}

bool MainPass::FinishPrograms(const PluginUniforms& uniformsArg, GLuint generalProgramArg) {
  uniforms = &uniformsArg;
  generalProgram = generalProgramArg;
  samplers = MainSamplers(motionEnabled, genericInertia);
  ResolveProgram(generalProgram, "main", genericInertia ? kGeneralWithInertia : kGeneralWithoutInertia, generalLoc);
  bool ok = true;
  for (int s = 0; s < kSpecialisedPrograms; ++s) {
    Specialised& m = specialised[s];
    if (m.text.empty() || !ok) continue;
    ok = m.program.Finish();
    if (!ok) continue;
    ResolveProgram(m.program.GetGLID(), m.program.Name(), s, m.loc);
  }
  // A copy program that fails turns the reduced size off until GL teardown; the frame is then
  // drawn at full size.
  copyFailed = !copyProgram.Finish();
  if (!copyFailed) SetSamplerUnits(copyProgram, kBlitSamplers);
  return ok && CreateStandIns();
}

// A driver may build a program's code for the formats of the textures bound to its samplers, and
// build it again the first time a sampler has none. The general program's optional fields
// (inertia, reveal) therefore always have a texture of their own format bound: the field when it
// exists, else a small transparent stand-in, and the program's code is built once, at start-up.
bool MainPass::CreateStandIns() {
  struct StandIn {
    ffglex::RenderTarget* target;
    GLenum format;
  };
  for (const StandIn& s : {StandIn{&inertiaStandIn, GL_RGBA16F}, StandIn{&revealStandIn, GL_RGBA8}}) {
    if (!s.target->Create(kStandInSide, kStandInSide, s.format)) return false;
    ffglex::ScopedDrawTarget bind(*s.target);
    ffglex::ClearToTransparent();
  }
  return true;
}

void MainPass::Release() {
  copyProgram.Release();
  inertiaStandIn.Release();
  revealStandIn.Release();
  copyFailed = false;
  ReleaseTargets();
  uniforms = nullptr;
  generalProgram = 0;
  samplers.clear();
  generalLoc = ProgramLocations{};
  for (Specialised& m : specialised) {
    m.program.Release();
    m.loc = ProgramLocations{};
  }
}

void MainPass::ReleaseTargets() {
  RenderTargetPool::Release(scaledTarget);
  scaled.width = scaled.height = 0;
  lastVariant = -1;
}

void MainPass::Abandon() {
  copyProgram.Abandon();
  inertiaStandIn.Abandon();
  revealStandIn.Abandon();
  for (Specialised& m : specialised) m.program.Abandon();
  RenderTargetPool::Abandon(scaledTarget);
  scaled.width = scaled.height = 0;
}

// >>main pass ("main") -----------------------------------------------------------------------------

const MainDestination* MainPass::PrepareScaled(const FrameContext& f) {
  if (!copyProgram.IsReady() || !RenderTargetPool::Acquire(scaledTarget, f.renderWidth, f.renderHeight)) {
    scaled.width = scaled.height = 0;
    return nullptr;
  }
  scaled.fbo = scaledTarget->target.GetFBOID();
  scaled.width = f.renderWidth;
  scaled.height = f.renderHeight;
  return &scaled;
}

MainPass::Specialised* MainPass::Choose(const FrameContext& f) {
  // The same tests as the general program's branches, on the same parameter values.
  if (f.params.studio3D > 0.001f) return nullptr;
  if (AnalysisFields::RevealWanted(motionEnabled, f.params)) return nullptr;
  int s = kInertiaOff;
  if (genericInertia && f.params.inertia > 0.0f) s = f.inertiaPre ? kInertiaTarget : kInertiaTaps;
  Specialised& m = specialised[s];
  return m.program.IsReady() ? &m : nullptr;
}

MainPass::Draw::Draw(MainPass& pass, const FrameContext& f, const MainDestination& d, const MainInputs& in)
    : direct(d.target == MainTarget::kDirect), samplers(&pass.samplers) {
  if (!direct) {
    exitFramebuffers = f.hostFramebuffers.OrBound();
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
    glViewport(0, 0, d.width, d.height);
    ffglex::ClearToTransparent();
  }

  // The plug-in's standard and parameter uniforms, then the frame's.
  Specialised* chosen = pass.Choose(f);
  pass.lastVariant = chosen ? int(chosen - pass.specialised) : -1;
  program = chosen ? chosen->program.GetGLID() : pass.generalProgram;
  const ProgramLocations& loc = chosen ? chosen->loc : pass.generalLoc;
  glUseProgram(program);
  loc.plugin.Upload(*pass.uniforms);
  MainValues v{};
  v.maxUV = {f.maxUV[0], f.maxUV[1]};
  v.fieldTexel = {f.fieldTexel[0], f.fieldTexel[1]};
  v.resolution = direct ? Vec2{float(f.sdkViewportWidth), float(f.sdkViewportHeight)}
                        : Vec2{float(d.width), float(d.height)};
  v.beatClock = in.beatClock;
  v.fxCleanOutput = d.target == MainTarget::kDebris ? 1.0f : 0.0f;
  v.fxInertiaPre = f.inertiaPre ? 1.0f : 0.0f;
  loc.frame.Upload(v);

  ffglex::BindTexture2D(kUnitInput, f.frameInputTexture);
  glBindSampler(kUnitInput, f.inputSampler);
  ffglex::BindTexture2D(kUnitMask, in.maskField);
  ffglex::BindTexture2D(kUnitPhys, in.physField);
  // Each field the effect can have is bound (its sampler row exists), and unbound by those rows.
  if (pass.motionEnabled) ffglex::BindTexture2D(kUnitMotion, in.motionField);
  if (pass.genericInertia) {
    const bool pre = f.inertiaPre && in.inertiaField != 0;
    ffglex::BindTexture2D(kUnitInertia, pre ? in.inertiaField : pass.inertiaStandIn.GetTextureID());
  }
  if (pass.motionEnabled)
    ffglex::BindTexture2D(kUnitReveal, in.revealField ? in.revealField : pass.revealStandIn.GetTextureID());
}

MainPass::Draw::~Draw() {
  glBindSampler(kUnitInput, 0);
  for (const SamplerRow& row : *samplers) ffglex::BindTexture2D(row.unit, 0);
  glUseProgram(0);
  if (!direct) exitFramebuffers.Bind();
}

// >>blit ("blit") ----------------------------------------------------------------------------------

void MainPass::Blit(const FrameContext& f) {
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, f.hostFbo);
  glUseProgram(copyProgram.GetGLID());
  ffglex::BindTexture2D(0, scaledTarget->target.GetTextureID());
  f.quad->Draw();
  ffglex::BindTexture2D(0, 0);
  glUseProgram(0);
}

}  // namespace qfx
