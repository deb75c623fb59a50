#include "framework/debris/DebrisSystem.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ffgl/GLStats.h"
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
enum DrawUnit {
  kDrawFx = 0, kDrawAtlas = 1, kDrawS0 = 2, kDrawS1 = 3, kDrawS2 = 4, kDrawS3 = 5, kDrawReach = 6, kDrawTiles = 7,
  kDrawShadow = 8, kDrawFxPixel = 9
};
// Texture units of the reach program.
enum ReachUnit { kReachS0 = 0, kReachS1 = 1, kReachS2 = 2, kReachS3 = 3 };
// Texture unit of the tile program.
constexpr GLuint kTileReach = 0;

// Slack, in frame heights, of a shadow column's reach: far above the rounding of a pixel's place.
constexpr float kShadowMargin = 1e-3f;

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

bool DebrisSystem::ProgramsReady() const {
  bool ready = simProgram.IsReady() && atlasProgram.IsReady() && reachProgram.IsReady() && tileProgram.IsReady() &&
               shadowProgram.IsReady() && plainProgram.IsReady() && markProgram.IsReady() && copyProgram.IsReady() &&
               markVao.IsReady() && markQuery.IsReady() && nearestSampler.IsReady();
  for (const ffglex::FFGLShader& p : drawPrograms) ready = ready && p.IsReady();
  return ready;
}

bool DebrisSystem::EnsurePrograms() {
  if (ProgramsReady()) return true;
  if (compileFailed) return false;
  // Every program is handed to the compiler before any is waited for.
  std::string drawTexts[kShapes];
  for (int shape = 0; shape < kShapes; ++shape) {
    drawTexts[shape] = "#define DEBRIS_SHAPE " + std::to_string(shape) + "\n" + shaders::kDebrisDrawFS;
    drawPrograms[shape].StartFullscreen("debris drawing", drawTexts[shape].c_str());
  }
  simProgram.StartFullscreen("debris simulation", simTextOverride ? simTextOverride : shaders::kDebrisSimFS);
  atlasProgram.StartFullscreen("debris atlas", shaders::kDebrisAtlasFS);
  reachProgram.StartFullscreen("debris reach", shaders::kDebrisReachFS);
  tileProgram.StartFullscreen("debris tiles", shaders::kDebrisTileFS);
  shadowProgram.StartFullscreen("debris shadow columns", shaders::kDebrisShadowColumnsFS);
  plainProgram.StartFullscreen("debris plain", shaders::kDebrisPlainFS);
  markProgram.Start("debris marking", std::string(ffglex::kGlslVersion) + shaders::kDebrisMarkVS,
                    std::string(ffglex::kGlslVersion) + shaders::kDebrisMarkFS);
  copyProgram.StartFullscreen("debris copy", shaders::kDebrisCopyFS);
  // After the first failure the rest are not waited for: ReleasePrograms below drops them.
  bool made = true;
  for (ffglex::FFGLShader& p : drawPrograms) made = made && p.Finish();
  for (ffglex::FFGLShader* p : {&simProgram, &atlasProgram, &reachProgram, &tileProgram, &shadowProgram,
                                &plainProgram, &markProgram, &copyProgram})
    made = made && p->Finish();
  made = made && markVao.Create() && markQuery.Create() && nearestSampler.CreateNearest();
  if (!made) {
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

  for (int shape = 0; shape < kShapes; ++shape) {
    ffglex::FFGLShader& program = drawPrograms[shape];
    const GLuint draw = program.GetGLID();
    glUseProgram(draw);
    SetSampler(draw, "fxTex", kDrawFx);
    SetSampler(draw, "atlasTex", kDrawAtlas);
    SetSampler(draw, "s0Tex", kDrawS0);
    SetSampler(draw, "s1Tex", kDrawS1);
    SetSampler(draw, "s2Tex", kDrawS2);
    SetSampler(draw, "s3Tex", kDrawS3);
    SetSampler(draw, "reachTex", kDrawReach);
    SetSampler(draw, "tileTex", kDrawTiles);
    SetSampler(draw, "shadowTex", kDrawShadow);
    SetSampler(draw, "fxPixelTex", kDrawFxPixel);
    DrawLocations& d = drawLoc[shape];
    d.lastDt = program.FindUniform("lastDt");
    d.aspect = program.FindUniform("aspect");
    d.ptime = program.FindUniform("ptime");
    d.mLife = program.FindUniform("mLife");
    d.mStretch = program.FindUniform("mStretch");
    d.mExpand = program.FindUniform("mExpand");
    d.mTwinkle = program.FindUniform("mTwinkle");
    d.mAdditive = program.FindUniform("mAdditive");
    d.mQuant = program.FindUniform("mQuant");
    d.mFlutA = program.FindUniform("mFlutA");
    d.mFlutW = program.FindUniform("mFlutW");
  }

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
  const GLuint shadowId = shadowProgram.GetGLID();
  glUseProgram(shadowId);
  SetSampler(shadowId, "reachTex", int(kTileReach));
  tileLoc.shadowAspect = shadowProgram.FindUniform("aspect");
  tileLoc.shadowColumns = shadowProgram.FindUniform("columns");
  tileLoc.shadowMargin = shadowProgram.FindUniform("margin");

  const GLuint plain = plainProgram.GetGLID();
  glUseProgram(plain);
  SetSampler(plain, "fxTex", kDrawFx);
  const GLuint mark = markProgram.GetGLID();
  glUseProgram(mark);
  SetSampler(mark, "reachTex", kDrawReach);
  SetSampler(mark, "shadowTex", kDrawShadow);
  composeLoc.markPixel = markProgram.FindUniform("pixelClip");
  composeLoc.markAspect = markProgram.FindUniform("aspect");
  composeLoc.markViewSize = markProgram.FindUniform("viewSize");
  composeLoc.markMargin = markProgram.FindUniform("margin");
  composeLoc.markOpaque = markProgram.FindUniform("opaqueTexels");
  SetSampler(mark, "fxTex", kDrawFx);
  const GLuint copy = copyProgram.GetGLID();
  glUseProgram(copy);
  SetSampler(copy, "composeTex", kDrawFx);
  composeLoc.copyOrigin = copyProgram.FindUniform("origin");

  glUseProgram(GLuint(prevProgram));
  return true;
}

template <typename Visit>
void DebrisSystem::ForEachProgramOwner(Visit visit) {
  for (ffglex::FFGLShader& p : drawPrograms) visit(p);
  for (ffglex::FFGLShader* p : {&simProgram, &atlasProgram, &reachProgram, &tileProgram, &shadowProgram,
                                &plainProgram, &markProgram, &copyProgram})
    visit(*p);
  visit(markVao);
  visit(markQuery);
  visit(nearestSampler);
}

void DebrisSystem::ReleasePrograms() {
  ForEachProgramOwner([](auto& owner) { owner.Release(); });
  composeLoc = ComposeLocations{};
  simLoc = SimLocations{};
  for (DrawLocations& d : drawLoc) d = DrawLocations{};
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
  if (tiles.IsReady() && tiles.GetWidth() == columns && tiles.GetHeight() == rows && shadowColumns.IsReady())
    return true;
  tiles.Release();
  shadowColumns.Release();
  // Written in full by every tile pass before the drawing pass reads them: no clear needed.
  return tiles.Create(columns, rows, GL_RGBA32F) && shadowColumns.Create(columns, 1, GL_RGBA32F);
}

// The colour format of the composing target: what the host's framebuffer keeps, so that the
// frame composed there holds the very values a draw straight into the host's framebuffer would
// (8-bit unorm colour: the same rounding on the first write, exact on the copy; half float
// likewise). Anything else, or a framebuffer that cannot be asked, gets float colour. The copy
// into the host's framebuffer can be a blit where its colour has the composing target's format,
// linear encoding and one sample per pixel (a blit into a multisampled framebuffer is not even
// allowed).
DebrisSystem::HostColour DebrisSystem::HostColourOf(GLuint hostFbo) {
  HostColour host;
  if (hostFbo == 0) return host;
  ffglex::ScopedFBOBinding bind(hostFbo);
  GLint drawBuffer = GL_NONE;
  glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
  if (drawBuffer < GL_COLOR_ATTACHMENT0 || drawBuffer > GL_COLOR_ATTACHMENT15) return host;
  const GLenum attachment = GLenum(drawBuffer);
  GLint objectType = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &objectType);
  if (objectType == GL_NONE) return host;
  GLint type = GL_NONE, encoding = GL_LINEAR, sampleBuffers = 0, bits[4] = {0, 0, 0, 0};
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &type);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
  const GLenum sizes[4] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                           GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE};
  for (int c = 0; c < 4; ++c) glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, sizes[c], &bits[c]);
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  const auto all = [&bits](int size) { return bits[0] == size && bits[1] == size && bits[2] == size; };
  if (type == GL_UNSIGNED_NORMALIZED && all(8) && (bits[3] == 8 || bits[3] == 0))
    host.composeFormat = GL_RGBA8;
  else if (type == GL_FLOAT && all(16) && (bits[3] == 16 || bits[3] == 0))
    host.composeFormat = GL_RGBA16F;
  else
    return host;
  host.takesBlit = encoding == GL_LINEAR && sampleBuffers == 0;
  return host;
}

bool DebrisSystem::EnsureCompose(int hostWidth, int hostHeight, GLenum format) {
  if (compose.IsReady() && composeStencil.IsReady() && compose.GetWidth() == hostWidth && compose.GetHeight() == hostHeight &&
      compose.GetInternalFormat() == format)
    return true;
  ReleaseCompose();
  if (!compose.Create(hostWidth, hostHeight, format)) return false;
  composeMark = 0;
  if (!composeStencil.Create(hostWidth, hostHeight, GL_DEPTH24_STENCIL8)) {
    ReleaseCompose();
    return false;
  }
  bool complete = false;
  {
    ffglex::ScopedFBOBinding bind(compose.GetFBOID());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, composeStencil.Get());
    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) ffglex::PoisonDrawFramebuffer(format, true);
  }
  if (!complete) ReleaseCompose();
  return complete;
}

void DebrisSystem::ReleaseCompose() {
  compose.Release();
  composeStencil.Release();
  composeMark = 0;
}

bool DebrisSystem::Prepare(const FrameContext& f) {
  const int w = f.renderWidth, h = f.renderHeight;
  if (!DebrisWanted(f.params)) return false;
  if (w <= 0 || h <= 0) return false;
  if (!EnsurePrograms()) return false;
  if (!RenderTargetPool::acquire(effectOutput, w, h)) return false;
  if (!EnsureTileGrid(f.hostViewport[2], f.hostViewport[3])) return false;
  const HostColour host = HostColourOf(f.hostFbo);
  hostTakesBlit = host.takesBlit;
  if (!EnsureCompose(f.hostViewport[2], f.hostViewport[3], host.composeFormat)) return false;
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
  ReleaseTargets();
  compileFailed = false;
}

void DebrisSystem::ReleaseTargets() {
  ReleaseStateTargets();
  tiles.Release();
  shadowColumns.Release();
  ReleaseCompose();
  RenderTargetPool::release(effectOutput);
  debrisWidth = debrisHeight = 0;
}

void DebrisSystem::Abandon() {
  ForEachProgramOwner([](auto& owner) { owner.Abandon(); });
  for (TargetSet& set : sets) {
    for (ffglex::RenderTarget& t : set.state) t.Abandon();
    set.atlas.Abandon();
  }
  for (ffglex::RenderTarget* t : {&reach, &tiles, &shadowColumns, &compose}) t->Abandon();
  composeStencil.Abandon();
  RenderTargetPool::abandon(effectOutput);
  // Nothing is left to release: this resets the sizes, the mark and the locations.
  ReleasePrograms();
  ReleaseTargets();
}

// >>frame -----------------------------------------------------------------------------------------

void DebrisSystem::Step(const FrameContext& f, const DebrisInputs& in) {
  if (!effectOutput || !simProgram.IsReady() || !StateTargetsReady() || !tiles.IsReady() || !shadowColumns.IsReady() ||
      !compose.IsReady() ||
      !f.quad)
    return;

  const float aspect = debrisHeight >= 1 ? float(debrisWidth) / float(debrisHeight) : 1.7778f;
  const float keptTime = ptime;
  const int keptCounter = frameCounter;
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
  if (warmingUp) {
    ptime = keptTime;
    frameCounter = keptCounter;
  }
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
  glBindSampler(kTileReach, nearestSampler.Get());
  {
    ffglex::ScopedDrawTarget bind(tiles, f.hostViewport);
    f.quad->Draw();
  }
  glBindSampler(kTileReach, 0);
  glUseProgram(shadowProgram.GetGLID());
  Uniform(tileLoc.shadowAspect, aspect);
  Uniform(tileLoc.shadowColumns, float(shadowColumns.GetWidth()));
  Uniform(tileLoc.shadowMargin, kShadowMargin);
  {
    ffglex::ScopedDrawTarget bind(shadowColumns, f.hostViewport);
    f.quad->Draw();
  }
  ffglex::BindTexture2D(kTileReach, 0);
  glUseProgram(0);
}

// The drawing program costs as much per pixel as the effect's own pass, and a rasteriser that
// runs pixels in lockstep pays for its piece loop at least once wherever it runs, even where no
// piece reaches. So it runs only where a piece can reach or the contact shadow can fall, behind
// an early stencil test on the full-screen quad (the same geometry as a direct draw, so every
// pixel's uv is the same to the last bit), in the composing target, which has the host's colour
// format:
//   1. the composing target gets the effect output alone: a blit where that is exact (see
//      SetEffectOutputClean), else the plain program, which clamps it;
//   2. the squares around the pieces' reaches (their circles, and behind the opaque subject only
//      what shows) and the shadow band's columns a contact shadow can darken are marked in its
//      stencil, with a new value each frame (a clear every 255 frames);
//   3. the drawing program runs on the marked pixels;
//   4. the composed frame goes into the host viewport: a blit where the host's framebuffer has the
//      same colour format, else a copy program, texel for texel.
// Step 3 is conditional on step 2 having marked any pixel (an occlusion query the GL answers
// itself; nothing is read back here), so with no piece alive the frame costs the two copies
// and the marking. The drawing program reads its state, reach and tile texels through a
// nearest-filtering sampler (cheaper than texel fetches on llvmpipe, the same texels).
void DebrisSystem::DrawPass(const FrameContext& f, const DebrisUniformValues& u, float aspect) {
  const TargetSet& cur = sets[currentSet];
  const DebrisMaterial& m = *u.row;
  const GLint* v = f.hostViewport;
  const int hostW = v[2], hostH = v[3];
  const ffglex::RenderTarget& fx = effectOutput->target;
  const bool sameSize = fx.GetWidth() == hostW && fx.GetHeight() == hostH;
  plainBlitted = effectOutputClean && compose.GetInternalFormat() == GL_RGBA8 && sameSize;

  ffglex::BindTexture2D(kDrawFx, fx.GetTextureID());
  ffglex::BindTexture2D(kDrawTiles, tiles.GetTextureID());
  ffglex::BindTexture2D(kDrawReach, reach.GetTextureID());
  ffglex::BindTexture2D(kDrawShadow, shadowColumns.GetTextureID());
  {
    ffglex::ScopedDrawTarget bind(compose, v);
    if (plainBlitted) {
      // Valid premultiplied colour already, texel for texel the size of the viewport, in the
      // same format: the plain program would write the same values at many times the cost.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fx.GetFBOID());
      glBlitFramebuffer(0, 0, hostW, hostH, 0, 0, hostW, hostH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, compose.GetFBOID());
    } else {
      glUseProgram(plainProgram.GetGLID());
      f.quad->Draw();
    }

    glEnable(GL_STENCIL_TEST);
    if (composeMark <= 0 || composeMark >= 255) {
      glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      composeMark = 0;
    }
    ++composeMark;
    glStencilFunc(GL_ALWAYS, composeMark, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(markProgram.GetGLID());
    const ComposeLocations& c = composeLoc;
    if (c.markPixel >= 0) glUniform2f(c.markPixel, 2.0f / float(hostW), 2.0f / float(hostH));
    Uniform(c.markAspect, aspect);
    if (c.markViewSize >= 0) glUniform2f(c.markViewSize, float(hostW), float(hostH));
    Uniform(c.markMargin, 2.0f * std::max(aspect / float(hostW), 1.0f / float(hostH)));
    Uniform(c.markOpaque, sameSize ? 1.0f : 0.0f);
    glBindVertexArray(markVao.Get());
    glBindSampler(kDrawFx, nearestSampler.Get());
    ffglex::CheckDrawFeedback("debris marking");
    glBeginQuery(GL_ANY_SAMPLES_PASSED, markQuery.Get());
    glDrawArrays(GL_TRIANGLES, 0, 6 * (kPieces + shadowColumns.GetWidth()));
    glEndQuery(GL_ANY_SAMPLES_PASSED);
    glBindSampler(kDrawFx, 0);
    glBindVertexArray(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // Where nothing was marked (no piece alive, no shadow) the drawing is dropped by the GL itself.
    // A warm-up draws every shape, unconditionally: no piece is alive then.
    if (!warmingUp) glBeginConditionalRender(markQuery.Get(), GL_QUERY_WAIT);
    glStencilFunc(GL_EQUAL, composeMark, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    ffglex::BindTexture2D(kDrawAtlas, cur.atlas.GetTextureID());
    ffglex::BindTexture2D(kDrawS0, cur.state[0].GetTextureID());
    ffglex::BindTexture2D(kDrawS1, cur.state[1].GetTextureID());
    ffglex::BindTexture2D(kDrawS2, cur.state[2].GetTextureID());
    ffglex::BindTexture2D(kDrawS3, cur.state[3].GetTextureID());
    ffglex::BindTexture2D(kDrawFxPixel, fx.GetTextureID());
    for (GLuint unit = kDrawS0; unit <= kDrawShadow; ++unit) glBindSampler(unit, nearestSampler.Get());
    if (sameSize) glBindSampler(kDrawFxPixel, nearestSampler.Get());
    // Shapes past the last are drawn as the last (pixel), as one program for all drew them.
    const int shape = m.mShape >= 0 && m.mShape < kShapes ? m.mShape : kShapes - 1;
    for (int s = warmingUp ? 0 : shape; s <= (warmingUp ? kShapes - 1 : shape); ++s) {
      glUseProgram(drawPrograms[s].GetGLID());
      const DrawLocations& d = drawLoc[s];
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
      f.quad->Draw();
    }
    for (GLuint unit = kDrawS0; unit <= kDrawFxPixel; ++unit) glBindSampler(unit, 0);
    if (!warmingUp) glEndConditionalRender();
    glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFF);
    glDisable(GL_STENCIL_TEST);
  }

  {
    ffglex::ScopedDrawTarget bind(f.hostFbo, v[0], v[1], hostW, hostH, v);
    if (hostTakesBlit) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, compose.GetFBOID());
      glBlitFramebuffer(0, 0, hostW, hostH, v[0], v[1], v[0] + hostW, v[1] + hostH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      glUseProgram(copyProgram.GetGLID());
      if (composeLoc.copyOrigin >= 0) glUniform2i(composeLoc.copyOrigin, v[0], v[1]);
      ffglex::BindTexture2D(kDrawFx, compose.GetTextureID());
      f.quad->Draw();
    }
  }
  for (int unit = kDrawFx; unit <= kDrawFxPixel; ++unit) ffglex::BindTexture2D(GLuint(unit), 0);
  glUseProgram(0);
}

}  // namespace qfx
