// The main pass and the blit. The main pass draws the effect's main program over the frame, into
// the host's framebuffer, into a reduced-size target that the blit then scales up to the host
// viewport, or into the debris system's effect output. This owns the programs both draw with (the
// specialised main programs and the copy program; the general main program is the plug-in's), the
// reduced-size target, and the uniform locations of all of them.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "ffgl/FFGLPlugin.h"
#include "framework/FrameContext.h"
#include "framework/PluginUniforms.h"
#include "framework/RenderTargetPool.h"
#include "framework/ShaderAssembly.h"
#include "framework/UniformTable.h"

namespace qfx {

struct MainValues;

enum class MainTarget { kDirect, kScaled, kDebris };

// Where the main pass draws: the host's framebuffer and viewport (kDirect), or a target of
// `width` x `height` behind `fbo`.
struct MainDestination {
  MainTarget target = MainTarget::kDirect;
  GLuint fbo = 0;
  int width = 0, height = 0;
};

// What the main program samples besides the frame input (0: not bound), and the beat clock.
struct MainInputs {
  GLuint maskField = 0, motionField = 0, physField = 0, inertiaField = 0, revealField = 0;
  float beatClock = 0.0f;
};

class MainPass {
 public:
  // The specialised main programs, one per inertia source: `kInertiaOff` has none compiled in.
  enum { kInertiaOff = 0, kInertiaTaps = 1, kInertiaTarget = 2, kSpecialisedPrograms = 3 };
  // The variants of the main text, for the rows each must have: the specialised programs by their
  // inertia source, then the general program with the generic inertia compiled in or without it.
  enum { kGeneralWithInertia = kSpecialisedPrograms, kGeneralWithoutInertia };

  MainPass() = default;
  MainPass(const MainPass&) = delete;
  MainPass& operator=(const MainPass&) = delete;

  // Once, from InitEffect: the main text's switches and the texts of the specialised programs.
  // Frames with the 3D studio and the reveal off draw with a program that has neither, and with
  // only the inertia source they use: a software rasteriser runs both sides of a branch, so the
  // general program pays for every feature whether it is on or not. Effects with effect memory
  // (`memoryOn`) keep the general program: the memory's main-pass uniforms are located in it alone.
  void Configure(const std::string& effectSource, const AssemblyFlags& flags, bool memoryOn);
  // Drops the specialised programs' texts, so that the general program draws every frame.
  void DropSpecialisedTexts();
  // The fragment text of the copy program (null: the standard copy).
  void SetCopyShaderText(const char* text) { copyShaderText = text; }

  // GL initialisation: StartPrograms hands the specialised programs (the plug-in's fragment text
  // around them) and the copy program to the compiler; FinishPrograms waits for them and looks up
  // the locations of all of them and of the general program. False when a specialised program
  // fails; a copy program that fails only turns the reduced size off (CopyProgramFailed).
  // `uniforms` must stay valid until Release.
  void StartPrograms(const ffglqs::ProgramText& plugin);
  bool FinishPrograms(const PluginUniforms& uniforms, GLuint generalProgram);
  // GL teardown: programs and the reduced-size target released, locations forgotten.
  void Release();
  // The reduced-size target given back, the programs kept: the next frame starts as the first.
  void ReleaseTargets();
  // Teardown without a GL context: programs and the reduced-size target are dropped without a
  // GL call.
  void Abandon();

  // For a render scale below 1: the reduced-size target at the render size. Null when it or the
  // copy program cannot be had; the frame is then drawn at full size.
  const MainDestination* PrepareScaled(const FrameContext& f);

  // One main draw, for its lifetime: made, it binds the destination (cleared to transparent
  // unless direct), the program for this frame's settings with the plug-in's uniforms and the
  // frame's (`resolution` the destination's size: the plug-in's viewport when direct), and the
  // inputs; gone, it unbinds the inputs and leaves program 0 and the host's framebuffers bound.
  // It lives within the frame, with the context current.
  class Draw {
   public:
    Draw(MainPass& pass, const FrameContext& f, const MainDestination& d, const MainInputs& in);
    ~Draw();
    Draw(const Draw&) = delete;
    Draw& operator=(const Draw&) = delete;
    GLuint Program() const { return program; }

   private:
    GLuint program = 0;
    bool direct = true;
    const std::vector<SamplerRow>* samplers = nullptr;
    ffglex::Framebuffers exitFramebuffers;
  };

  // The reduced-size target drawn over the host's framebuffer and viewport.
  void Blit(const FrameContext& f);

  bool CopyProgramFailed() const { return copyFailed; }
  // The program of the last frame: -1 the general one, else the specialised one's inertia source.
  int LastVariant() const { return lastVariant; }

 private:
  struct ProgramLocations {
    PluginUniforms::Locations plugin;
    UniformLocations<MainValues> frame;
  };
  // An empty text: no such program (the general one draws those frames).
  struct Specialised {
    std::string text;
    ffglex::FFGLShader program;
    ProgramLocations loc;
  };
  // Sets the sampler units of a main program of variant `variant` and looks up its uniforms.
  void ResolveProgram(GLuint program, const char* name, int variant, ProgramLocations& loc) const;
  // The specialised program for this frame's settings, or null for the general one.
  Specialised* Choose(const FrameContext& f);

  bool motionEnabled = false;
  bool genericInertia = false;
  // The main programs' sampler rows for the fields the effect can have, made at GL
  // initialisation; a draw unbinds its inputs by them.
  std::vector<SamplerRow> samplers;

  const PluginUniforms* uniforms = nullptr;
  GLuint generalProgram = 0;
  ProgramLocations generalLoc;
  Specialised specialised[kSpecialisedPrograms];
  int lastVariant = -1;

  ffglex::FFGLShader copyProgram;
  bool copyFailed = false;
  const char* copyShaderText = nullptr;
  PooledTargetRef scaledTarget;
  // Bound in place of the inertia and reveal fields while they do not exist (see CreateStandIns).
  static constexpr int kStandInSide = 3;
  ffglex::RenderTarget inertiaStandIn, revealStandIn;
  bool CreateStandIns();
  MainDestination scaled{MainTarget::kScaled};
};

}  // namespace qfx
