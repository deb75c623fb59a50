#include "framework/fields/AnalysisFields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "ffgl/GLStats.h"
#include "framework/fields/FieldsShaders.h"

namespace qfx {

namespace {

using ffglex::BindTexture2D;

// Sampler units never change, so they are set once right after linking.
void SetSamplers(ffglex::FFGLShader& shader, std::initializer_list<std::pair<const char*, int>> units) {
  ffglex::ScopedShaderBinding bind(shader.GetGLID());
  for (const auto& u : units) {
    const GLint loc = shader.FindUniform(u.first);
    if (loc >= 0) glUniform1i(loc, u.second);
  }
}

// Clears both targets of a pair to transparent black; the framebuffers, the viewport and the
// clear colour are restored.
void ClearPair(PingPong& pair) {
  GLfloat prevClear[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, prevClear);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  for (ffglex::RenderTarget& t : pair.targets) {
    ffglex::ScopedDrawTarget bind(t);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glClearColor(prevClear[0], prevClear[1], prevClear[2], prevClear[3]);
}

// Makes a target's texture nearest-filtered, for passes that read it one texel per tap.
void SetNearestFilter(const ffglex::RenderTarget& target) {
  GLint prevTex = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prevTex);
  glBindTexture(GL_TEXTURE_2D, target.GetTextureID());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, GLuint(prevTex));
}

}  // namespace

// ---- decisions and constants ---------------------------------------------------------------

bool AnalysisFields::RevealWanted(bool motionEnabled, const FrameParams& p) {
  return motionEnabled && p.motionMode == MotionMode::kMotion && p.motion > 0.001f;
}

bool AnalysisFields::SmoothingWanted(const FrameParams& p) { return p.scope == Scope::kPerson && p.edgeSmooth > 0.001f; }

float AnalysisFields::SmoothingBase(float edgeSmooth, float dt) {
  return float(1.0 - std::pow(0.9 * double(edgeSmooth), 60.0 * double(dt)));
}

float AnalysisFields::FieldSmoothingAmin(float edgeSmooth, float dt) {
  return edgeSmooth > 0.001f ? SmoothingBase(edgeSmooth, dt) : 1.0f;
}

float AnalysisFields::DecayPerFrame(float decay, float dt) {
  const double d = std::min(std::max(double(decay), 0.0), 0.999);
  return float(std::pow(d, 60.0 * double(dt)));
}

float AnalysisFields::MaskMode(const FrameParams& p) {
  return p.scope == Scope::kFullFrame ? 2.0f : float(int(p.maskSource));
}

void AnalysisFields::InputCopySize(const FrameContext& f, int* width, int* height) {
  int sw = std::max(1, f.inputHwWidth);
  int sh = std::max(1, f.inputHwHeight);
  if (f.renderScale < 0.999f) {
    sw = std::min(sw, f.renderWidth);
    sh = std::min(sh, f.renderHeight);
  }
  *width = std::max(1, sw);
  *height = std::max(1, sh);
}

// ---- programs ------------------------------------------------------------------------------

void AnalysisFields::Configure(bool motion, bool inertia) {
  motionEnabled = motion;
  genericInertia = inertia;
}

void AnalysisFields::StartPrograms() {
  // With motion, the mask draw writes the motion field too.
  const std::string maskText = std::string(motionEnabled ? shaders::kFieldMotionDefine : "") + shaders::kFieldMaskFS;
  maskProg.StartFullscreen(motionEnabled ? "mask and motion fields" : "mask field", maskText.c_str());
  blurHProg.StartFullscreen("mask blur", shaders::kFieldBlurFS);
  const std::string verticalText = std::string(shaders::kFieldVerticalDefine) + shaders::kFieldBlurFS;
  blurVProg.StartFullscreen("mask blur, vertical", verticalText.c_str());
  flowProg.StartFullscreen("physics flow", shaders::kFieldFlowFS);
  physProg.StartFullscreen("physics field", shaders::kFieldPhysicsFS);
  stabProg.StartFullscreen("input stabiliser", shaders::kStabiliserFS);
  smoothProg.StartFullscreen("mask smoothing", shaders::kFieldSmoothFS);
  if (genericInertia) inertiaProg.StartFullscreen("inertia low-pass", shaders::kInertiaFS);
  if (motionEnabled) revealProg.StartFullscreen("motion reveal", shaders::kRevealFS);
}

bool AnalysisFields::FinishPrograms() {
  if (!maskProg.Finish()) return false;
  SetSamplers(maskProg, {{"inputTexture", 0}, {"prevTex", 1}});
  uMask.maxUV = maskProg.FindUniform("maxUV");
  uMask.fieldTexel = maskProg.FindUniform("fieldTexel");
  uMask.maskMode = maskProg.FindUniform("maskMode");
  uMask.lumaKey = maskProg.FindUniform("lumaKey");
  uMask.sens = maskProg.FindUniform("sens");
  uMask.decay = maskProg.FindUniform("decay");
  uMask.warm = maskProg.FindUniform("warm");

  if (!blurHProg.Finish()) return false;
  SetSamplers(blurHProg, {{"src", 0}});
  uBlurH.dir = blurHProg.FindUniform("dir");

  if (!blurVProg.Finish()) return false;
  SetSamplers(blurVProg, {{"src", 0}});
  uBlurV.dir = blurVProg.FindUniform("dir");

  if (!flowProg.Finish()) return false;
  SetSamplers(flowProg, {{"fieldTex", 0}, {"physTex", 1}, {"physVTex", 2}});
  uFlow.fieldTexel = flowProg.FindUniform("fieldTexel");
  uFlow.dt = flowProg.FindUniform("dt");

  if (!physProg.Finish()) return false;
  SetSamplers(physProg, {{"fieldTex", 0}, {"physTex", 1}, {"physVTex", 2}, {"flowTex", 3}, {"ringTex", 4},
                         {"flowRightTex", 5}, {"flowUpTex", 6}, {"ringNearTex", 7}});
  uPhys.flowTexel = physProg.FindUniform("flowTexel");
  uPhys.dt = physProg.FindUniform("dt");
  uPhys.warm = physProg.FindUniform("warm");
  uPhys.inertia = physProg.FindUniform("inertia");

  if (!stabProg.Finish()) return false;
  SetSamplers(stabProg, {{"inputTexture", 0}, {"prevTex", 1}});
  uStab.maxUV = stabProg.FindUniform("maxUV");
  uStab.amin = stabProg.FindUniform("amin");
  uStab.warm = stabProg.FindUniform("warm");

  if (!smoothProg.Finish()) return false;
  SetSamplers(smoothProg, {{"curTex", 0}, {"prevTex", 1}});
  uSmooth.amin = smoothProg.FindUniform("amin");
  uSmooth.warm = smoothProg.FindUniform("warm");

  if (genericInertia) {
    if (!inertiaProg.Finish()) return false;
    SetSamplers(inertiaProg, {{"physTex", 0}});
    uInertia.aspYX = inertiaProg.FindUniform("aspYX");
  }

  if (motionEnabled) {
    revealFailed = !revealProg.Finish();
    if (!revealFailed) {
      SetSamplers(revealProg, {{"curTex", 0}, {"prevTex", 1}, {"histTex", 2}});
      uReveal.texel = revealProg.FindUniform("texel");
      uReveal.thr = revealProg.FindUniform("thr");
      uReveal.decay = revealProg.FindUniform("decay");
      uReveal.warm = revealProg.FindUniform("warm");
    }
  }
  return true;
}

// ---- field-size targets --------------------------------------------------------------------

bool AnalysisFields::EnsureTargets(int width, int height, bool* recreated) {
  if (recreated) *recreated = false;
  if (fieldW > 0 && width == fieldW && height == fieldH && maskTarget.IsReady() && blurTarget.IsReady())
    return true;
  // The size is remembered only once every target exists, so a frame after a failure tries
  // again instead of running with half of its fields missing.
  fieldW = fieldH = 0;
  if (!CreateFieldTargets(width, height)) {
    ReleaseFieldTargets();
    return false;
  }
  fieldW = width;
  fieldH = height;
  if (recreated) *recreated = true;
  return true;
}

bool AnalysisFields::CreateFieldTargets(int w, int h) {
  maskTarget.Release();
  if (!maskTarget.Create(w, h, GL_RGBA16F)) return false;
  blurTarget.Release();
  if (!blurTarget.Create(w, h, GL_RGBA16F)) return false;
  SetNearestFilter(maskTarget);
  SetNearestFilter(blurTarget);
  if (!smooth.Create(w, h, GL_RGBA16F)) return false;
  smoothWarm.Reset();

  if (motionEnabled) {
    if (!motion.Create(w, h, GL_RGBA16F)) return false;
    ClearPair(motion);
    motionWarm.Reset();
  }
  for (int n = 0; n < 2; ++n) {
    phys.targets[n].Release();
    if (!phys.targets[n].Create(w, h, GL_RGBA16F)) return false;
    physV.targets[n].Release();
    if (!physV.targets[n].Create(w, h, GL_RGBA16F)) return false;
    if (n == 0 && genericInertia) {
      inertiaTarget.Release();
      if (!inertiaTarget.Create(w, h, GL_RGBA16F)) return false;
    }
  }
  const int flowW = w + 2 * shaders::kFlowMargin, flowH = h + 2 * shaders::kFlowMargin;
  for (ffglex::RenderTarget& t : flowTargets) {
    t.Release();
    if (!t.Create(flowW, flowH, GL_RGBA32F)) return false;
    SetNearestFilter(t);
  }
  ringTarget.Release();
  if (!ringTarget.Create(flowW, flowH, GL_RGBA32F)) return false;
  if (!CreateFramebuffersAndSampler()) return false;
  phys.current = physV.current = 0;
  ClearPair(phys);
  ClearPair(physV);
  physWarm.Reset();
  return true;
}

void AnalysisFields::ReleaseFramebuffersAndSampler() {
  for (ffglex::Framebuffer* fbo : {&maskFbo[0], &maskFbo[1], &physFbo[0], &physFbo[1], &flowFbo}) fbo->Release();
  nearestSampler.Release();
}

bool AnalysisFields::CreateFramebuffersAndSampler() {
  ReleaseFramebuffersAndSampler();
  // Each framebuffer draws location n into its n-th texture (the mask-and-motion ones only with
  // motion).
  struct Attachments {
    ffglex::Framebuffer* fbo;
    std::array<GLuint, 4> textures;
    int count;
  };
  const Attachments list[] = {
      {&physFbo[0], {physV.targets[0].GetTextureID(), phys.targets[0].GetTextureID()}, 2},
      {&physFbo[1], {physV.targets[1].GetTextureID(), phys.targets[1].GetTextureID()}, 2},
      {&flowFbo,
       {flowTargets[0].GetTextureID(), flowTargets[1].GetTextureID(), flowTargets[2].GetTextureID(),
        ringTarget.GetTextureID()},
       4},
      {&maskFbo[0], {maskTarget.GetTextureID(), motion.targets[0].GetTextureID()}, 2},
      {&maskFbo[1], {maskTarget.GetTextureID(), motion.targets[1].GetTextureID()}, 2},
  };
  if (!nearestSampler.CreateNearest()) return false;

  const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
  for (const Attachments& a : list) {
    if (!a.textures[1]) continue;  // no motion field
    if (!a.fbo->Create()) return false;
    ffglex::ScopedFBOBinding bind(a.fbo->Get());
    for (int n = 0; n < a.count; ++n)
      glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[n], GL_TEXTURE_2D, a.textures[size_t(n)], 0);
    glDrawBuffers(a.count, buffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  }
  return true;
}

void AnalysisFields::ReleaseFieldTargets() {
  ReleaseFramebuffersAndSampler();
  for (ffglex::RenderTarget& t : flowTargets) t.Release();
  ringTarget.Release();
  maskTarget.Release();
  blurTarget.Release();
  smooth.Release();
  motion.Release();
  phys.Release();
  physV.Release();
  inertiaTarget.Release();
  smoothWarm.Reset();
  motionWarm.Reset();
  physWarm.Reset();
}

// ---- stabiliser and reveal -----------------------------------------------------------------

GLuint AnalysisFields::RunStabiliserAndReveal(const FrameContext& f, bool revealWantedByRender) {
  const bool revealWanted = motionEnabled && revealWantedByRender;
  const bool smoothingWanted = SmoothingWanted(f.params);
  if (!smoothingWanted && !revealWanted) {
    stabActive = false;
    revealActive = false;
    return f.hostInputTexture;
  }
  if (!stabActive) {
    stabWarm.Reset();
    revealWarm.Reset();
  }
  if (revealWanted && !revealActive) revealWarm.Reset();
  stabActive = true;
  revealActive = revealWanted;
  if (!stabProg.IsReady() || !f.quad || !f.hostInputTexture) return f.hostInputTexture;

  int sw = 1, sh = 1;
  InputCopySize(f, &sw, &sh);
  if (sw != stabW || sh != stabH || !stab.IsReady()) {
    // Both stabiliser targets are made together; a missing one is retried next frame.
    const bool made = stab.Create(sw, sh, GL_RGBA8);
    reveal.Release();
    stabW = sw;
    stabH = sh;
    stabWarm.Reset();
    revealWarm.Reset();
    if (!made) return f.hostInputTexture;
    // The stabiliser takes the previous copy's colour where the input is nearly transparent,
    // from its first pass on: that copy must start transparent, not as whatever memory held.
    ClearPair(stab);
  }

  bool revealReady = false;
  if (revealWanted) {
    if (revealProg.IsReady()) {
      if (!reveal.IsReady()) {
        // Cleared so that the history starts at rest instead of undefined memory.
        if (reveal.Create(sw, sh, GL_RGBA8)) ClearPair(reveal);
        revealWarm.Reset();
      }
      revealReady = reveal.IsReady();
    }
  }

  {
    ffglex::ScopedDrawTarget bindTarget(stab.Next(), f.hostViewport);
    ffglex::ScopedShaderBinding bindProgram(stabProg.GetGLID());
    glUniform2f(uStab.maxUV, f.maxUV[0], f.maxUV[1]);
    glUniform1f(uStab.amin, SmoothingBase(f.params.edgeSmooth, f.dt));
    glUniform1f(uStab.warm, stabWarm.Warm());
    BindTexture2D(0, f.hostInputTexture);
    BindTexture2D(1, stab.Newest().GetTextureID());
    f.quad->Draw();
    BindTexture2D(1, 0);
    BindTexture2D(0, 0);
  }
  stab.Flip();
  stabWarm.Step();

  if (revealReady) {
    const float sens = f.params.hasMotionSens ? f.params.motionSens : 0.6f;
    const float decay = f.params.hasMotionDecay ? f.params.motionDecay : 0.92f;
    ffglex::ScopedDrawTarget bindTarget(reveal.Next(), f.hostViewport);
    ffglex::ScopedShaderBinding bindProgram(revealProg.GetGLID());
    glUniform2f(uReveal.texel, 1.0f / float(sw), 1.0f / float(sh));
    glUniform1f(uReveal.thr, 0.14f - 0.11f * sens);
    glUniform1f(uReveal.decay, DecayPerFrame(decay, f.dt));
    glUniform1f(uReveal.warm, (revealWarm.counter <= 0 && stabWarm.counter <= 0) ? 1.0f : 0.0f);
    BindTexture2D(0, stab.Newest().GetTextureID());
    BindTexture2D(1, stab.Next().GetTextureID());
    BindTexture2D(2, reveal.Newest().GetTextureID());
    f.quad->Draw();
    BindTexture2D(2, 0);
    BindTexture2D(1, 0);
    BindTexture2D(0, 0);
    reveal.Flip();
    revealWarm.Step();
  }
  return stab.Newest().GetTextureID();
}

// ---- mask, motion, blur and smoothing ------------------------------------------------------

void AnalysisFields::RunMaskAndMotion(const FrameContext& f) {
  if (!f.quad || fieldW <= 0 || !maskTarget.IsReady() || !blurTarget.IsReady() || !smooth.IsReady()) return;
  if (!maskProg.IsReady() || !blurHProg.IsReady() || !blurVProg.IsReady() || !smoothProg.IsReady() ||
      !nearestSampler.IsReady())
    return;
  const GLuint input = f.frameInputTexture ? f.frameInputTexture : f.hostInputTexture;
  const bool withMotion = motionEnabled && motion.IsReady() && maskFbo[0].IsReady() && maskFbo[1].IsReady();

  // Mask (and motion): one draw, the four input taps shared.
  ffglex::ScopedDrawTarget bindTarget(withMotion ? maskFbo[1 - motion.current].Get() : maskTarget.GetFBOID(), 0, 0, fieldW,
                                      fieldH, f.hostViewport);
  glUseProgram(maskProg.GetGLID());
  glUniform2f(uMask.maxUV, f.maxUV[0], f.maxUV[1]);
  glUniform2f(uMask.fieldTexel, f.fieldTexel[0], f.fieldTexel[1]);
  glUniform1f(uMask.maskMode, MaskMode(f.params));
  glUniform1f(uMask.lumaKey, f.params.lumaKey);
  BindTexture2D(0, input);
  if (withMotion) {
    const float sens = f.params.hasMotionSens ? f.params.motionSens : 0.5f;
    const float decay = f.params.hasMotionDecay ? f.params.motionDecay : 0.9f;
    glUniform1f(uMask.sens, sens);
    glUniform1f(uMask.decay, DecayPerFrame(decay, f.dt));
    glUniform1f(uMask.warm, motionWarm.Warm());
    BindTexture2D(1, motion.Newest().GetTextureID());
    glBindSampler(1, nearestSampler.Get());
  }
  f.quad->Draw();
  glBindSampler(1, 0);
  if (withMotion) {
    motion.Flip();
    motionWarm.Step();
  }

  // Horizontal blur: mask -> blur target; vertical: blur target -> mask target. A whole-frame
  // mask is 1 everywhere, blurred or not: the mask pass wrote its blurs.
  if (MaskMode(f.params) < 1.5f) {
    glUseProgram(blurHProg.GetGLID());
    glBindFramebuffer(GL_FRAMEBUFFER, blurTarget.GetFBOID());
    glUniform2f(uBlurH.dir, 1.0f / float(fieldW), 0.0f);
    BindTexture2D(0, maskTarget.GetTextureID());
    f.quad->Draw();

    glUseProgram(blurVProg.GetGLID());
    glBindFramebuffer(GL_FRAMEBUFFER, maskTarget.GetFBOID());
    glUniform2f(uBlurV.dir, 0.0f, 1.0f / float(fieldH));
    BindTexture2D(0, blurTarget.GetTextureID());
    f.quad->Draw();
  }

  glUseProgram(smoothProg.GetGLID());
  glBindFramebuffer(GL_FRAMEBUFFER, smooth.Next().GetFBOID());
  glUniform1f(uSmooth.amin, FieldSmoothingAmin(f.params.edgeSmooth, f.dt));
  glUniform1f(uSmooth.warm, smoothWarm.Warm());
  BindTexture2D(0, maskTarget.GetTextureID());
  BindTexture2D(1, smooth.Newest().GetTextureID());
  glBindSampler(0, nearestSampler.Get());
  glBindSampler(1, nearestSampler.Get());
  f.quad->Draw();
  glBindSampler(1, 0);
  glBindSampler(0, 0);

  BindTexture2D(1, 0);
  BindTexture2D(0, 0);
  glUseProgram(0);
  smooth.Flip();
  smoothWarm.Step();
}

// ---- physics and inertia -------------------------------------------------------------------

void AnalysisFields::RunPhysics(const FrameContext& f) {
  if (!f.quad || fieldW <= 0 || !phys.IsReady() || !physV.IsReady() || !smooth.IsReady() || !physFbo[0].IsReady() ||
      !physFbo[1].IsReady() || !flowFbo.IsReady() || !nearestSampler.IsReady() || !flowProg.IsReady() ||
      !physProg.IsReady())
    return;
  const ffglex::RenderTarget& flow = flowTargets[0];

  // Flow terms of this frame's signal against the previous frame's, and the ring's copy.
  ffglex::ScopedDrawTarget bindTarget(flowFbo.Get(), 0, 0, flow.GetWidth(), flow.GetHeight(), f.hostViewport);
  glUseProgram(flowProg.GetGLID());
  glUniform2f(uFlow.fieldTexel, f.fieldTexel[0], f.fieldTexel[1]);
  glUniform1f(uFlow.dt, f.dt);
  BindTexture2D(0, smooth.Newest().GetTextureID());
  BindTexture2D(1, phys.Newest().GetTextureID());
  BindTexture2D(2, physV.Newest().GetTextureID());
  for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, nearestSampler.Get());
  f.quad->Draw();
  for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, 0);

  // One solve writes the next spring-velocity and physics fields together.
  glBindFramebuffer(GL_FRAMEBUFFER, physFbo[1 - phys.current].Get());
  glViewport(0, 0, fieldW, fieldH);
  glUseProgram(physProg.GetGLID());
  glUniform2f(uPhys.flowTexel, 1.0f / float(flow.GetWidth()), 1.0f / float(flow.GetHeight()));
  glUniform1f(uPhys.dt, f.dt);
  glUniform1f(uPhys.warm, physWarm.Warm());
  glUniform1f(uPhys.inertia, f.params.inertia);
  BindTexture2D(3, flow.GetTextureID());
  BindTexture2D(4, ringTarget.GetTextureID());
  for (int n = 1; n < 3; ++n) BindTexture2D(4 + n, flowTargets[n].GetTextureID());
  BindTexture2D(7, ringTarget.GetTextureID());
  for (GLuint unit : {1u, 2u, 7u}) glBindSampler(unit, nearestSampler.Get());
  f.quad->Draw();
  for (GLuint unit : {1u, 2u, 7u}) glBindSampler(unit, 0);
  for (int unit = 7; unit >= 3; --unit) BindTexture2D(unit, 0);
  BindTexture2D(2, 0);
  BindTexture2D(1, 0);
  phys.Flip();
  physV.Flip();
  physWarm.Step();

  if (f.inertiaPre && f.params.inertia > 0.0f && inertiaTarget.IsReady() && inertiaProg.IsReady()) {
    glBindFramebuffer(GL_FRAMEBUFFER, inertiaTarget.GetFBOID());
    glUseProgram(inertiaProg.GetGLID());
    glUniform1f(uInertia.aspYX, float(f.hostViewport[3]) / float(std::max(1, f.hostViewport[2])));
    BindTexture2D(0, phys.Newest().GetTextureID());
    f.quad->Draw();
  }
  BindTexture2D(0, 0);
  glUseProgram(0);
}

// ---- results -------------------------------------------------------------------------------

GLuint AnalysisFields::MaskTexture() const { return smooth.Newest().GetTextureID(); }
GLuint AnalysisFields::MotionTexture() const { return motionEnabled ? motion.Newest().GetTextureID() : 0; }
GLuint AnalysisFields::PhysTexture() const { return phys.Newest().GetTextureID(); }
GLuint AnalysisFields::InertiaTexture() const { return inertiaTarget.GetTextureID(); }
GLuint AnalysisFields::RevealTexture() const { return reveal.Newest().GetTextureID(); }
GLuint AnalysisFields::SpringVelocityTexture() const { return physV.Newest().GetTextureID(); }

// ---- teardown ------------------------------------------------------------------------------

template <typename Visit>
void AnalysisFields::ForEachOwner(Visit visit) {
  for (ffglex::FFGLShader* s : {&maskProg, &blurHProg, &blurVProg, &smoothProg, &flowProg, &physProg, &stabProg,
                                &inertiaProg, &revealProg})
    visit(*s);
  for (ffglex::RenderTarget* t : {&maskTarget, &blurTarget, &flowTargets[0], &flowTargets[1], &flowTargets[2],
                                  &ringTarget, &inertiaTarget})
    visit(*t);
  for (PingPong* pair : {&smooth, &motion, &phys, &physV, &stab, &reveal})
    for (ffglex::RenderTarget& t : pair->targets) visit(t);
  for (ffglex::Framebuffer* fbo : {&maskFbo[0], &maskFbo[1], &physFbo[0], &physFbo[1], &flowFbo}) visit(*fbo);
  visit(nearestSampler);
}

void AnalysisFields::ReleaseTargets() {
  ReleaseFieldTargets();
  fieldW = fieldH = 0;
  stab.Release();
  reveal.Release();
  stabWarm.Reset();
  revealWarm.Reset();
  stabW = stabH = 0;
  stabActive = false;
  revealActive = false;
}

void AnalysisFields::Release() {
  ForEachOwner([](auto& owner) { owner.Release(); });
  uMask = {};
  uBlurH = {};
  uBlurV = {};
  uSmooth = {};
  uFlow = {};
  uPhys = {};
  uInertia = {};
  uStab = {};
  uReveal = {};
  ReleaseTargets();
  revealFailed = false;
}

void AnalysisFields::Abandon() {
  ForEachOwner([](auto& owner) { owner.Abandon(); });
  ReleaseTargets();  // nothing is left to release: this resets the sizes and flags
}

static_assert(AnalysisFields::kTargetMargin == shaders::kFlowMargin, "the flow target margin is told to FXBase");

}  // namespace qfx
