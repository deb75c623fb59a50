#include "framework/debris/DebrisSystem.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "ffgl/GLQueries.h"
#include "ffgl/GLStats.h"
#include "framework/RenderTargetPool.h"
#include "framework/TextureUnits.h"
#include "framework/debris/DebrisShaders.h"

namespace qfx {

// >>uniform tables: each program's uniforms and where their values come from; the samplers' units
// are program state, set once after linking.
namespace debrisvalues {

using namespace debrisunit;

// The programs whose values start from the material row feed its uniforms from the row's fields of
// the same names (FromMaterial); every other value is assigned by name.
template <typename Values>
Values FromMaterial(const DebrisMaterial& row) {
  Values v{};
  static_cast<DebrisMaterial&>(v) = row;
  return v;
}
struct Simulation : DebrisMaterial {
  float useMotion, dt, amount, inertia, seed, aspect, mCollide, mFloor;
};
// The one value that differs between the four stage passes of a frame.
struct SimulationStage {
  float stage;
};
constexpr UniformRow<SimulationStage> kSimulationStageUniforms[] = {{"stage", &SimulationStage::stage}};
constexpr UniformRow<Simulation> kSimulationUniforms[] = {
    {"useMotion", &Simulation::useMotion}, {"dt", &Simulation::dt},             {"amount", &Simulation::amount},
    {"inertia", &Simulation::inertia},     {"seed", &Simulation::seed},
    {"aspect", &Simulation::aspect},       {"mG", &Simulation::mG},             {"mTau", &Simulation::mTau},
    {"mInherit", &Simulation::mInherit},   {"mPop", &Simulation::mPop},         {"mSpin", &Simulation::mSpin},
    {"mLife", &Simulation::mLife},         {"mSizeMin", &Simulation::mSizeMin}, {"mSizeMax", &Simulation::mSizeMax},
    {"mSpawn", &Simulation::mSpawn},       {"mDrip", &Simulation::mDrip},       {"mTurb", &Simulation::mTurb},
    {"mSizeBy", &Simulation::mSizeBy},     {"mRest", &Simulation::mRest},       {"mFric", &Simulation::mFric},
    {"mCollide", &Simulation::mCollide},   {"mFloor", &Simulation::mFloor},
};
constexpr const SamplerRow (&kSimulationSamplers)[std::size(kSimulationUnits)] = kSimulationUnits;

struct Atlas {
  float aspect;
};
constexpr UniformRow<Atlas> kAtlasUniforms[] = {{"aspect", &Atlas::aspect}};
constexpr const SamplerRow (&kAtlasSamplers)[std::size(kAtlasUnits)] = kAtlasUnits;

struct Reach : DebrisMaterial {
  float lastDt, aspect;
};
constexpr UniformRow<Reach> kReachUniforms[] = {
    {"lastDt", &Reach::lastDt},   {"aspect", &Reach::aspect}, {"mStretch", &Reach::mStretch},
    {"mExpand", &Reach::mExpand}, {"mFlutA", &Reach::mFlutA},
};
constexpr const SamplerRow (&kReachSamplers)[std::size(kReachUnits)] = kReachUnits;

struct Tiles {
  float aspect;
  Vec2 tileGrid;
};
constexpr UniformRow<Tiles> kTileUniforms[] = {{"aspect", &Tiles::aspect}, {"tileGrid", &Tiles::tileGrid}};

struct ShadowColumns {
  float aspect, columns, margin;
};
constexpr UniformRow<ShadowColumns> kShadowColumnUniforms[] = {
    {"aspect", &ShadowColumns::aspect}, {"columns", &ShadowColumns::columns}, {"margin", &ShadowColumns::margin}};
// The tile and shadow-column programs read the reach target only.
constexpr const SamplerRow (&kReachTargetSamplers)[std::size(kTileUnits)] = kTileUnits;

// The plain, marking and copy programs use the drawing program's units.
constexpr SamplerRow kPlainSamplers[] = {{"fxTex", kDrawFx}};

struct Marking {
  Vec2 pixelClip;
  float aspect;
  Vec2 viewSize;
  float margin, opaqueTexels;
};
constexpr UniformRow<Marking> kMarkingUniforms[] = {
    {"pixelClip", &Marking::pixelClip},       {"aspect", &Marking::aspect},
    {"viewSize", &Marking::viewSize},         {"margin", &Marking::margin},
    {"opaqueTexels", &Marking::opaqueTexels},
};
constexpr SamplerRow kMarkingSamplers[] = {{"reachTex", kDrawReach}, {"shadowTex", kDrawShadow}, {"fxTex", kDrawFx}};

// The drawing program's variants: one per piece shape (DEBRIS_SHAPE, DebrisMaterial::mShape), of
// which the effect's own shape is compiled, and kGeneral, the shape a uniform. A shape that never
// reads a uniform has it optimised away.
constexpr int kGeneralVariant = DebrisSystem::kShapes;
constexpr VariantMask kGeneral = Variant(kGeneralVariant);
constexpr VariantMask kDrop = Variant(3) | kGeneral, kPuff = Variant(4) | kGeneral, kGlint = Variant(5) | kGeneral,
                      kSpark = Variant(6) | kGeneral, kPixel = Variant(8) | kGeneral;
constexpr VariantMask kStretched = kDrop | kSpark;          // read mStretch
constexpr VariantMask kSelfLit = Variant(5) | Variant(6);   // twinkle (mTwinkle), take no room light (fxTex)
constexpr VariantMask kClocked = kGlint | kSpark | kPixel;  // read the particle clock (ptime)
struct Drawing : DebrisMaterial {
  float lastDt, aspect, ptime;
};
constexpr UniformRow<Drawing> kDrawingUniforms[] = {
    {"lastDt", &Drawing::lastDt},         {"aspect", &Drawing::aspect},   {"ptime", &Drawing::ptime, kClocked},
    {"mLife", &Drawing::mLife},           {"mExpand", &Drawing::mExpand}, {"mStretch", &Drawing::mStretch, kStretched},
    {"mQuant", &Drawing::mQuant},         {"mFlutA", &Drawing::mFlutA},
    {"mTwinkle", &Drawing::mTwinkle, kSelfLit | kGeneral},
    {"mFlutW", &Drawing::mFlutW},         {"mAdditive", &Drawing::mAdditive, kPuff},
    {"mShape", &Drawing::mShape, kGeneral},
};
// The fx texture is left out where the shape takes no room light.
constexpr SamplerRow kDrawingSamplers[] = {
    {"fxTex", kDrawFx, kEveryVariant & ~kSelfLit},
    {"atlasTex", kDrawAtlas},
    {"s0Tex", kDrawS0},
    {"s1Tex", kDrawS1},
    {"s2Tex", kDrawS2},
    {"s3Tex", kDrawS3},
    {"reachTex", kDrawReach},
    {"tileTex", kDrawTiles},
    {"shadowTex", kDrawShadow},
    {"fxPixelTex", kDrawFxPixel},
};
// Read a texel per tap through the nearest-filtering sampler: the state, reach, tile and shadow
// targets.
constexpr SamplerRow kDrawingNearestSamplers[] = {
    {"s0Tex", kDrawS0},       {"s1Tex", kDrawS1},      {"s2Tex", kDrawS2},       {"s3Tex", kDrawS3},
    {"reachTex", kDrawReach}, {"tileTex", kDrawTiles}, {"shadowTex", kDrawShadow},
};

struct Copy {
  IVec2 origin;
};
constexpr UniformRow<Copy> kCopyUniforms[] = {{"origin", &Copy::origin}};
constexpr SamplerRow kCopySamplers[] = {{"composeTex", kDrawFx}};

static_assert(UnitsAreDistinct(kPlainSamplers) && UnitsAreDistinct(kMarkingSamplers) &&
                  UnitsAreDistinct(kDrawingSamplers) && UnitsAreDistinct(kCopySamplers),
              "each debris program's sampler units are distinct and below 16");
static_assert(std::size(kDrawingSamplers) == std::size(kDrawingUnits) && UnitsBelongTo(kDrawingSamplers, kDrawingUnits) &&
                  UnitsBelongTo(kDrawingUnits, kDrawingSamplers),
              "the drawing program samples every drawing unit");
static_assert(UnitsBelongTo(kPlainSamplers, kDrawingUnits) && UnitsBelongTo(kMarkingSamplers, kDrawingUnits) &&
                  UnitsBelongTo(kCopySamplers, kDrawingUnits) && UnitsBelongTo(kDrawingNearestSamplers, kDrawingUnits),
              "the plain, marking and copy programs use the drawing program's units");

}  // namespace debrisvalues

namespace {

using namespace debrisunit;
using namespace debrisvalues;

// Slack, in frame heights, of a shadow column's reach: far above the rounding of a pixel's place.
constexpr float kShadowMargin = 1e-3f;

// The aspect of a frame before the first render size is known.
constexpr float kFallbackAspect = 1.7778f;

// The shape a material's pieces are drawn with: shapes past the last are drawn as the last (pixel).
int ShapeOf(const DebrisMaterial& m) {
  return m.mShape >= 0 && m.mShape < DebrisSystem::kShapes ? m.mShape : DebrisSystem::kShapes - 1;
}

// Tiles of kTilePixels covering n pixels (at least one).
int TileCount(int pixels) { return pixels > 0 ? (pixels + DebrisSystem::kTilePixels - 1) / DebrisSystem::kTilePixels : 1; }

// The #defines of the constants the texts share with this side, in front of every debris text. A
// float's define is the int's literal with ".0", the literal the texts use.
std::string SharedDefines() {
  std::string text;
  const auto define = [&text](const char* name, int value, const char* suffix = "") {
    text += std::string("#define ") + name + " " + std::to_string(value) + suffix + "\n";
  };
  define("DEBRIS_PIECES", DebrisSystem::kPieces);
  define("DEBRIS_PIECES_F", DebrisSystem::kPieces, ".0");
  define("DEBRIS_GROUPS", DebrisSystem::kGroups);
  define("DEBRIS_LIST_BITS", DebrisSystem::kListBits);
  define("DEBRIS_LIVE_COLUMN", DebrisSystem::kLiveColumn);
  define("DEBRIS_REACH_ROWS_F", DebrisSystem::kReachRows, ".0");
  define("DEBRIS_ATLAS_COLUMNS", DebrisSystem::kAtlasColumns);
  define("DEBRIS_ATLAS_COLUMNS_F", DebrisSystem::kAtlasColumns, ".0");
  define("DEBRIS_ATLAS_ROWS", DebrisSystem::kAtlasRows);
  define("DEBRIS_ATLAS_ROWS_F", DebrisSystem::kAtlasRows, ".0");
  return text;
}

// The stencil, depth and colour-mask state of the drawing pass's composing, saved when made and
// put back on scope exit. The composing target is the one target with a depth and a stencil
// buffer, so what a host left set there would decide which pixels the passes reach: meanwhile
// there is no depth test, every stencil bit is written, and the stencil test is off until the
// marking turns it on. Like the scoped bindings it lives only inside a frame, so its destructor
// may call GL.
class ScopedComposeState {
 public:
  ScopedComposeState() {
    stencilTest = ffglex::IsEnabled(GL_STENCIL_TEST);
    depthTest = ffglex::IsEnabled(GL_DEPTH_TEST);
    ffglex::GetBooleans(GL_COLOR_WRITEMASK, colourMask);
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < kStencilValues; ++k) ffglex::GetIntegers(kFaces[i].query[k], &stencil[i][k]);
    }
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glStencilMask(~GLuint(0));
  }
  ~ScopedComposeState() {
    Enable(GL_STENCIL_TEST, stencilTest);
    Enable(GL_DEPTH_TEST, depthTest);
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    for (int i = 0; i < 2; ++i) {
      const GLint* v = stencil[i];
      glStencilFuncSeparate(kFaces[i].side, GLenum(v[0]), v[1], GLuint(v[2]));
      glStencilOpSeparate(kFaces[i].side, GLenum(v[3]), GLenum(v[4]), GLenum(v[5]));
      glStencilMaskSeparate(kFaces[i].side, GLuint(v[6]));
    }
  }
  ScopedComposeState(const ScopedComposeState&) = delete;
  ScopedComposeState& operator=(const ScopedComposeState&) = delete;

 private:
  static void Enable(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
  // A face's stencil function, reference and value mask, its three operations and its write mask.
  // A mask comes back from an integer query as at most 0x7FFFFFFF: the same bits for any stencil.
  static constexpr int kStencilValues = 7;
  struct Face {
    GLenum side;
    GLenum query[kStencilValues];
  };
  static constexpr Face kFaces[2] = {
      {GL_FRONT,
       {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_FAIL, GL_STENCIL_PASS_DEPTH_FAIL,
        GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_WRITEMASK}},
      {GL_BACK,
       {GL_STENCIL_BACK_FUNC, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_FAIL,
        GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS, GL_STENCIL_BACK_WRITEMASK}},
  };
  GLboolean stencilTest = GL_FALSE, depthTest = GL_FALSE;
  GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLint stencil[2][kStencilValues] = {};
};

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
  return drawProgram.IsReady() && ownShapeProgram.IsReady() && simProgram.IsReady() && atlasProgram.IsReady() &&
         reachProgram.IsReady() && tileProgram.IsReady() && shadowProgram.IsReady() && plainProgram.IsReady() &&
         markProgram.IsReady() && copyProgram.IsReady() && markVao.IsReady() && markQuery.IsReady() &&
         nearestSampler.IsReady();
}

bool DebrisSystem::EnsurePrograms() {
  if (ProgramsReady()) return true;
  if (compileFailed) return false;
  // Every program is handed to the compiler before any is waited for.
  const std::string defines = SharedDefines();
  const std::string common = defines + shaders::kDebrisCommonGLSL;
  drawProgram.StartFullscreen("debris drawing", (common + shaders::kDebrisDrawFS).c_str());
  ownShape = ShapeOf(kDebrisMaterials[autoMaterial]);
  const std::string own = "#define DEBRIS_SHAPE " + std::to_string(ownShape) + "\n";
  ownShapeProgram.StartFullscreen("debris drawing", (own + common + shaders::kDebrisDrawFS).c_str());
  const char* simText = simTextOverride ? simTextOverride : shaders::kDebrisSimFS;
  simProgram.StartFullscreen("debris simulation", (common + simText).c_str());
  atlasProgram.StartFullscreen("debris atlas", (common + shaders::kDebrisAtlasFS).c_str());
  reachProgram.StartFullscreen("debris reach", (common + shaders::kDebrisReachFS).c_str());
  tileProgram.StartFullscreen("debris tiles", (common + shaders::kDebrisTileFS).c_str());
  shadowProgram.StartFullscreen("debris shadow columns", (defines + shaders::kDebrisShadowColumnsFS).c_str());
  plainProgram.StartFullscreen("debris plain", (defines + shaders::kDebrisPlainFS).c_str());
  markProgram.Start("debris marking", ffglex::kGlslVersion + defines + shaders::kDebrisMarkVS,
                    ffglex::kGlslVersion + defines + shaders::kDebrisMarkFS);
  copyProgram.StartFullscreen("debris copy", (defines + shaders::kDebrisCopyFS).c_str());
  // After the first failure the rest are not waited for: ReleasePrograms below drops them.
  bool made = true;
  for (ffglex::FFGLShader* p : {&drawProgram, &ownShapeProgram, &simProgram, &atlasProgram, &reachProgram,
                                &tileProgram, &shadowProgram, &plainProgram, &markProgram, &copyProgram})
    made = made && p->Finish();
  made = made && markVao.Create() && markQuery.Create() && nearestSampler.CreateNearest();
  if (!made) {
    ReleasePrograms();
    compileFailed = true;
    return false;
  }

  // Locations are looked up once here; sampler units are program state and set once too.
  SetSamplerUnits(drawProgram, kDrawingSamplers, kGeneralVariant);
  uniforms.draw.Resolve(drawProgram, kDrawingUniforms, kGeneralVariant);
  SetSamplerUnits(ownShapeProgram, kDrawingSamplers, ownShape);
  uniforms.ownShapeDraw.Resolve(ownShapeProgram, kDrawingUniforms, ownShape);
  SetSamplerUnits(simProgram, kSimulationSamplers);
  uniforms.sim.Resolve(simProgram, kSimulationUniforms);
  uniforms.simStage.Resolve(simProgram, kSimulationStageUniforms);
  SetSamplerUnits(atlasProgram, kAtlasSamplers);
  uniforms.atlas.Resolve(atlasProgram, kAtlasUniforms);
  SetSamplerUnits(reachProgram, kReachSamplers);
  uniforms.reach.Resolve(reachProgram, kReachUniforms);
  SetSamplerUnits(tileProgram, kReachTargetSamplers);
  uniforms.tiles.Resolve(tileProgram, kTileUniforms);
  SetSamplerUnits(shadowProgram, kReachTargetSamplers);
  uniforms.shadow.Resolve(shadowProgram, kShadowColumnUniforms);
  SetSamplerUnits(plainProgram, kPlainSamplers);
  SetSamplerUnits(markProgram, kMarkingSamplers);
  uniforms.mark.Resolve(markProgram, kMarkingUniforms);
  SetSamplerUnits(copyProgram, kCopySamplers);
  uniforms.copy.Resolve(copyProgram, kCopyUniforms);
  return true;
}

template <typename Visit>
void DebrisSystem::ForEachProgramOwner(Visit visit) {
  for (ffglex::FFGLShader* p : {&drawProgram, &ownShapeProgram, &simProgram, &atlasProgram, &reachProgram,
                                &tileProgram, &shadowProgram, &plainProgram, &markProgram, &copyProgram})
    visit(*p);
  visit(markVao);
  visit(markQuery);
  visit(nearestSampler);
}

void DebrisSystem::ReleasePrograms() {
  ForEachProgramOwner([](auto& owner) { owner.Release(); });
  uniforms = {};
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
      if (!t.Create(kPieces, 1, GL_RGBA32F)) {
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
  if (!reach.Create(kPieces, kReachRows, GL_RGBA32F)) {
    ReleaseStateTargets();
    return false;
  }

  // All zero: every piece starts dead, every tile transparent.
  for (TargetSet& set : sets) {
    ffglex::RenderTarget* all[5] = {&set.state[0], &set.state[1], &set.state[2], &set.state[3], &set.atlas};
    for (ffglex::RenderTarget* t : all) {
      ffglex::ScopedDrawTarget bind(*t);
      ffglex::ClearToTransparent();
    }
  }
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
DebrisSystem::HostColour DebrisSystem::HostColourOf(GLuint hostFbo, const ffglex::Framebuffers& exit) {
  HostColour host;
  if (hostFbo == 0) return host;
  ffglex::ScopedFBOBinding bind(hostFbo, exit);
  GLint drawBuffer = GL_NONE;
  ffglex::GetIntegers(GL_DRAW_BUFFER0, &drawBuffer);
  if (drawBuffer < GL_COLOR_ATTACHMENT0 || drawBuffer > GL_COLOR_ATTACHMENT15) return host;
  const GLenum attachment = GLenum(drawBuffer);
  GLint objectType = GL_NONE;
  objectType = ffglex::GetFramebufferAttachment(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
  if (objectType == GL_NONE) return host;
  GLint type = GL_NONE, encoding = GL_LINEAR, sampleBuffers = 0, bits[4] = {0, 0, 0, 0};
  type = ffglex::GetFramebufferAttachment(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE);
  encoding = ffglex::GetFramebufferAttachment(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING);
  const GLenum sizes[4] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                           GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE};
  for (int c = 0; c < 4; ++c) bits[c] = ffglex::GetFramebufferAttachment(GL_FRAMEBUFFER, attachment, sizes[c]);
  ffglex::GetIntegers(GL_SAMPLE_BUFFERS, &sampleBuffers);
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
  if (!RenderTargetPool::Acquire(effectOutput, w, h)) return false;
  if (!EnsureTileGrid(f.hostViewport[2], f.hostViewport[3])) return false;
  const HostColour host = HostColourOf(f.hostFbo, f.hostFramebuffers);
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
  RenderTargetPool::Release(effectOutput);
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
  RenderTargetPool::Abandon(effectOutput);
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

  const float aspect = debrisHeight >= 1 ? float(debrisWidth) / float(debrisHeight) : kFallbackAspect;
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
  if (priming) {
    ptime = keptTime;
    frameCounter = keptCounter;
  }
}

void DebrisSystem::SimulationPasses(const FrameContext& f, const DebrisInputs& in, const DebrisUniformValues& u,
                                    float aspect, float seed) {
  const TargetSet& cur = sets[currentSet];
  TargetSet& next = sets[1 - currentSet];
  const bool useMotion = in.motionField != 0;
  const float motion = useMotion ? 1.0f : 0.0f;
  glUseProgram(simProgram.GetGLID());
  Simulation v = FromMaterial<Simulation>(*u.row);
  v.useMotion = motion;
  v.dt = f.dt;
  v.amount = u.amount;
  v.inertia = u.inertia;
  v.seed = seed;
  v.aspect = aspect;
  v.mCollide = u.mCollide;
  v.mFloor = u.mFloor;
  uniforms.sim.Upload(v);
  ffglex::BindTexture2D(kSimFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kSimS0, cur.state[0].GetTextureID());
  ffglex::BindTexture2D(kSimS1, cur.state[1].GetTextureID());
  ffglex::BindTexture2D(kSimS2, cur.state[2].GetTextureID());
  ffglex::BindTexture2D(kSimPhys, in.physField);
  ffglex::BindTexture2D(kSimField, in.maskField);
  ffglex::BindTexture2D(kSimMotion, useMotion ? in.motionField : in.maskField);
  ffglex::BindTexture2D(kSimS3, cur.state[3].GetTextureID());

  for (int stage = 0; stage < 4; ++stage) {
    ffglex::ScopedDrawTarget bind(next.state[stage], f.hostViewport, f.hostFramebuffers);
    SimulationStage v{};
    v.stage = float(stage);
    uniforms.simStage.Upload(v);
    f.quad->Draw();
  }

  UnbindSamplerUnits(kSimulationSamplers);
  glUseProgram(0);
}

void DebrisSystem::AtlasPass(const FrameContext& f, float aspect) {
  const TargetSet& cur = sets[currentSet];
  TargetSet& next = sets[1 - currentSet];

  glUseProgram(atlasProgram.GetGLID());
  Atlas v{};
  v.aspect = aspect;
  uniforms.atlas.Upload(v);
  ffglex::BindTexture2D(kAtlasFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kAtlasPrev, cur.atlas.GetTextureID());
  ffglex::BindTexture2D(kAtlasS0, next.state[0].GetTextureID());
  ffglex::BindTexture2D(kAtlasS2, next.state[2].GetTextureID());
  {
    ffglex::ScopedDrawTarget bind(next.atlas, f.hostViewport, f.hostFramebuffers);
    f.quad->Draw();
  }
  UnbindSamplerUnits(kAtlasSamplers);
  glUseProgram(0);
}

void DebrisSystem::ReachPass(const FrameContext& f, const DebrisUniformValues& u, float aspect) {
  const TargetSet& cur = sets[currentSet];

  glUseProgram(reachProgram.GetGLID());
  Reach v = FromMaterial<Reach>(*u.row);
  v.lastDt = f.dt;
  v.aspect = aspect;
  uniforms.reach.Upload(v);
  ffglex::BindTexture2D(kReachS0, cur.state[0].GetTextureID());
  ffglex::BindTexture2D(kReachS1, cur.state[1].GetTextureID());
  ffglex::BindTexture2D(kReachS2, cur.state[2].GetTextureID());
  ffglex::BindTexture2D(kReachS3, cur.state[3].GetTextureID());
  {
    ffglex::ScopedDrawTarget bind(reach, f.hostViewport, f.hostFramebuffers);
    f.quad->Draw();
  }
  UnbindSamplerUnits(kReachSamplers);
  glUseProgram(0);
}

void DebrisSystem::TilePass(const FrameContext& f, float aspect) {
  glUseProgram(tileProgram.GetGLID());
  Tiles grid{};
  grid.aspect = aspect;
  grid.tileGrid = {float(tiles.GetWidth()), float(tiles.GetHeight())};
  uniforms.tiles.Upload(grid);
  ffglex::BindTexture2D(kTileReach, reach.GetTextureID());
  glBindSampler(kTileReach, nearestSampler.Get());
  {
    ffglex::ScopedDrawTarget bind(tiles, f.hostViewport, f.hostFramebuffers);
    f.quad->Draw();
  }
  glBindSampler(kTileReach, 0);
  glUseProgram(shadowProgram.GetGLID());
  ShadowColumns columns{};
  columns.aspect = aspect;
  columns.columns = float(shadowColumns.GetWidth());
  columns.margin = kShadowMargin;
  uniforms.shadow.Upload(columns);
  {
    ffglex::ScopedDrawTarget bind(shadowColumns, f.hostViewport, f.hostFramebuffers);
    f.quad->Draw();
  }
  UnbindSamplerUnits(kReachTargetSamplers);
  glUseProgram(0);
}

// The drawing program costs as much per pixel as the effect's own pass, and a rasteriser that
// runs pixels in lockstep pays for its piece loop at least once wherever it runs, even where no
// piece reaches. So it runs only where a piece can reach or the contact shadow can fall, behind
// an early stencil test on the full-screen quad (the same geometry as a direct draw, so every
// pixel's uv is the same to the last bit), in the composing target, which has the host's colour
// format:
//   1. ComposeEffectOutput: the composing target gets the effect output alone, a blit where that
//      is exact (see SetEffectOutputClean), else the plain program, which clamps it;
//   2. MarkPixels: the squares around the pieces' reaches (their circles, and behind the opaque
//      subject only what shows) and the shadow band's columns a contact shadow can darken are
//      marked in its stencil, with a new value each frame (a clear every kStencilMarks frames);
//   3. DrawPieces: the drawing program runs on the marked pixels;
//   4. Present: the composed frame goes into the host viewport, a blit where the host's
//      framebuffer has the same colour format, else a copy program, texel for texel.
// Step 3 is conditional on step 2 having marked any pixel (an occlusion query the GL answers
// itself; nothing is read back here), so with no piece alive the frame costs the two copies
// and the marking. The drawing program reads its state, reach and tile texels through a
// nearest-filtering sampler (cheaper than texel fetches on llvmpipe, the same texels). Steps 1 to
// 3 run under a ScopedComposeState, which puts the host's stencil and depth state back.
void DebrisSystem::DrawPass(const FrameContext& f, const DebrisUniformValues& u, float aspect) {
  const ffglex::RenderTarget& fx = effectOutput->target;
  const bool sameSize = fx.GetWidth() == f.hostViewport[2] && fx.GetHeight() == f.hostViewport[3];
  {
    ffglex::ScopedDrawTarget bind(compose, f.hostViewport, f.hostFramebuffers);
    ScopedComposeState state;
    ComposeEffectOutput(f, sameSize);
    MarkPixels(f, aspect, sameSize);
    DrawPieces(f, u, aspect);
  }
  Present(f);
  UnbindSamplerUnits(kDrawingSamplers);
  glUseProgram(0);
}

void DebrisSystem::ComposeEffectOutput(const FrameContext& f, bool sameSize) {
  const ffglex::RenderTarget& fx = effectOutput->target;
  const int w = f.hostViewport[2], h = f.hostViewport[3];
  plainBlitted = effectOutputClean && compose.GetInternalFormat() == GL_RGBA8 && sameSize;
  if (plainBlitted) {
    // Valid premultiplied colour already, texel for texel the size of the viewport, in the
    // same format: the plain program would write the same values at many times the cost.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fx.GetFBOID());
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, compose.GetFBOID());
  } else {
    ffglex::BindTexture2D(kDrawFx, fx.GetTextureID());
    glUseProgram(plainProgram.GetGLID());
    f.quad->Draw();
  }
}

void DebrisSystem::MarkPixels(const FrameContext& f, float aspect, bool sameSize) {
  const float w = float(f.hostViewport[2]), h = float(f.hostViewport[3]);
  glEnable(GL_STENCIL_TEST);
  if (composeMark <= 0 || composeMark >= kStencilMarks) {
    // By value: the host's clear depth and stencil would otherwise decide what counts as marked.
    glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
    composeMark = 0;
  }
  ++composeMark;
  glStencilFunc(GL_ALWAYS, composeMark, kStencilMarks);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glUseProgram(markProgram.GetGLID());
  Marking v{};
  v.pixelClip = {2.0f / w, 2.0f / h};
  v.aspect = aspect;
  v.viewSize = {w, h};
  v.margin = 2.0f * std::max(aspect / w, 1.0f / h);
  v.opaqueTexels = sameSize ? 1.0f : 0.0f;
  uniforms.mark.Upload(v);
  ffglex::BindTexture2D(kDrawFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kDrawReach, reach.GetTextureID());
  ffglex::BindTexture2D(kDrawShadow, shadowColumns.GetTextureID());
  glBindVertexArray(markVao.Get());
  glBindSampler(kDrawFx, nearestSampler.Get());
  ffglex::CheckDrawFeedback("debris marking");
  glBeginQuery(GL_ANY_SAMPLES_PASSED, markQuery.Get());
  glDrawArrays(GL_TRIANGLES, 0, 6 * (kPieces + shadowColumns.GetWidth()));
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  glBindSampler(kDrawFx, 0);
  glBindVertexArray(0);
}

void DebrisSystem::DrawPieces(const FrameContext& f, const DebrisUniformValues& u, float aspect) {
  const TargetSet& cur = sets[currentSet];
  Drawing values = FromMaterial<Drawing>(*u.row);
  values.lastDt = f.dt;
  values.aspect = aspect;
  values.ptime = ptime;
  values.mShape = ShapeOf(*u.row);
  // Where nothing was marked (no piece alive, no shadow) the drawing is dropped by the GL itself.
  // Priming draws unconditionally: no piece is alive then.
  if (!priming) glBeginConditionalRender(markQuery.Get(), GL_QUERY_WAIT);
  glStencilFunc(GL_EQUAL, composeMark, kStencilMarks);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  ffglex::BindTexture2D(kDrawFx, effectOutput->target.GetTextureID());
  ffglex::BindTexture2D(kDrawAtlas, cur.atlas.GetTextureID());
  ffglex::BindTexture2D(kDrawS0, cur.state[0].GetTextureID());
  ffglex::BindTexture2D(kDrawS1, cur.state[1].GetTextureID());
  ffglex::BindTexture2D(kDrawS2, cur.state[2].GetTextureID());
  ffglex::BindTexture2D(kDrawS3, cur.state[3].GetTextureID());
  ffglex::BindTexture2D(kDrawReach, reach.GetTextureID());
  ffglex::BindTexture2D(kDrawTiles, tiles.GetTextureID());
  ffglex::BindTexture2D(kDrawShadow, shadowColumns.GetTextureID());
  ffglex::BindTexture2D(kDrawFxPixel, effectOutput->target.GetTextureID());
  for (const SamplerRow& row : kDrawingNearestSamplers) glBindSampler(row.unit, nearestSampler.Get());
  // The effect's own shape draws with the program compiled for it, every other with the general
  // one; priming draws with both.
  const bool own = values.mShape == ownShape;
  if (own || priming) {
    glUseProgram(ownShapeProgram.GetGLID());
    uniforms.ownShapeDraw.Upload(values);
    f.quad->Draw();
  }
  if (!own || priming) {
    glUseProgram(drawProgram.GetGLID());
    uniforms.draw.Upload(values);
    f.quad->Draw();
  }
  for (const SamplerRow& row : kDrawingNearestSamplers) glBindSampler(row.unit, 0);
  if (!priming) glEndConditionalRender();
}

void DebrisSystem::Present(const FrameContext& f) {
  const GLint* v = f.hostViewport;
  ffglex::ScopedDrawTarget bind(f.hostFbo, v[0], v[1], v[2], v[3], v, f.hostFramebuffers);
  if (hostTakesBlit) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, compose.GetFBOID());
    glBlitFramebuffer(0, 0, v[2], v[3], v[0], v[1], v[0] + v[2], v[1] + v[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    glUseProgram(copyProgram.GetGLID());
    Copy origin{};
    origin.origin = {v[0], v[1]};
    uniforms.copy.Upload(origin);
    ffglex::BindTexture2D(kDrawFx, compose.GetTextureID());
    f.quad->Draw();
  }
}

}  // namespace qfx
