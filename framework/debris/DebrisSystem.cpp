#include "framework/debris/DebrisSystem.h"

#include <cmath>
#include <string>

#include "framework/RenderTargetPool.h"
#include "framework/debris/DebrisShaders.h"

namespace qfx {

namespace {

constexpr int kStateTexels = DebrisSystem::kPieces;

// Texture units of the simulation program.
enum SimUnit { kSimFx = 0, kSimS0 = 1, kSimS1 = 2, kSimS2 = 3, kSimPhys = 4, kSimField = 5, kSimMotion = 6, kSimS3 = 7 };
// Texture units of the atlas program.
enum AtlasUnit { kAtlasFx = 0, kAtlasPrev = 1, kAtlasS0 = 2, kAtlasS2 = 3 };
// Texture units of the drawing program.
enum DrawUnit { kDrawFx = 0, kDrawAtlas = 1, kDrawS0 = 2, kDrawS1 = 3, kDrawS2 = 4, kDrawS3 = 5, kDrawReach = 6, kDrawTiles = 7 };
// Texture units of the reach program.
enum ReachUnit { kReachS0 = 0, kReachS1 = 1, kReachS2 = 2, kReachS3 = 3 };
// Texture unit of the tile program.
constexpr GLuint kTileReach = 0;

// Tiles of kTilePixels covering n pixels (at least one).
int TileCount(int pixels) { return pixels > 0 ? (pixels + DebrisSystem::kTilePixels - 1) / DebrisSystem::kTilePixels : 1; }

void SetSampler(GLuint program, const char* name, int unit) {
  const GLint loc = ffglex::LookUpUniform(program, name);
  if (loc >= 0) glUniform1i(loc, unit);
}

void Uniform(GLint loc, float v) {
  if (loc >= 0) glUniform1f(loc, v);
}

}  // namespace

float DebrisSystem::SeedFor(int counter) {
  // fract(n x 0.61803) = (n x 61803 mod 100000) / 100000, exact in integers (9972 x 61803 fits
  // in 31 bits); in float32 the first frame's seed is 0.61803 + 1 to the last bit.
  const int fraction = (counter % kSeedPeriod) * 61803 % 100000;
  return float(fraction) / 100000.0f + 1.0f;
}

void DebrisSystem::Configure(int autoMaterialArg) {
  autoMaterial = autoMaterialArg < 0 ? 0 : (autoMaterialArg > kDebrisMaterialCount - 1 ? kDebrisMaterialCount - 1 : autoMaterialArg);
}

// >>resources -------------------------------------------------------------------------------------

bool DebrisSystem::EnsurePrograms() {
  if (simProgram.IsReady() && drawProgram.IsReady() && atlasProgram.IsReady() && reachProgram.IsReady() &&
      tileProgram.IsReady())
    return true;
  if (compileFailed) return false;
  if (!simProgram.CreateFullscreen("debris simulation", simTextOverride ? simTextOverride : shaders::kDebrisSimFS) ||
      !drawProgram.CreateFullscreen("debris drawing", shaders::kDebrisDrawFS) ||
      !atlasProgram.CreateFullscreen("debris atlas", shaders::kDebrisAtlasFS) ||
      !reachProgram.CreateFullscreen("debris reach", shaders::kDebrisReachFS) ||
      !tileProgram.CreateFullscreen("debris tiles", shaders::kDebrisTileFS)) {
    ReleasePrograms();
    compileFailed = true;
    return false;
  }

  // Locations are looked up once here; sampler units are program state and set once too.
  GLint prevProgram = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prevProgram);

  const GLuint sim = simProgram.GetGLID();
  glUseProgram(sim);
  SetSampler(sim, "fxTex", kSimFx);
  SetSampler(sim, "s0Tex", kSimS0);
  SetSampler(sim, "s1Tex", kSimS1);
  SetSampler(sim, "s2Tex", kSimS2);
  SetSampler(sim, "physTex", kSimPhys);
  SetSampler(sim, "fieldTex", kSimField);
  SetSampler(sim, "motionTex", kSimMotion);
  SetSampler(sim, "s3Tex", kSimS3);
  SimLocations& s = simLoc;
  s.useMotion = simProgram.FindUniform("useMotion");
  s.dt = simProgram.FindUniform("dt");
  s.amount = simProgram.FindUniform("amount");
  s.inertia = simProgram.FindUniform("inertia");
  s.seed = simProgram.FindUniform("seed");
  s.stage = simProgram.FindUniform("stage");
  s.aspect = simProgram.FindUniform("aspect");
  s.mG = simProgram.FindUniform("mG");
  s.mTau = simProgram.FindUniform("mTau");
  s.mInherit = simProgram.FindUniform("mInherit");
  s.mPop = simProgram.FindUniform("mPop");
  s.mSpin = simProgram.FindUniform("mSpin");
  s.mLife = simProgram.FindUniform("mLife");
  s.mSizeMin = simProgram.FindUniform("mSizeMin");
  s.mSizeMax = simProgram.FindUniform("mSizeMax");
  s.mSpawn = simProgram.FindUniform("mSpawn");
  s.mDrip = simProgram.FindUniform("mDrip");
  s.mTurb = simProgram.FindUniform("mTurb");
  s.mSizeBy = simProgram.FindUniform("mSizeBy");
  s.mRest = simProgram.FindUniform("mRest");
  s.mFric = simProgram.FindUniform("mFric");
  s.mCollide = simProgram.FindUniform("mCollide");
  s.mFloor = simProgram.FindUniform("mFloor");

  const GLuint draw = drawProgram.GetGLID();
  glUseProgram(draw);
  SetSampler(draw, "fxTex", kDrawFx);
  SetSampler(draw, "atlasTex", kDrawAtlas);
  SetSampler(draw, "s0Tex", kDrawS0);
  SetSampler(draw, "s1Tex", kDrawS1);
  SetSampler(draw, "s2Tex", kDrawS2);
  SetSampler(draw, "s3Tex", kDrawS3);
  SetSampler(draw, "reachTex", kDrawReach);
  SetSampler(draw, "tileTex", kDrawTiles);
  DrawLocations& d = drawLoc;
  d.lastDt = drawProgram.FindUniform("lastDt");
  d.aspect = drawProgram.FindUniform("aspect");
  d.ptime = drawProgram.FindUniform("ptime");
  d.mLife = drawProgram.FindUniform("mLife");
  d.mStretch = drawProgram.FindUniform("mStretch");
  d.mExpand = drawProgram.FindUniform("mExpand");
  d.mTwinkle = drawProgram.FindUniform("mTwinkle");
  d.mAdditive = drawProgram.FindUniform("mAdditive");
  d.mQuant = drawProgram.FindUniform("mQuant");
  d.mFlutA = drawProgram.FindUniform("mFlutA");
  d.mFlutW = drawProgram.FindUniform("mFlutW");
  d.mShape = drawProgram.FindUniform("mShape");

  const GLuint atlas = atlasProgram.GetGLID();
  glUseProgram(atlas);
  SetSampler(atlas, "fxTex", kAtlasFx);
  SetSampler(atlas, "prevAtlas", kAtlasPrev);
  SetSampler(atlas, "s0Tex", kAtlasS0);
  SetSampler(atlas, "s2Tex", kAtlasS2);
  atlasAspectLoc = atlasProgram.FindUniform("aspect");

  const GLuint reachId = reachProgram.GetGLID();
  glUseProgram(reachId);
  SetSampler(reachId, "s0Tex", kReachS0);
  SetSampler(reachId, "s1Tex", kReachS1);
  SetSampler(reachId, "s2Tex", kReachS2);
  SetSampler(reachId, "s3Tex", kReachS3);
  ReachLocations& r = reachLoc;
  r.lastDt = reachProgram.FindUniform("lastDt");
  r.aspect = reachProgram.FindUniform("aspect");
  r.mStretch = reachProgram.FindUniform("mStretch");
  r.mExpand = reachProgram.FindUniform("mExpand");
  r.mFlutA = reachProgram.FindUniform("mFlutA");

  const GLuint tileId = tileProgram.GetGLID();
  glUseProgram(tileId);
  SetSampler(tileId, "reachTex", int(kTileReach));
  tileLoc.aspect = tileProgram.FindUniform("aspect");
  tileLoc.tileGrid = tileProgram.FindUniform("tileGrid");

  glUseProgram(GLuint(prevProgram));
  return true;
}

void DebrisSystem::ReleasePrograms() {
  simProgram.Release();
  drawProgram.Release();
  atlasProgram.Release();
  reachProgram.Release();
  tileProgram.Release();
  simLoc = SimLocations{};
  drawLoc = DrawLocations{};
  reachLoc = ReachLocations{};
  tileLoc = TileLocations{};
  atlasAspectLoc = -1;
}

bool DebrisSystem::StateTargetsReady() const {
  for (const TargetSet& set : sets) {
    for (const ffglex::RenderTarget& t : set.state)
      if (!t.IsReady()) return false;
    if (!set.atlas.IsReady()) return false;
  }
  return reach.IsReady();
}

bool DebrisSystem::EnsureStateTargets() {
  if (StateTargetsReady()) return true;
  // A half-made family from an earlier failure is made again from scratch.
  ReleaseStateTargets();
  for (TargetSet& set : sets) {
    for (ffglex::RenderTarget& t : set.state) {
      if (!t.Create(kStateTexels, 1, GL_RGBA32F)) {
        ReleaseStateTargets();
        return false;
      }
    }
    if (!set.atlas.Create(kAtlasWidth, kAtlasHeight, GL_RGBA8)) {
      ReleaseStateTargets();
      return false;
    }
  }
  // Written in full by every drawing pass before it is read: no clear needed.
  if (!reach.Create(kStateTexels, 3, GL_RGBA32F)) {
    ReleaseStateTargets();
    return false;
  }

  // All zero: every piece starts dead, every tile transparent.
  GLfloat clearColor[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  for (TargetSet& set : sets) {
    ffglex::RenderTarget* all[5] = {&set.state[0], &set.state[1], &set.state[2], &set.state[3], &set.atlas};
    for (ffglex::RenderTarget* t : all) {
      ffglex::ScopedDrawTarget bind(*t);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  }
  glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
  currentSet = 0;
  return true;
}

void DebrisSystem::ReleaseStateTargets() {
  for (TargetSet& set : sets) {
    for (ffglex::RenderTarget& t : set.state) t.Release();
    set.atlas.Release();
  }
  reach.Release();
  currentSet = 0;
}

bool DebrisSystem::EnsureTileGrid(int hostWidth, int hostHeight) {
  const int columns = TileCount(hostWidth), rows = TileCount(hostHeight);
  if (tiles.IsReady() && tiles.GetWidth() == columns && tiles.GetHeight() == rows) return true;
  tiles.Release();
  // Written in full by every tile pass before the drawing pass reads it: no clear needed.
  return tiles.Create(columns, rows, GL_RGBA32F);
}

bool DebrisSystem::Prepare(const FrameContext& f) {
  const int w = f.renderWidth, h = f.renderHeight;
  if (!DebrisWanted(f.params)) return false;
  if (w <= 0 || h <= 0) return false;
  if (!EnsurePrograms()) return false;
  if (!RenderTargetPool::acquire(effectOutput, w, h)) return false;
  if (!EnsureTileGrid(f.hostViewport[2], f.hostViewport[3])) return false;
  if (w == debrisWidth && h == debrisHeight && StateTargetsReady()) return true;
  if (!EnsureStateTargets()) return false;
  debrisWidth = w;
  debrisHeight = h;
  return true;
}

GLuint DebrisSystem::EffectOutputFbo() const { return effectOutput ? effectOutput->target.GetFBOID() : 0; }
GLuint DebrisSystem::EffectOutputTexture() const { return effectOutput ? effectOutput->target.GetTextureID() : 0; }
int DebrisSystem::EffectOutputWidth() const { return effectOutput ? effectOutput->target.GetWidth() : 0; }
int DebrisSystem::EffectOutputHeight() const { return effectOutput ? effectOutput->target.GetHeight() : 0; }

void DebrisSystem::Release() {
  ReleasePrograms();
  ReleaseStateTargets();
  tiles.Release();
  RenderTargetPool::release(effectOutput);
  debrisWidth = debrisHeight = 0;
  compileFailed = false;
}

void DebrisSystem::Abandon() { RenderTargetPool::abandon(effectOutput); }

// >>frame -----------------------------------------------------------------------------------------

void DebrisSystem::Step(const FrameContext& f, const DebrisInputs& in) {
  if (!effectOutput || !simProgram.IsReady() || !StateTargetsReady() || !tiles.IsReady() || !f.quad) return;

  const float aspect = debrisHeight >= 1 ? float(debrisWidth) / float(debrisHeight) : 1.7778f;
  ptime = std::fmod(ptime + f.dt, 4096.0f);
  frameCounter = (frameCounter + 1) % kSeedPeriod;
  const float seed = SeedFor(frameCounter);
  const DebrisUniformValues u = ResolveDebrisUniforms(f.params, autoMaterial);

  SimulationPasses(f, in, u, aspect, seed);
  AtlasPass(f, aspect);
  currentSet = 1 - currentSet;
  ReachPass(f, u, aspect);
  TilePass(f, aspect);
  DrawPass(f, u, aspect);
}

void DebrisSystem::SimulationPasses(const FrameContext& f, const DebrisInputs& in, const DebrisUniformValues& u,
                                    float aspect, float seed) {
  const TargetSet& cur = sets[currentSet];
  TargetSet& next = sets[1 - currentSet];
  const DebrisMaterial& m = *u.row;
  const bool useMotion = in.motionField != 0;

  glUseProgram(simProgram.GetGLID());
  const SimLocations& s = simLoc;
  Uniform(s.useMotion, useMotion ? 1.0f : 0.0f);
  Uniform(s.dt, f.dt);
  Uniform(s.amount, u.amount);
  Uniform(s.inertia, u.inertia);
  Uniform(s.seed, seed);
  Uniform(s.aspect, aspect);
  Uniform(s.mG, m.mG);
  Uniform(s.mTau, m.mTau);
  Uniform(s.mInherit, m.mInherit);
  Uniform(s.mPop, m.mPop);
  Uniform(s.mSpin, m.mSpin);
  Uniform(s.mLife, m.mLife);
  Uniform(s.mSizeMin, m.mSizeMin);
  Uniform(s.mSizeMax, m.mSizeMax);
  Uniform(s.mSpawn, m.mSpawn);
  Uniform(s.mDrip, m.mDrip);
  Uniform(s.mTurb, m.mTurb);
  Uniform(s.mSizeBy, m.mSizeBy);
  Uniform(s.mRest, m.mRest);
  Uniform(s.mFric, m.mFric);
  Uniform(s.mCollide, u.mCollide);
  Uniform(s.mFloor, u.mFloor);

  ffglex::BindTexture2D(kSimFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kSimS0, cur.state[0].GetTextureID());
  ffglex::BindTexture2D(kSimS1, cur.state[1].GetTextureID());
  ffglex::BindTexture2D(kSimS2, cur.state[2].GetTextureID());
  ffglex::BindTexture2D(kSimPhys, in.physField);
  ffglex::BindTexture2D(kSimField, in.maskField);
  ffglex::BindTexture2D(kSimMotion, useMotion ? in.motionField : in.maskField);
  ffglex::BindTexture2D(kSimS3, cur.state[3].GetTextureID());

  for (int stage = 0; stage < 4; ++stage) {
    ffglex::ScopedDrawTarget bind(next.state[stage], f.hostViewport);
    Uniform(s.stage, float(stage));
    f.quad->Draw();
  }

  for (int unit = kSimFx; unit <= kSimS3; ++unit) ffglex::BindTexture2D(GLuint(unit), 0);
  glUseProgram(0);
}

void DebrisSystem::AtlasPass(const FrameContext& f, float aspect) {
  const TargetSet& cur = sets[currentSet];
  TargetSet& next = sets[1 - currentSet];

  glUseProgram(atlasProgram.GetGLID());
  Uniform(atlasAspectLoc, aspect);
  ffglex::BindTexture2D(kAtlasFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kAtlasPrev, cur.atlas.GetTextureID());
  ffglex::BindTexture2D(kAtlasS0, next.state[0].GetTextureID());
  ffglex::BindTexture2D(kAtlasS2, next.state[2].GetTextureID());
  {
    ffglex::ScopedDrawTarget bind(next.atlas, f.hostViewport);
    f.quad->Draw();
  }
  for (int unit = kAtlasFx; unit <= kAtlasS2; ++unit) ffglex::BindTexture2D(GLuint(unit), 0);
  glUseProgram(0);
}

void DebrisSystem::ReachPass(const FrameContext& f, const DebrisUniformValues& u, float aspect) {
  const TargetSet& cur = sets[currentSet];
  const DebrisMaterial& m = *u.row;

  glUseProgram(reachProgram.GetGLID());
  const ReachLocations& r = reachLoc;
  Uniform(r.lastDt, f.dt);
  Uniform(r.aspect, aspect);
  Uniform(r.mStretch, m.mStretch);
  Uniform(r.mExpand, m.mExpand);
  Uniform(r.mFlutA, m.mFlutA);
  ffglex::BindTexture2D(kReachS0, cur.state[0].GetTextureID());
  ffglex::BindTexture2D(kReachS1, cur.state[1].GetTextureID());
  ffglex::BindTexture2D(kReachS2, cur.state[2].GetTextureID());
  ffglex::BindTexture2D(kReachS3, cur.state[3].GetTextureID());
  {
    ffglex::ScopedDrawTarget bind(reach, f.hostViewport);
    f.quad->Draw();
  }
  for (int unit = kReachS0; unit <= kReachS3; ++unit) ffglex::BindTexture2D(GLuint(unit), 0);
  glUseProgram(0);
}

void DebrisSystem::TilePass(const FrameContext& f, float aspect) {
  glUseProgram(tileProgram.GetGLID());
  Uniform(tileLoc.aspect, aspect);
  if (tileLoc.tileGrid >= 0) glUniform2f(tileLoc.tileGrid, float(tiles.GetWidth()), float(tiles.GetHeight()));
  ffglex::BindTexture2D(kTileReach, reach.GetTextureID());
  {
    ffglex::ScopedDrawTarget bind(tiles, f.hostViewport);
    f.quad->Draw();
  }
  ffglex::BindTexture2D(kTileReach, 0);
  glUseProgram(0);
}

void DebrisSystem::DrawPass(const FrameContext& f, const DebrisUniformValues& u, float aspect) {
  const TargetSet& cur = sets[currentSet];
  const DebrisMaterial& m = *u.row;

  glUseProgram(drawProgram.GetGLID());
  const DrawLocations& d = drawLoc;
  Uniform(d.lastDt, f.dt);
  Uniform(d.aspect, aspect);
  Uniform(d.ptime, ptime);
  Uniform(d.mLife, m.mLife);
  Uniform(d.mStretch, m.mStretch);
  Uniform(d.mExpand, m.mExpand);
  Uniform(d.mTwinkle, m.mTwinkle);
  Uniform(d.mAdditive, m.mAdditive);
  Uniform(d.mQuant, m.mQuant);
  Uniform(d.mFlutA, m.mFlutA);
  Uniform(d.mFlutW, m.mFlutW);
  if (d.mShape >= 0) glUniform1i(d.mShape, m.mShape);

  ffglex::BindTexture2D(kDrawFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kDrawAtlas, cur.atlas.GetTextureID());
  ffglex::BindTexture2D(kDrawS0, cur.state[0].GetTextureID());
  ffglex::BindTexture2D(kDrawS1, cur.state[1].GetTextureID());
  ffglex::BindTexture2D(kDrawS2, cur.state[2].GetTextureID());
  ffglex::BindTexture2D(kDrawS3, cur.state[3].GetTextureID());
  ffglex::BindTexture2D(kDrawReach, reach.GetTextureID());
  ffglex::BindTexture2D(kDrawTiles, tiles.GetTextureID());
  {
    const GLint* v = f.hostViewport;
    ffglex::ScopedDrawTarget bind(f.hostFbo, v[0], v[1], v[2], v[3], v);
    f.quad->Draw();
  }
  for (int unit = kDrawFx; unit <= kDrawTiles; ++unit) ffglex::BindTexture2D(GLuint(unit), 0);
  glUseProgram(0);
}

}  // namespace qfx
