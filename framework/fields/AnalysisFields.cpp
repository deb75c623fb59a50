/*
 * Computes the per-frame analysis fields on the GPU: a stabilised copy of the input with an
 * optional motion-reveal history, a mask (with a motion field when configured) that is blurred
 * horizontally and vertically and then smoothed over time, and a physics solve that draws flow
 * terms and then writes the spring-velocity and physics fields together, with an optional inertia
 * low-pass. Programs compile in two steps: StartPrograms hands every text to the compiler, and
 * FinishPrograms waits for each, fixes its sampler units and resolves its uniforms from the tables
 * below. Ping-pong pairs carry each field's previous frame, and settling counters restart whenever
 * a pair is re-made or cleared. EnsureTargets must succeed before the Run methods draw anything,
 * and RunPhysics reads the smoothed mask that RunMaskAndMotion last wrote.
 */
#include "framework/fields/AnalysisFields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "ffgl/GLQueries.h"
#include "ffgl/GLStats.h"
#include "framework/TextureUnits.h"
#include "framework/fields/FieldsShaders.h"

namespace qfx {

// >>uniform tables: each program's uniforms and where their values come from; the samplers' units
// are program state, set once after linking.
namespace fieldvalues {

using namespace fieldunit;

// The mask program's variants: 0 the mask alone, 1 with the motion field.
constexpr VariantMask kWithMotion = Variant(1);

// The mask program's values; sens, decay and warm are tagged kWithMotion in the rows below, so
// they belong to the motion variant only.
struct Mask {
  Vec2 maxUV, fieldTexel;
  float maskMode, lumaKey, sens, decay, warm;
};
constexpr UniformRow<Mask> kMaskUniforms[] = {
    {"maxUV", &Mask::maxUV},       {"fieldTexel", &Mask::fieldTexel},  {"maskMode", &Mask::maskMode},
    {"lumaKey", &Mask::lumaKey},   {"sens", &Mask::sens, kWithMotion}, {"decay", &Mask::decay, kWithMotion},
    {"warm", &Mask::warm, kWithMotion},
};
// prevTex is the previous motion field, so only the motion variant samples it.
constexpr SamplerRow kMaskSamplers[] = {{"inputTexture", kCurrent}, {"prevTex", kPrevious, kWithMotion}};

struct Blur {
  Vec2 dir;
};
// Both blur directions share these rows; dir is a one-texel step along a single axis, set per pass
// in RunMaskAndMotion.
constexpr UniformRow<Blur> kBlurUniforms[] = {{"dir", &Blur::dir}};
constexpr SamplerRow kBlurSamplers[] = {{"src", kSource}};

struct Flow {
  Vec2 fieldTexel;
  float dt;
};
constexpr UniformRow<Flow> kFlowUniforms[] = {{"fieldTexel", &Flow::fieldTexel}, {"dt", &Flow::dt}};
// The flow pass samples the smoothed mask and both physics fields of the previous solve.
constexpr SamplerRow kFlowSamplers[] = {{"fieldTex", kField}, {"physTex", kPhys}, {"physVTex", kPhysV}};

struct Physics {
  Vec2 flowTexel;
  float dt, warm, inertia;
};
constexpr UniformRow<Physics> kPhysicsUniforms[] = {
    {"flowTexel", &Physics::flowTexel}, {"dt", &Physics::dt}, {"warm", &Physics::warm}, {"inertia", &Physics::inertia}};
// The physics solve reads eight textures; the last check below runs both ways, so these rows and
// kPhysicsUnits name the same units.
constexpr SamplerRow kPhysicsSamplers[] = {{"fieldTex", kField}, {"physTex", kPhys},          {"physVTex", kPhysV},
                                           {"flowTex", kFlow},   {"ringTex", kRing},          {"flowRightTex", kFlowRight},
                                           {"flowUpTex", kFlowUp}, {"ringNearTex", kRingNear}};

struct Stabiliser {
  Vec2 maxUV;
  float amin, warm;
};
constexpr UniformRow<Stabiliser> kStabiliserUniforms[] = {
    {"maxUV", &Stabiliser::maxUV}, {"amin", &Stabiliser::amin}, {"warm", &Stabiliser::warm}};
constexpr SamplerRow kStabiliserSamplers[] = {{"inputTexture", kCurrent}, {"prevTex", kPrevious}};

struct Smoothing {
  float amin, warm;
};
constexpr UniformRow<Smoothing> kSmoothingUniforms[] = {{"amin", &Smoothing::amin}, {"warm", &Smoothing::warm}};
constexpr SamplerRow kSmoothingSamplers[] = {{"curTex", kCurrent}, {"prevTex", kPrevious}};

struct Inertia {
  float aspYX;
};
// aspYX is the host viewport's height over its width (see RunPhysics).
constexpr UniformRow<Inertia> kInertiaUniforms[] = {{"aspYX", &Inertia::aspYX}};
constexpr SamplerRow kInertiaSamplers[] = {{"physTex", kSource}};

struct Reveal {
  Vec2 texel;
  float thr, decay, warm;
};
constexpr UniformRow<Reveal> kRevealUniforms[] = {
    {"texel", &Reveal::texel}, {"thr", &Reveal::thr}, {"decay", &Reveal::decay}, {"warm", &Reveal::warm}};
constexpr SamplerRow kRevealSamplers[] = {{"curTex", kCurrent}, {"prevTex", kPrevious}, {"histTex", kHistory}};

// Checked at compile time, so a table edit that reuses a unit fails the build instead of aliasing
// two samplers.
static_assert(UnitsAreDistinct(kMaskSamplers) && UnitsAreDistinct(kBlurSamplers) && UnitsAreDistinct(kFlowSamplers) &&
                  UnitsAreDistinct(kPhysicsSamplers) && UnitsAreDistinct(kStabiliserSamplers) &&
                  UnitsAreDistinct(kSmoothingSamplers) && UnitsAreDistinct(kInertiaSamplers) &&
                  UnitsAreDistinct(kRevealSamplers),
              "each field program's sampler units are distinct and below 16");
// Two families of units: the step programs share kStepUnits, while flow and physics share
// kPhysicsUnits.
static_assert(UnitsBelongTo(kMaskSamplers, kStepUnits) && UnitsBelongTo(kBlurSamplers, kStepUnits) &&
                  UnitsBelongTo(kStabiliserSamplers, kStepUnits) && UnitsBelongTo(kSmoothingSamplers, kStepUnits) &&
                  UnitsBelongTo(kInertiaSamplers, kStepUnits) && UnitsBelongTo(kRevealSamplers, kStepUnits) &&
                  UnitsBelongTo(kFlowSamplers, kPhysicsUnits) && UnitsBelongTo(kPhysicsSamplers, kPhysicsUnits) &&
                  UnitsBelongTo(kPhysicsUnits, kPhysicsSamplers),
              "each field program's samplers take its family's units");

}  // namespace fieldvalues

namespace {

using ffglex::BindTexture2D;
using namespace fieldunit;
using namespace fieldvalues;

// Clears both targets of a pair to transparent black; the framebuffers and the viewport are
// restored.
void ClearPair(PingPong& pair) {
  // Each target of the pair is bound in turn while it is cleared; the binding ends with the scope.
  for (ffglex::RenderTarget& t : pair.targets) {
    ffglex::ScopedDrawTarget bind(t);
    ffglex::ClearToTransparent();
  }
}

// Makes a target's texture nearest-filtered, for passes that read it one texel per tap.
void SetNearestFilter(const ffglex::RenderTarget& target) {
  // The caller's 2D binding on the active unit is saved and put back, so this can run between
  // other passes' texture setup.
  GLint prevTex = 0;
  ffglex::GetIntegers(GL_TEXTURE_BINDING_2D, &prevTex);
  glBindTexture(GL_TEXTURE_2D, target.GetTextureID());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, GLuint(prevTex));
}

}  // namespace

// ---- decisions and constants ---------------------------------------------------------------

bool AnalysisFields::RevealWanted(bool motionEnabled, const FrameParams& p) {
  // All three conditions are needed; a motion amount at or below 0.001 counts as off.
  return motionEnabled && p.motionMode == MotionMode::kMotion && p.motion > 0.001f;
}

// Smoothing applies to the person scope only, and an edgeSmooth at or below 0.001 counts as off.
bool AnalysisFields::SmoothingWanted(const FrameParams& p) { return p.scope == Scope::kPerson && p.edgeSmooth > 0.001f; }

// Blend weight 1 - (0.9 x edgeSmooth)^(60 x dt), made frame-rate independent through dt: with
// edgeSmooth 1 it is 1 - 0.9 = 0.1 at dt 1/60 and 1 - 0.81 = 0.19 at dt 1/30. A dt of 0 gives 0,
// since any base to the power 0 is 1.
float AnalysisFields::SmoothingBase(float edgeSmooth, float dt) {
  return float(1.0 - std::pow(0.9 * double(edgeSmooth), 60.0 * double(dt)));
}

// With smoothing off the weight is 1, the same value SmoothingBase(0, dt) gives for any positive
// dt.
float AnalysisFields::FieldSmoothingAmin(float edgeSmooth, float dt) {
  return edgeSmooth > 0.001f ? SmoothingBase(edgeSmooth, dt) : 1.0f;
}

float AnalysisFields::DecayPerFrame(float decay, float dt) {
  const double d = std::min(std::max(double(decay), 0.0), 0.999);
  return float(std::pow(d, 60.0 * double(dt)));
}

// Whole frame maps to 2, which RunMaskAndMotion tests with < 1.5 to skip the blurs; otherwise the
// mask source's enum value.
float AnalysisFields::MaskMode(const FrameParams& p) {
  return p.scope == Scope::kFullFrame ? 2.0f : float(int(p.maskSource));
}

// The host input's hardware size, at least 1 on each side; below full render scale it is capped at
// the render size. Example: a 1920 x 1080 input at scale 0.5 with a 960 x 540 render gives 960 x
// 540.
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
  // These flags choose which programs StartPrograms starts, which FinishPrograms waits for, and
  // whether CreateFieldTargets makes the motion pair and the inertia target, so they must not
  // change between those calls.
  motionEnabled = motion;
  genericInertia = inertia;
}

void AnalysisFields::StartPrograms() {
  // With motion, the mask draw writes the motion field too.
  const std::string maskText = std::string(motionEnabled ? shaders::kFieldMotionDefine : "") + shaders::kFieldMaskFS;
  maskProg.StartFullscreen(motionEnabled ? "mask and motion fields" : "mask field", maskText.c_str());
  blurHProg.StartFullscreen("mask blur", shaders::kFieldBlurFS);
  // The vertical blur is the horizontal text with a define in front of it.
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
  // Variant 1 is kWithMotion, so the motion-only rows resolve only when motion is on.
  const int maskVariant = motionEnabled ? 1 : 0;
  // A required program that fails returns false at once, and the programs after it are left
  // unfinished.
  if (!maskProg.Finish()) return false;
  SetSamplerUnits(maskProg, kMaskSamplers, maskVariant);
  uMask.Resolve(maskProg, kMaskUniforms, maskVariant);

  if (!blurHProg.Finish()) return false;
  SetSamplerUnits(blurHProg, kBlurSamplers);
  uBlurH.Resolve(blurHProg, kBlurUniforms);

  if (!blurVProg.Finish()) return false;
  SetSamplerUnits(blurVProg, kBlurSamplers);
  uBlurV.Resolve(blurVProg, kBlurUniforms);

  if (!flowProg.Finish()) return false;
  SetSamplerUnits(flowProg, kFlowSamplers);
  uFlow.Resolve(flowProg, kFlowUniforms);

  if (!physProg.Finish()) return false;
  SetSamplerUnits(physProg, kPhysicsSamplers);
  uPhys.Resolve(physProg, kPhysicsUniforms);

  if (!stabProg.Finish()) return false;
  SetSamplerUnits(stabProg, kStabiliserSamplers);
  uStab.Resolve(stabProg, kStabiliserUniforms);

  if (!smoothProg.Finish()) return false;
  SetSamplerUnits(smoothProg, kSmoothingSamplers);
  uSmooth.Resolve(smoothProg, kSmoothingUniforms);

  if (genericInertia) {
    if (!inertiaProg.Finish()) return false;
    SetSamplerUnits(inertiaProg, kInertiaSamplers);
    uInertia.Resolve(inertiaProg, kInertiaUniforms);
  }

  // A reveal failure does not fail the set: it is latched in revealFailed, and
  // RunStabiliserAndReveal checks revealProg.IsReady before drawing the reveal.
  if (motionEnabled) {
    revealFailed = !revealProg.Finish();
    if (!revealFailed) {
      SetSamplerUnits(revealProg, kRevealSamplers);
      uReveal.Resolve(revealProg, kRevealUniforms);
    }
  }
  return true;
}

// ---- field-size targets --------------------------------------------------------------------

bool AnalysisFields::EnsureTargets(int width, int height, bool* recreated) {
  // The early return also checks the pooled mask and blur targets, so losing a pooled target
  // forces a re-make even at the same size.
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
  // The working targets are the context's, shared with its other instances (see
  // RenderTargetPool.h): every frame writes them before it reads them.
  if (!maskTarget.Acquire(w, h, GL_RGBA16F, PoolUse::kFieldMask)) return false;
  if (!blurTarget.Acquire(w, h, GL_RGBA16F, PoolUse::kFieldBlur)) return false;
  // The mask and blur targets are read one texel per tap, so they are switched to nearest
  // filtering once they are acquired.
  SetNearestFilter(maskTarget.Target());
  SetNearestFilter(blurTarget.Target());
  if (!smooth.Create(w, h, GL_RGBA16F)) return false;
  // The smoothing history is new, so its settling restarts.
  smoothSettling.Reset();

  if (motionEnabled) {
    if (!motion.Create(w, h, GL_RGBA16F)) return false;
    // The motion history starts at zero instead of whatever memory held.
    ClearPair(motion);
    motionSettling.Reset();
  }
  for (int n = 0; n < 2; ++n) {
    // Each physics target is released before it is made again, so a re-make at a new size replaces
    // it.
    phys.targets[n].Release();
    if (!phys.targets[n].Create(w, h, GL_RGBA16F)) return false;
    physV.targets[n].Release();
    if (!physV.targets[n].Create(w, h, GL_RGBA16F)) return false;
    // The inertia target is pooled and single, so it is acquired on the first pass of the loop
    // only.
    if (n == 0 && genericInertia) {
      if (!inertiaTarget.Acquire(w, h, GL_RGBA16F, PoolUse::kFieldInertia)) return false;
    }
  }
  // Flow targets are larger than the field by kFlowMargin on every side; for a w x h field they
  // are (w + 2 x margin) x (h + 2 x margin), and they use 32-bit floats.
  const int flowW = w + 2 * shaders::kFlowMargin, flowH = h + 2 * shaders::kFlowMargin;
  constexpr PoolUse kFlowUses[3] = {PoolUse::kFieldFlow, PoolUse::kFieldFlowRight, PoolUse::kFieldFlowUp};
  for (int n = 0; n < 3; ++n) {
    if (!flowTargets[n].Acquire(flowW, flowH, GL_RGBA32F, kFlowUses[n])) return false;
    SetNearestFilter(flowTargets[n].Target());
  }
  if (!ringTarget.Acquire(flowW, flowH, GL_RGBA32F, PoolUse::kFieldRing)) return false;
  // The framebuffers come last, because they attach textures from every target made above.
  if (!CreateFramebuffersAndSampler()) return false;
  // Both physics pairs start at index 0 and are cleared together; RunPhysics writes and flips them
  // as one, so their indices stay equal.
  phys.current = physV.current = 0;
  ClearPair(phys);
  ClearPair(physV);
  physSettling.Reset();
  return true;
}

void AnalysisFields::ReleaseFramebuffersAndSampler() {
  for (ffglex::Framebuffer* fbo : {&maskFbo[0], &maskFbo[1], &physFbo[0], &physFbo[1], &flowFbo}) fbo->Release();
  nearestSampler.Release();
}

bool AnalysisFields::CreateFramebuffersAndSampler() {
  // Releasing first lets a re-make attach the current textures instead of stale ones.
  ReleaseFramebuffersAndSampler();
  // Each framebuffer draws location n into its n-th texture (the mask-and-motion ones only with
  // motion).
  struct Attachments {
    ffglex::Framebuffer* fbo;
    std::array<GLuint, 4> textures;
    int count;
  };
  // physFbo[n] writes spring velocity at location 0 and physics at 1; flowFbo has the three flow
  // targets and the ring; maskFbo[n] writes the mask and motion target n.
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
    // A zero second texture happens only for the mask framebuffers when the motion pair was never
    // made, and those framebuffers are then left uncreated.
    if (!a.textures[1]) continue;  // no motion field
    if (!a.fbo->Create()) return false;
    ffglex::ScopedFBOBinding bind(a.fbo->Get());
    for (int n = 0; n < a.count; ++n)
      glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[n], GL_TEXTURE_2D, a.textures[size_t(n)], 0);
    // The draw-buffer list is framebuffer state, so it is set once here rather than before every
    // draw.
    glDrawBuffers(a.count, buffers);
    // An incomplete framebuffer fails the whole creation; EnsureTargets then releases every field
    // target.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  }
  return true;
}

void AnalysisFields::ReleaseFieldTargets() {
  ReleaseFramebuffersAndSampler();
  for (ScratchTarget& t : flowTargets) t.Release();
  ringTarget.Release();
  maskTarget.Release();
  blurTarget.Release();
  smooth.Release();
  motion.Release();
  phys.Release();
  physV.Release();
  inertiaTarget.Release();
  // Every settling counter of these fields restarts, since their histories are gone.
  smoothSettling.Reset();
  motionSettling.Reset();
  physSettling.Reset();
}

// ---- stabiliser and reveal -----------------------------------------------------------------

GLuint AnalysisFields::RunStabiliserAndReveal(const FrameContext& f, bool revealWantedByRender) {
  // Reveal is possible only when motion was configured, whatever the render asks.
  const bool revealWanted = motionEnabled && revealWantedByRender;
  const bool smoothingWanted = SmoothingWanted(f.params);
  // With neither smoothing nor reveal needed, the host input passes straight through, and both
  // flags drop so the next activation restarts settling.
  if (!smoothingWanted && !revealWanted) {
    stabActive = false;
    revealActive = false;
    return f.hostInputTexture;
  }
  if (!stabActive) {
    stabSettling.Reset();
    revealSettling.Reset();
  }
  // Reveal settling restarts each time reveal turns back on, even while the stabiliser stays
  // active.
  if (revealWanted && !revealActive) revealSettling.Reset();
  stabActive = true;
  revealActive = revealWanted;
  // The flags are already updated here, so a frame that cannot draw still records what was wanted.
  if (!stabProg.IsReady() || !f.quad || !f.hostInputTexture) return f.hostInputTexture;

  int sw = 1, sh = 1;
  InputCopySize(f, &sw, &sh);
  // A size change re-makes the stabiliser pair and drops the reveal pair, which is made again
  // below at the new size.
  if (sw != stabW || sh != stabH || !stab.IsReady()) {
    // Both stabiliser targets are made together; a missing one is retried next frame.
    const bool made = stab.Create(sw, sh, GL_RGBA8);
    reveal.Release();
    stabW = sw;
    stabH = sh;
    stabSettling.Reset();
    revealSettling.Reset();
    if (!made) return f.hostInputTexture;
    // The stabiliser takes the previous copy's colour where the input is nearly transparent,
    // from its first pass on: that copy must start transparent, not as whatever memory held.
    ClearPair(stab);
  }

  bool revealReady = false;
  if (revealWanted) {
    if (revealProg.IsReady()) {
      // The reveal pair is made lazily, on the first frame that wants it.
      if (!reveal.IsReady()) {
        // Cleared so that the history starts at rest instead of undefined memory.
        if (reveal.Create(sw, sh, GL_RGBA8)) ClearPair(reveal);
        revealSettling.Reset();
      }
      revealReady = reveal.IsReady();
    }
  }

  {
    // Draws into stab.Next while reading stab.Newest as the previous copy; after the Flip below,
    // Newest is this frame's result.
    ffglex::ScopedDrawTarget bindTarget(stab.Next(), f.hostViewport, f.hostFramebuffers);
    ffglex::ScopedShaderBinding bindProgram(stabProg.GetGLID());
    Stabiliser v{};
    v.maxUV = {f.maxUV[0], f.maxUV[1]};
    // Uses the same frame-rate independent blend weight as the mask smoothing (SmoothingBase).
    v.amin = SmoothingBase(f.params.edgeSmooth, f.dt);
    v.warm = stabSettling.Settled();
    uStab.Upload(v);
    BindTexture2D(kCurrent, f.hostInputTexture);
    glBindSampler(kCurrent, f.inputSampler);
    BindTexture2D(kPrevious, stab.Newest().GetTextureID());
    f.quad->Draw();
    // The units are set back to 0 so that later passes start from empty bindings.
    BindTexture2D(kPrevious, 0);
    glBindSampler(kCurrent, 0);
    BindTexture2D(kCurrent, 0);
  }
  stab.Flip();
  stabSettling.Step();

  if (revealReady) {
    // Defaults 0.6 and 0.92 apply when the parameters are absent; the mask pass uses 0.5 and 0.9
    // instead.
    const float sens = f.params.hasMotionSens ? f.params.motionSens : 0.6f;
    const float decay = f.params.hasMotionDecay ? f.params.motionDecay : 0.92f;
    ffglex::ScopedDrawTarget bindTarget(reveal.Next(), f.hostViewport, f.hostFramebuffers);
    ffglex::ScopedShaderBinding bindProgram(revealProg.GetGLID());
    Reveal v{};
    v.texel = {1.0f / float(sw), 1.0f / float(sh)};
    // Higher sensitivity lowers the threshold: sens 0 gives 0.14, sens 0.6 gives 0.074, and sens 1
    // gives 0.03.
    v.thr = 0.14f - 0.11f * sens;
    v.decay = DecayPerFrame(decay, f.dt);
    // Warm only once both the reveal and stabiliser counters have reached 0 or below.
    v.warm = (revealSettling.counter <= 0 && stabSettling.counter <= 0) ? 1.0f : 0.0f;
    uReveal.Upload(v);
    // After the flip, Newest is this frame's stabilised copy and Next is the copy before it, so
    // the reveal compares consecutive frames.
    BindTexture2D(kCurrent, stab.Newest().GetTextureID());
    BindTexture2D(kPrevious, stab.Next().GetTextureID());
    BindTexture2D(kHistory, reveal.Newest().GetTextureID());
    f.quad->Draw();
    BindTexture2D(kHistory, 0);
    BindTexture2D(kPrevious, 0);
    BindTexture2D(kCurrent, 0);
    reveal.Flip();
    revealSettling.Step();
  }
  // The stabilised copy stands in for the host input while stabilising is active.
  return stab.Newest().GetTextureID();
}

// ---- mask, motion, blur and smoothing ------------------------------------------------------

void AnalysisFields::RunMaskAndMotion(const FrameContext& f) {
  // Any missing target or program skips the whole pass, so the fields keep the values of the last
  // frame that drew them.
  if (!f.quad || fieldW <= 0 || !maskTarget.IsReady() || !blurTarget.IsReady() || !smooth.IsReady()) return;
  if (!maskProg.IsReady() || !blurHProg.IsReady() || !blurVProg.IsReady() || !smoothProg.IsReady() ||
      !nearestSampler.IsReady())
    return;
  // The frame's own input texture, when given, is used instead of the host's.
  const GLuint input = f.frameInputTexture ? f.frameInputTexture : f.hostInputTexture;
  // The motion path needs both mask framebuffers, since it alternates between them.
  const bool withMotion = motionEnabled && motion.IsReady() && maskFbo[0].IsReady() && maskFbo[1].IsReady();

  // Mask (and motion): one draw, the four input taps shared.
  ffglex::ScopedDrawTarget bindTarget(withMotion ? maskFbo[1 - motion.current].Get() : maskTarget.GetFBOID(), 0, 0,
                                      fieldW, fieldH, f.hostViewport, f.hostFramebuffers);
  glUseProgram(maskProg.GetGLID());
  const float sens = f.params.hasMotionSens ? f.params.motionSens : 0.5f;
  const float decay = f.params.hasMotionDecay ? f.params.motionDecay : 0.9f;
  Mask mask{};
  mask.maxUV = {f.maxUV[0], f.maxUV[1]};
  mask.fieldTexel = {f.fieldTexel[0], f.fieldTexel[1]};
  mask.maskMode = MaskMode(f.params);
  mask.lumaKey = f.params.lumaKey;
  mask.sens = sens;
  // The motion history's decay uses the same per-frame conversion as the reveal.
  mask.decay = DecayPerFrame(decay, f.dt);
  mask.warm = motionSettling.Settled();
  uMask.Upload(mask);
  BindTexture2D(kCurrent, input);
  glBindSampler(kCurrent, f.inputSampler);
  if (withMotion) {
    BindTexture2D(kPrevious, motion.Newest().GetTextureID());
    glBindSampler(kPrevious, nearestSampler.Get());
  }
  f.quad->Draw();
  // The sampler bindings go back to 0 so that later passes sample with their textures' own
  // filtering.
  glBindSampler(kPrevious, 0);
  glBindSampler(kCurrent, 0);
  if (withMotion) {
    // The motion pair flips only when it was written, so a skipped motion draw leaves its history
    // in place.
    motion.Flip();
    motionSettling.Step();
  }

  // Horizontal blur: mask -> blur target; vertical: blur target -> mask target. A whole-frame
  // mask is 1 everywhere, blurred or not: the mask pass wrote its blurs.
  if (MaskMode(f.params) < 1.5f) {
    glUseProgram(blurHProg.GetGLID());
    glBindFramebuffer(GL_FRAMEBUFFER, blurTarget.GetFBOID());
    Blur horizontal{};
    // One texel of the field along x; the vertical pass uses one texel along y, so the blur ends
    // up back in the mask target.
    horizontal.dir = {1.0f / float(fieldW), 0.0f};
    uBlurH.Upload(horizontal);
    BindTexture2D(kSource, maskTarget.GetTextureID());
    f.quad->Draw();

    glUseProgram(blurVProg.GetGLID());
    glBindFramebuffer(GL_FRAMEBUFFER, maskTarget.GetFBOID());
    Blur vertical{};
    vertical.dir = {0.0f, 1.0f / float(fieldH)};
    uBlurV.Upload(vertical);
    BindTexture2D(kSource, blurTarget.GetTextureID());
    f.quad->Draw();
  }

  glUseProgram(smoothProg.GetGLID());
  // Temporal smoothing blends the blurred mask into the previous smoothed field; after the flip
  // its newest target is MaskTexture.
  glBindFramebuffer(GL_FRAMEBUFFER, smooth.Next().GetFBOID());
  Smoothing smoothing{};
  // An amin of 1 when edge smoothing is off.
  smoothing.amin = FieldSmoothingAmin(f.params.edgeSmooth, f.dt);
  smoothing.warm = smoothSettling.Settled();
  uSmooth.Upload(smoothing);
  BindTexture2D(kCurrent, maskTarget.GetTextureID());
  BindTexture2D(kPrevious, smooth.Newest().GetTextureID());
  glBindSampler(kCurrent, nearestSampler.Get());
  glBindSampler(kPrevious, nearestSampler.Get());
  f.quad->Draw();
  glBindSampler(kPrevious, 0);
  glBindSampler(kCurrent, 0);

  BindTexture2D(kPrevious, 0);
  BindTexture2D(kCurrent, 0);
  glUseProgram(0);
  smooth.Flip();
  smoothSettling.Step();
}

// ---- physics and inertia -------------------------------------------------------------------

void AnalysisFields::RunPhysics(const FrameContext& f) {
  // Every target, framebuffer and program the two draws need must be ready, otherwise the previous
  // physics fields stay as they are.
  if (!f.quad || fieldW <= 0 || !phys.IsReady() || !physV.IsReady() || !smooth.IsReady() || !physFbo[0].IsReady() ||
      !physFbo[1].IsReady() || !flowFbo.IsReady() || !nearestSampler.IsReady() || !flowProg.IsReady() ||
      !physProg.IsReady())
    return;
  const ScratchTarget& flow = flowTargets[0];

  // Flow terms of this frame's signal against the previous frame's, and the ring's copy.
  ffglex::ScopedDrawTarget bindTarget(flowFbo.Get(), 0, 0, flow.GetWidth(), flow.GetHeight(), f.hostViewport,
                                      f.hostFramebuffers);
  glUseProgram(flowProg.GetGLID());
  Flow flowValues{};
  flowValues.fieldTexel = {f.fieldTexel[0], f.fieldTexel[1]};
  flowValues.dt = f.dt;
  uFlow.Upload(flowValues);
  // The smoothed mask that RunMaskAndMotion wrote most recently.
  BindTexture2D(kField, smooth.Newest().GetTextureID());
  BindTexture2D(kPhys, phys.Newest().GetTextureID());
  BindTexture2D(kPhysV, physV.Newest().GetTextureID());
  // The field and physics inputs are read texel by texel through the nearest sampler.
  for (GLuint unit : {kField, kPhys, kPhysV}) glBindSampler(unit, nearestSampler.Get());
  f.quad->Draw();
  for (GLuint unit : {kField, kPhys, kPhysV}) glBindSampler(unit, 0);

  // One solve writes the next spring-velocity and physics fields together.
  glBindFramebuffer(GL_FRAMEBUFFER, physFbo[1 - phys.current].Get());
  // Back to the field size, because the flow targets bound before were larger.
  glViewport(0, 0, fieldW, fieldH);
  glUseProgram(physProg.GetGLID());
  Physics physics{};
  // flowTexel is one texel of the margin-padded flow targets, not of the field.
  physics.flowTexel = {1.0f / float(flow.GetWidth()), 1.0f / float(flow.GetHeight())};
  physics.dt = f.dt;
  physics.warm = physSettling.Settled();
  physics.inertia = f.params.inertia;
  uPhys.Upload(physics);
  // The field and both physics fields stay bound from the flow draw.
  BindTexture2D(kFlow, flow.GetTextureID());
  BindTexture2D(kRing, ringTarget.GetTextureID());
  BindTexture2D(kFlowRight, flowTargets[1].GetTextureID());
  BindTexture2D(kFlowUp, flowTargets[2].GetTextureID());
  // The ring is bound twice: kRingNear goes through the nearest sampler, while kRing keeps the
  // texture's own filtering.
  BindTexture2D(kRingNear, ringTarget.GetTextureID());
  for (GLuint unit : {kPhys, kPhysV, kRingNear}) glBindSampler(unit, nearestSampler.Get());
  f.quad->Draw();
  for (GLuint unit : {kPhys, kPhysV, kRingNear}) glBindSampler(unit, 0);
  // Every physics sampler unit is unbound after the draw.
  UnbindSamplerUnits(kPhysicsSamplers);
  phys.Flip();
  physV.Flip();
  physSettling.Step();

  // The inertia low-pass runs only when the frame asks for it before the main pass, inertia is
  // positive, and its target and program exist; it reads the newest physics field.
  if (f.inertiaPre && f.params.inertia > 0.0f && inertiaTarget.IsReady() && inertiaProg.IsReady()) {
    glBindFramebuffer(GL_FRAMEBUFFER, inertiaTarget.GetFBOID());
    glUseProgram(inertiaProg.GetGLID());
    Inertia inertia{};
    // Example: a 1920 x 1080 viewport gives 0.5625; max(1, width) keeps a zero width from dividing
    // by zero.
    inertia.aspYX = float(f.hostViewport[3]) / float(std::max(1, f.hostViewport[2]));
    uInertia.Upload(inertia);
    BindTexture2D(kSource, phys.Newest().GetTextureID());
    f.quad->Draw();
  }
  // The field texture stays bound from the flow draw until here.
  BindTexture2D(kField, 0);
  glUseProgram(0);
}

// ---- results -------------------------------------------------------------------------------

GLuint AnalysisFields::MaskTexture() const { return smooth.Newest().GetTextureID(); }
// 0 without motion, matching what a missing motion field means to the debris inputs.
GLuint AnalysisFields::MotionTexture() const { return motionEnabled ? motion.Newest().GetTextureID() : 0; }
GLuint AnalysisFields::PhysTexture() const { return phys.Newest().GetTextureID(); }
GLuint AnalysisFields::InertiaTexture() const { return inertiaTarget.GetTextureID(); }
GLuint AnalysisFields::RevealTexture() const { return reveal.Newest().GetTextureID(); }
GLuint AnalysisFields::SpringVelocityTexture() const { return physV.Newest().GetTextureID(); }

// ---- teardown ------------------------------------------------------------------------------

template <typename Visit>
void AnalysisFields::ForEachOwner(Visit visit) {
  // Every GL owner of these fields: Release and Abandon both visit through it, so a new owner
  // added here is handled by both.
  for (ffglex::FFGLShader* s : {&maskProg, &blurHProg, &blurVProg, &smoothProg, &flowProg, &physProg, &stabProg,
                                &inertiaProg, &revealProg})
    visit(*s);
  for (ScratchTarget* t : {&maskTarget, &blurTarget, &flowTargets[0], &flowTargets[1], &flowTargets[2], &ringTarget,
                           &inertiaTarget})
    visit(*t);
  for (PingPong* pair : {&smooth, &motion, &phys, &physV, &stab, &reveal})
    for (ffglex::RenderTarget& t : pair->targets) visit(t);
  for (ffglex::Framebuffer* fbo : {&maskFbo[0], &maskFbo[1], &physFbo[0], &physFbo[1], &flowFbo}) visit(*fbo);
  visit(nearestSampler);
}

// Also drops the stabiliser and reveal pairs and clears the sizes and flags, so the next frame
// re-makes everything and restarts settling.
void AnalysisFields::ReleaseTargets() {
  ReleaseFieldTargets();
  fieldW = fieldH = 0;
  stab.Release();
  reveal.Release();
  stabSettling.Reset();
  revealSettling.Reset();
  stabW = stabH = 0;
  stabActive = false;
  revealActive = false;
}

void AnalysisFields::Release() {
  // Uniform locations are cleared too, since they belong to programs that no longer exist.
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
  // Clearing the latch lets a later compile try the reveal program again.
  revealFailed = false;
}

void AnalysisFields::Abandon() {
  ForEachOwner([](auto& owner) { owner.Abandon(); });
  ReleaseTargets();  // nothing is left to release: this resets the sizes and flags
}

// The margin of the flow targets, checked at compile time against the value told to FXBase.
static_assert(AnalysisFields::kTargetMargin == shaders::kFlowMargin, "the flow target margin is told to FXBase");

}  // namespace qfx
