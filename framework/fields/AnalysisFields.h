// The analysis fields: low-resolution textures computed every frame from the input before the
// effect draws. At field size (480 x fieldH, RGBA16F): the subject mask with two blurs and its
// time smoothing, the motion field, and the body-physics field with its spring and the inertia
// low-pass. At input-copy size (RGBA8): the alpha stabiliser's copy of the input and the motion
// reveal history.
//
// Render calls, per frame: EnsureTargets, RunStabiliserAndReveal ("stab" window), then
// RunMaskAndMotion, (frame interval update), RunPhysics ("fields" window). Every pass draws the
// frame's quad into its own target, restores the framebuffer bound before it, sets the host
// viewport back and leaves program 0, texture 0 on every unit it used and unit 0 active.
#pragma once

#include <GL/glew.h>

#include "ffgl/FFGLUtilities.h"
#include "framework/FrameContext.h"
#include "framework/RenderTargetPool.h"
#include "framework/TemporalHistory.h"
#include "framework/UniformTable.h"

namespace qfx {

// The uniform values of each fields program (AnalysisFields.cpp).
namespace fieldvalues {
struct Mask;
struct Blur;
struct Flow;
struct Physics;
struct Stabiliser;
struct Smoothing;
struct Inertia;
struct Reveal;
}  // namespace fieldvalues

class AnalysisFields {
 public:
  AnalysisFields() = default;

  // Texels the physics flow target adds on every side of the field, so a field side may be at
  // most the texture limit minus twice this.
  static constexpr int kTargetMargin = 3;
  AnalysisFields(const AnalysisFields&) = delete;
  AnalysisFields& operator=(const AnalysisFields&) = delete;

  // Feature switches of the effect; called once, before any GL work.
  void Configure(bool motionEnabled, bool genericInertia);

  // GL initialisation: every program of the fields (the mask program, with motion writing the
  // motion field too; the two blurs; the physics flow terms and solve; the input stabiliser; the
  // field smoothing; with generic inertia the inertia low-pass; with motion the motion reveal).
  // StartPrograms hands them all to the compiler; FinishPrograms waits for them and looks up
  // their uniforms, false at the first failure. A reveal program that fails only turns the
  // reveal off (RevealProgramFailed) until Release.
  void StartPrograms();
  bool FinishPrograms();

  // Makes every field-size target at fieldWidth x fieldHeight, unless they already exist at that size.
  // *recreated (may be null) is set to true when the targets were (re)made this call; Render
  // then forgets its previous host time. False when a target cannot be made: the frame fails,
  // nothing is kept, and the next call tries again.
  bool EnsureTargets(int fieldWidth, int fieldHeight, bool* recreated);

  // The "stab" window: the input stabiliser and, when revealWanted, the motion reveal pass. Returns the texture every later pass samples
  // as inputTexture: the stabilised copy when the stabiliser ran, else f.hostInputTexture.
  GLuint RunStabiliserAndReveal(const FrameContext& f, bool revealWanted);

  // The "fields" window. RunMaskAndMotion (the mask field, its blurs and time smoothing, and with
  // motion the motion field) sees the previous frame's interval in f.dt; RunPhysics sees this
  // frame's.
  void RunMaskAndMotion(const FrameContext& f);
  void RunPhysics(const FrameContext& f);

  GLuint MaskTexture() const;     // newest smoothed mask field (main pass unit 1)
  GLuint MotionTexture() const;   // newest motion field (unit 3), 0 when none
  GLuint PhysTexture() const;     // newest physics field (unit 5)
  GLuint InertiaTexture() const;  // inertia low-pass (unit 15), 0 when none
  GLuint RevealTexture() const;   // newest reveal field (unit 6), 0 when none

  // GL teardown: releases every program and target and resets sizes, flags and counters, so the
  // next Init and frames start afresh. The switches of Configure are kept.
  void Release();
  // Releases every target and resets sizes, flags and counters, keeping the programs: the next
  // frame starts as the first after GL initialisation.
  void ReleaseTargets();
  // Teardown without a GL context: every program, target, framebuffer and sampler is forgotten
  // without a GL call.
  void Abandon();

  // ---- decisions and constants shared with Render and the tests (no GL) ----
  // Reveal is wanted when the effect has motion, Motion_Mode is "Motion" and Motion > 0.001.
  static bool RevealWanted(bool motionEnabled, const FrameParams& p);
  // The stabiliser smooths alpha for a Person scope with Edge_Smooth > 0.001.
  static bool SmoothingWanted(const FrameParams& p);
  // 1 - (0.9 * edgeSmooth)^(60 * dt), computed in double.
  static float SmoothingBase(float edgeSmooth, float dt);
  // The field smoothing's amin: SmoothingBase, or 1 when Edge_Smooth <= 0.001.
  static float FieldSmoothingAmin(float edgeSmooth, float dt);
  // pow(clamp(decay, 0, 0.999), 60 * dt), computed in double.
  static float DecayPerFrame(float decay, float dt);
  // Mask mode: 2 (full frame) at Scope "Full Frame", else Mask_Source (0 alpha, 1 luma key).
  static float MaskMode(const FrameParams& p);
  // Input copy size: the input's allocated size, limited to the render size while scaled.
  static void InputCopySize(const FrameContext& f, int* width, int* height);

  // ---- state, for Render's diagnostics and the tests ----
  int FieldWidth() const { return fieldW; }
  int FieldHeight() const { return fieldH; }
  bool StabiliserActive() const { return stabActive; }
  bool RevealActive() const { return revealActive; }
  bool RevealProgramFailed() const { return revealFailed; }
  int StabiliserWidth() const { return stabW; }
  int StabiliserHeight() const { return stabH; }
  // The texture the mask pass wrote (after the vertical blur): unsmoothed mask of this frame.
  GLuint RawMaskTexture() const { return maskTarget.GetTextureID(); }
  // Newest spring-velocity field.
  GLuint SpringVelocityTexture() const;

 private:
  bool CreateFieldTargets(int w, int h);
  bool CreateFramebuffersAndSampler();
  void ReleaseFramebuffersAndSampler();
  void ReleaseFieldTargets();
  // Every GL owner of the fields, for Release and Abandon.
  template <typename Visit>
  void ForEachOwner(Visit visit);

  bool motionEnabled = false;
  bool genericInertia = false;

  // Programs and their uniform locations, resolved once after compiling.
  ffglex::FFGLShader maskProg, blurHProg, blurVProg, smoothProg, flowProg, physProg, stabProg, inertiaProg,
      revealProg;
  UniformLocations<fieldvalues::Mask> uMask;
  UniformLocations<fieldvalues::Blur> uBlurH, uBlurV;
  UniformLocations<fieldvalues::Smoothing> uSmooth;
  UniformLocations<fieldvalues::Flow> uFlow;
  UniformLocations<fieldvalues::Physics> uPhys;
  UniformLocations<fieldvalues::Inertia> uInertia;
  UniformLocations<fieldvalues::Stabiliser> uStab;
  UniformLocations<fieldvalues::Reveal> uReveal;

  // Field-size targets.
  int fieldW = 0, fieldH = 0;
  ScratchTarget maskTarget, blurTarget;  // nearest-filtered: the blurs read one texel per tap
  PingPong smooth;
  SettlingCounter smoothSettling;
  PingPong motion;
  SettlingCounter motionSettling;
  // With motion, the mask draw writes maskTarget and motion.targets[n] at once through maskFbo[n].
  ffglex::Framebuffer maskFbo[2];
  PingPong phys, physV;  // flipped together
  SettlingCounter physSettling;
  // The physics draw writes physV.targets[n] and phys.targets[n] at once through physFbo[n].
  ffglex::Framebuffer physFbo[2];
  // Flow terms, RGBA32F, field size plus the margin, nearest-filtered: at the texel centres, half
  // a texel right and half a texel up.
  ScratchTarget flowTargets[3];
  ScratchTarget ringTarget;  // the ring's mask and velocity, RGBA32F, the same size
  // The flow draw writes the three flow targets and ringTarget at once through flowFbo.
  ffglex::Framebuffer flowFbo;
  // Nearest filtering, clamped to the edge: bound over the field textures of passes that read
  // them one texel per tap (llvmpipe samples so faster than it fetches).
  ffglex::Sampler nearestSampler;
  ScratchTarget inertiaTarget;

  // Input-copy-size targets.
  PingPong stab;
  SettlingCounter stabSettling;
  PingPong reveal;
  SettlingCounter revealSettling;
  int stabW = 0, stabH = 0;
  bool stabActive = false;
  bool revealActive = false;
  bool revealFailed = false;
};

}  // namespace qfx
