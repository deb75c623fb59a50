#include "framework/MainPass.h"

#include "ffgl/GLStats.h"
#include "framework/TextureUnits.h"
#include "framework/fields/AnalysisFields.h"
#include "framework/CopyShader.h"

namespace qfx {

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

MainPass::Locations MainPass::ResolveLocations(GLuint prog) {
  auto loc = [prog](const char* name) { return ffglex::LookUpUniform(prog, name); };
  Locations l;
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
  l.fxCleanOutput = loc("fxCleanOutput");
  return l;
}

void MainPass::StartPrograms(const ffglqs::ProgramUniforms& pluginArg) {
  for (Specialised& m : specialised)
    if (!m.text.empty()) m.program.Start("specialised main", ffglex::kEffectVertexShader, pluginArg.BuildFragmentText(m.text));
  copyProgram.StartFullscreen("blit", copyShaderText ? copyShaderText : shaders::kCopyFS);
}

bool MainPass::FinishPrograms(const ffglqs::ProgramUniforms& pluginArg, GLuint generalProgramArg,
                              const ffglqs::ProgramUniforms::UniformSet& generalUniformsArg) {
  plugin = &pluginArg;
  generalProgram = generalProgramArg;
  generalUniforms = &generalUniformsArg;
  generalLoc = ResolveLocations(generalProgram);
  bool ok = true;
  for (Specialised& m : specialised) {
    if (m.text.empty() || !ok) continue;
    ok = m.program.Finish();
    if (!ok) continue;
    plugin->ResolveUniformSet(m.program.GetGLID(), m.uniforms);
    m.loc = ResolveLocations(m.program.GetGLID());
  }
  // A copy program that fails turns the reduced size off until GL teardown; the frame is then
  // drawn at full size.
  copyFailed = !copyProgram.Finish();
  if (!copyFailed) copySrcLocation = copyProgram.FindUniform("src");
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
    const GLfloat clear[4] = {0, 0, 0, 0};
    glClearBufferfv(GL_COLOR, 0, clear);
  }
  return true;
}

void MainPass::Release() {
  copyProgram.Release();
  inertiaStandIn.Release();
  revealStandIn.Release();
  copySrcLocation = -1;
  copyFailed = false;
  ReleaseTargets();
  plugin = nullptr;
  generalProgram = 0;
  generalUniforms = nullptr;
  generalLoc = Locations{};
  for (Specialised& m : specialised) {
    m.program.Release();
    m.uniforms = ffglqs::ProgramUniforms::UniformSet{};
    m.loc = Locations{};
  }
}

void MainPass::ReleaseTargets() {
  RenderTargetPool::release(scaledTarget);
  scaled.width = scaled.height = 0;
  lastVariant = -1;
}

void MainPass::Abandon() {
  copyProgram.Abandon();
  inertiaStandIn.Abandon();
  revealStandIn.Abandon();
  for (Specialised& m : specialised) m.program.Abandon();
  RenderTargetPool::abandon(scaledTarget);
  scaled.width = scaled.height = 0;
}

// >>main pass ("main") -----------------------------------------------------------------------------

const MainDestination* MainPass::PrepareScaled(const FrameContext& f) {
  if (!copyProgram.IsReady() || !RenderTargetPool::acquire(scaledTarget, f.renderWidth, f.renderHeight)) {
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

GLuint MainPass::Begin(const FrameContext& f, const MainDestination& d, const MainInputs& in) {
  direct = d.target == MainTarget::kDirect;
  if (!direct) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
    glViewport(0, 0, d.width, d.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // The plug-in's standard and parameter uniforms, then the frame's.
  Specialised* chosen = Choose(f);
  lastVariant = chosen ? int(chosen - specialised) : -1;
  const GLuint program = chosen ? chosen->program.GetGLID() : generalProgram;
  const Locations& loc = chosen ? chosen->loc : generalLoc;
  glUseProgram(program);
  plugin->ApplyUniformSet(chosen ? chosen->uniforms : *generalUniforms);
  ffglex::BindTexture2D(kUnitInput, f.frameInputTexture);
  if (loc.inputTexture >= 0) glUniform1i(loc.inputTexture, int(kUnitInput));
  if (loc.maxUV >= 0) glUniform2f(loc.maxUV, f.maxUV[0], f.maxUV[1]);
  if (loc.fieldTexel >= 0) glUniform2f(loc.fieldTexel, f.fieldTexel[0], f.fieldTexel[1]);
  if (!direct && loc.resolution >= 0) glUniform2f(loc.resolution, float(d.width), float(d.height));
  ffglex::BindTexture2D(kUnitMask, in.maskField);
  if (loc.maskField >= 0) glUniform1i(loc.maskField, int(kUnitMask));
  if (loc.beatClock >= 0) glUniform1f(loc.beatClock, in.beatClock);
  if (loc.fxCleanOutput >= 0) glUniform1f(loc.fxCleanOutput, d.target == MainTarget::kDebris ? 1.0f : 0.0f);
  motionBound = motionEnabled;
  if (motionBound) {
    ffglex::BindTexture2D(kUnitMotion, in.motionField);
    if (loc.motionField >= 0) glUniform1i(loc.motionField, int(kUnitMotion));
  }
  ffglex::BindTexture2D(kUnitPhys, in.physField);
  if (loc.physField >= 0) glUniform1i(loc.physField, int(kUnitPhys));
  inertiaBound = false;
  if (genericInertia) {
    const bool pre = f.inertiaPre && in.inertiaField != 0;
    ffglex::BindTexture2D(kUnitInertia, pre ? in.inertiaField : inertiaStandIn.GetTextureID());
    inertiaBound = true;
    if (loc.inertiaField >= 0) glUniform1i(loc.inertiaField, int(kUnitInertia));
    if (loc.fxInertiaPre >= 0) glUniform1f(loc.fxInertiaPre, f.inertiaPre ? 1.0f : 0.0f);
  }
  revealBound = motionEnabled;
  if (revealBound) {
    ffglex::BindTexture2D(kUnitReveal, in.revealField ? in.revealField : revealStandIn.GetTextureID());
    if (loc.revealField >= 0) glUniform1i(loc.revealField, int(kUnitReveal));
  }
  return program;
}

void MainPass::End() {
  ffglex::BindTexture2D(kUnitInput, 0);
  ffglex::BindTexture2D(kUnitMask, 0);
  if (motionBound) ffglex::BindTexture2D(kUnitMotion, 0);
  ffglex::BindTexture2D(kUnitPhys, 0);
  if (inertiaBound) ffglex::BindTexture2D(kUnitInertia, 0);
  if (revealBound) ffglex::BindTexture2D(kUnitReveal, 0);
  glUseProgram(0);
  if (!direct) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previousDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
  }
}

// >>blit ("blit") ----------------------------------------------------------------------------------

void MainPass::Blit(const FrameContext& f) {
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, f.hostFbo);
  glUseProgram(copyProgram.GetGLID());
  ffglex::BindTexture2D(0, scaledTarget->target.GetTextureID());
  if (copySrcLocation >= 0) glUniform1i(copySrcLocation, 0);
  f.quad->Draw();
  ffglex::BindTexture2D(0, 0);
  glUseProgram(0);
}

}  // namespace qfx
