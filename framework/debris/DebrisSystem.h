// The debris particle system: 96 pieces kept on the GPU in four 96 x 1 float state textures,
// a 384 x 256 atlas of picture tiles (one 32 x 32 tile per piece), the pooled effect output the
// main pass draws into while debris runs, and the programs that simulate, capture and draw the
// pieces. Before the drawing pass, each piece's reach goes into a 96 x 3 float target (a pixel
// rejects a piece out of reach with one fetch), and a coarse grid of 16 x 16 pixel tiles over
// the host viewport lists, per tile, the groups of four pieces that can reach it (a pixel walks
// only those); one row of texels lists per column of tiles the pieces whose contact shadow can
// darken it. The frame is composed in a target of the host viewport's size: the effect output
// alone, then the drawing program only on the pixels its stencil marks (around the pieces'
// reaches and in the shadow band's columns that need it); then it is copied into the host's
// framebuffer. Everything stays on the GPU. The frame pipeline calls Prepare before its main
// pass and Step after it.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "ffgl/FFGLUtilities.h"
#include "framework/FrameContext.h"
#include "framework/RenderTargetPool.h"
#include "framework/UniformTable.h"
#include "framework/debris/DebrisMaterials.h"

namespace qfx {

// The uniform values of each debris program (DebrisSystem.cpp).
namespace debrisvalues {
struct Simulation;
struct SimulationStage;
struct Atlas;
struct Reach;
struct Tiles;
struct ShadowColumns;
struct Marking;
struct Drawing;
struct Copy;
}  // namespace debrisvalues

// Analysis fields the simulation reads this frame.
struct DebrisInputs {
  GLuint maskField = 0;    // r mask, g small blur, b large blur
  GLuint motionField = 0;  // r motion history; 0 when the effect has no motion field
  GLuint physField = 0;    // rg body velocity in field units per second
};

class DebrisSystem {
 public:
  // The constants the GLSL texts use as well reach them as #defines made from these (SharedDefines
  // in DebrisSystem.cpp), so both sides always agree.
  static constexpr int kPieces = 96;
  // Pieces are culled in groups of four (the texts take a group's four one by one); a list of
  // groups, or of pieces, is an exact float of kListBits bits.
  static constexpr int kGroups = kPieces / 4;
  static constexpr int kListBits = 24;
  // The reach target: kPieces x kReachRows. Row 2 holds the groups' circles in its first kGroups
  // columns, then kPieces / kListBits lists of shadow casters, then the list of live groups.
  static constexpr int kReachRows = 3;
  static constexpr int kLiveColumn = kGroups + kPieces / kListBits;
  static constexpr int kAtlasColumns = 12;  // the atlas: a grid of 32 x 32 texel tiles, one a piece
  static constexpr int kAtlasRows = 8;
  static constexpr int kAtlasWidth = kAtlasColumns * 32;
  static constexpr int kAtlasHeight = kAtlasRows * 32;
  static constexpr int kSeedPeriod = 9973;
  static constexpr int kTilePixels = 16;   // side of a culling tile in host pixels
  static constexpr int kShapes = 9;        // piece shapes (DebrisMaterial::mShape 0 to 8)
  static_assert(kGroups <= kListBits && kPieces % kListBits == 0 && kLiveColumn < kPieces, "the reach target's lists");
  static_assert(kAtlasColumns * kAtlasRows >= kPieces, "an atlas tile for every piece");

  DebrisSystem() = default;
  DebrisSystem(const DebrisSystem&) = delete;
  DebrisSystem& operator=(const DebrisSystem&) = delete;

  // The effect's autoMaterial (clamped to 0..9): the row "Auto" stands for.
  void Configure(int autoMaterial);
  int AutoMaterial() const { return autoMaterial; }
  // Whether whatever draws the effect output leaves it valid premultiplied colour (colour at
  // most alpha), as the frame pipeline's main pass does. Where the drawing program has nothing
  // to add, the frame is then the effect output as it stands, and the drawing pass copies it
  // with a framebuffer blit instead of a full-screen program that clamps it. Off until set.
  void SetEffectOutputClean(bool clean) { effectOutputClean = clean; }

  // Labels of the "Material" option parameter, "None" to "Digital".
  static const std::vector<std::string>& MaterialOptions() { return DebrisMaterialOptions(); }

  // Makes the debris resources ready at the render size: the ten programs (compiled once;
  // a failure turns debris off until Release), the pooled effect output of the render size, the
  // ten state and atlas targets (all zero when made, so every piece starts dead), the reach
  // target, and the tile grid, shadow columns and composing target of the host viewport. True
  // when debris can run this frame. A change of render size re-takes only the effect output; a
  // change of the host viewport's size (or of its colour format) re-makes only the tile grid,
  // the shadow columns and the composing target.
  bool Prepare(const FrameContext& f);

  GLuint EffectOutputFbo() const;
  GLuint EffectOutputTexture() const;
  int EffectOutputWidth() const;
  int EffectOutputHeight() const;

  // One debris frame after the main pass drew into the effect output: the four simulation
  // stages into the other set, the atlas capture, the flip, the reach of every piece, the tile
  // grid and shadow columns, and the drawing pass that composites pieces and effect output into
  // f.hostFbo over the host viewport.
  void Step(const FrameContext& f, const DebrisInputs& in);

  // GL initialisation: compiles the ten programs (every one handed to the compiler before
  // any is waited for). A failure turns debris off until Release; Prepare compiles them itself
  // when this was not called.
  bool CreatePrograms() { return EnsurePrograms(); }

  // GL teardown: programs, the fourteen targets and the stencil, the pooled reference, the debris
  // size and the compile-failure latch. Particle clock and frame counter carry on.
  void Release();
  // The targets, the stencil and the pooled reference released, the programs kept.
  void ReleaseTargets();
  // Teardown without a GL context: every program, target and GL object and the pooled reference
  // are dropped without a GL call.
  void Abandon();

  // While set, Step draws with both drawing programs unconditionally (no piece is alive then) and
  // leaves the particle clock and frame counter as they were: priming at GL initialisation,
  // so that no later frame pays for a driver's first draw of a program.
  void SetPriming(bool on) { priming = on; }

  // Inspection and seeding for tests and diagnostics.
  int CurrentSet() const { return currentSet; }
  GLuint StateTexture(int set, int group) const { return sets[set & 1].state[group & 3].GetTextureID(); }
  GLuint AtlasTexture(int set) const { return sets[set & 1].atlas.GetTextureID(); }
  // kPieces x kReachRows: per piece reach (projected centre, radius, layer) and contact-shadow
  // terms, and per group of four pieces a circle holding their reaches, as the latest drawing pass
  // used them.
  GLuint ReachTexture() const { return reach.GetTextureID(); }
  // One texel per tile of the host viewport: x the groups of four with a piece that can reach
  // the tile, y those with a piece in front of the subject (bit g for group g).
  GLuint TileTexture() const { return tiles.GetTextureID(); }
  int TileColumns() const { return tiles.GetWidth(); }
  // One texel per column of tiles: x, y, z, w list (bits of exact floats) which of the pieces
  // 0-23, 24-47, 48-71 and 72-95 can cast a contact shadow into the column.
  GLuint ShadowColumnsTexture() const { return shadowColumns.GetTextureID(); }
  // The colour format of the target the drawing program's tiles are composed in.
  GLenum ComposeFormat() const { return compose.GetInternalFormat(); }
  // Whether the latest drawing pass took the effect output into the composing target with a
  // blit (see SetEffectOutputClean) rather than with the clamping program.
  bool EffectOutputBlitted() const { return plainBlitted; }
  int TileRows() const { return tiles.GetHeight(); }
  bool CompileFailed() const { return compileFailed; }
  float ParticleTime() const { return ptime; }
  int FrameCounter() const { return frameCounter; }
  void SetFrameCounter(int counter) { frameCounter = counter % kSeedPeriod; }
  // seed of a debris frame whose counter (after its increment) is `counter`: 1 + the fraction
  // of counter x 0.61803, in [1, 2). The hash multiplies seed by up to 1.7 x 456.21, so a seed
  // kept this small stays distinct from every other frame's after that product in float32 (a
  // seed growing with the counter would collapse to a few values of the hash within ~1000
  // frames). 61803 is prime to 100000, so the 9973 seeds of a period are all different.
  static float SeedFor(int counter);
  // Replaces the simulation's fragment text at the next compile (nullptr: the real one), so
  // tests can make a debris program fail.
  void SetSimulationTextForTest(const char* fragmentText) { simTextOverride = fragmentText; }

 private:
  struct TargetSet {
    ffglex::RenderTarget state[4];
    ffglex::RenderTarget atlas;
  };
  bool EnsurePrograms();
  bool ProgramsReady() const;
  template <typename Visit>
  void ForEachProgramOwner(Visit visit);
  bool EnsureStateTargets();
  void ReleasePrograms();
  void ReleaseStateTargets();
  bool StateTargetsReady() const;
  bool EnsureTileGrid(int hostWidth, int hostHeight);
  // What the drawing pass needs to know of the host's framebuffer.
  struct HostColour {
    GLenum composeFormat = GL_RGBA32F;  // the composing target's colour format
    bool takesBlit = false;  // that format, linear encoding, one sample: a blit from it is exact
  };
  static HostColour HostColourOf(GLuint hostFbo, const ffglex::Framebuffers& exit);
  bool EnsureCompose(int hostWidth, int hostHeight, GLenum format);
  void ReleaseCompose();
  void SimulationPasses(const FrameContext& f, const DebrisInputs& in, const DebrisUniformValues& u, float aspect,
                        float seed);
  void AtlasPass(const FrameContext& f, float aspect);
  void ReachPass(const FrameContext& f, const DebrisUniformValues& u, float aspect);
  void TilePass(const FrameContext& f, float aspect);
  // The drawing pass composes the frame in `compose`, whose stencil marks where the drawing
  // program runs (see DrawPass), in four steps.
  void DrawPass(const FrameContext& f, const DebrisUniformValues& u, float aspect);
  void ComposeEffectOutput(const FrameContext& f, bool sameSize);
  void MarkPixels(const FrameContext& f, float aspect, bool sameSize);
  void DrawPieces(const FrameContext& f, const DebrisUniformValues& u, float aspect);
  void Present(const FrameContext& f);

  int autoMaterial = 0;

  // The drawing program, one for every piece shape (the shape a uniform), and the same compiled for
  // the shape of the effect's own "Auto" material (ownShape): a rasteriser that runs pixels in
  // lockstep pays for every shape's branch in the first, only for its own in the second.
  ffglex::FFGLShader drawProgram, ownShapeProgram;
  int ownShape = 0;
  ffglex::FFGLShader simProgram, atlasProgram, reachProgram, tileProgram, shadowProgram;
  ffglex::FFGLShader plainProgram, markProgram, copyProgram;
  ffglex::VertexArray markVao;  // the marking quads are made from gl_VertexID: a vertex array without buffers
  ffglex::Query markQuery;  // whether the marking covered any pixel; the drawing is conditional on it
  ffglex::Sampler nearestSampler;  // the drawing program reads its state, reach and tile texels through it
  // Every program's uniform locations, resolved once after compiling.
  struct Uniforms {
    UniformLocations<debrisvalues::Drawing> draw, ownShapeDraw;
    UniformLocations<debrisvalues::Simulation> sim;
    UniformLocations<debrisvalues::SimulationStage> simStage;
    UniformLocations<debrisvalues::Atlas> atlas;
    UniformLocations<debrisvalues::Reach> reach;
    UniformLocations<debrisvalues::Tiles> tiles;
    UniformLocations<debrisvalues::ShadowColumns> shadow;
    UniformLocations<debrisvalues::Marking> mark;
    UniformLocations<debrisvalues::Copy> copy;
  };
  Uniforms uniforms;
  bool compileFailed = false;
  const char* simTextOverride = nullptr;

  TargetSet sets[2];
  ffglex::RenderTarget reach;  // kPieces x kReachRows, rewritten before every drawing pass
  ffglex::RenderTarget tiles;  // one texel per tile of the host viewport, rewritten likewise
  ffglex::RenderTarget shadowColumns;  // one texel per column of tiles: the casters that can reach it
  // The host viewport's size in the host's colour format (HostColourOf), with a stencil: the
  // drawing program's tiles.
  ffglex::RenderTarget compose;
  ffglex::Renderbuffer composeStencil;
  // The stencil value the latest marking wrote (1 to kStencilMarks); 0 when the stencil must be
  // cleared before the next marking. Each frame marks with the next value, so older marks fail
  // the stencil test without a clear of the whole buffer every frame.
  static constexpr int kStencilMarks = 255;  // the values of an 8-bit stencil but 0: the mask of its bits
  int composeMark = 0;
  bool effectOutputClean = false;
  bool priming = false;
  bool hostTakesBlit = false;  // this frame's HostColourOf(...).takesBlit
  bool plainBlitted = false;
  int currentSet = 0;
  PooledTargetRef effectOutput;
  int debrisWidth = 0, debrisHeight = 0;

  // Not reset by Release: the pieces' clock and the frame counter carry on across GL contexts.
  float ptime = 0.0f;
  int frameCounter = 0;
};

}  // namespace qfx
