// Debris materials and simulation: material selection and its uniforms, and the piece update
// checked by seeding the state textures, running one debris step on llvmpipe and reading back.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/GLStats.h"
#include "ffgl/Log.h"
#include "framework/RenderTargetPool.h"
#include "tests/debris_fixture.h"
#include "tests/support/GLChecks.h"

using namespace debristest;
using qfx::DebrisSystem;

namespace {

// Maps a material option value to its row of kDebrisMaterials, with 9 as the row "Auto" stands
// for. Option values count from Fragment at 2, so kFragment gives row 0 and kAuto gives row 9, as
// OptionListAndAutoRow checks.
const qfx::DebrisMaterial& Row(int material) { return qfx::kDebrisMaterials[qfx::DebrisMaterialRow(material, 9)]; }

// Drag relaxation of one velocity component over dt toward the terminal value gv.
struct Relaxed {
  // v is the velocity at the end of the step, dx the distance covered during it.
  double v, dx;
};
Relaxed Relax(double u, double gv, double tau, double dt) {
  const double k = std::exp(-dt / tau);
  return {gv + (u - gv) * k, gv * dt + (u - gv) * tau * (1.0 - k)};
}
// The turbulence kick piece i got in the debris frame just run (aspect 1).
void Turbulence(const qfx::DebrisMaterial& m, int i, int counter, float dt, double* vx, double* vy) {
  // The seed comes from the frame counter the debris step has just advanced to, so callers pass
  // sys.FrameCounter() read after Step. Each hash minus 0.5 lies in [-0.5, 0.5), scaled by mTurb,
  // 4 and sqrt(dt). The expectations add this kick after drag and before any floor, side or body
  // contact.
  const float seed = DebrisSystem::SeedFor(counter);
  *vx += (H21(float(i), seed) - 0.5) * m.mTurb * std::sqrt(dt) * 4.0;
  *vy += (H21(seed, float(i) + 5.0f) - 0.5) * m.mTurb * std::sqrt(dt) * 4.0;
}
// Relaxation time grows with size relative to the middle of the material's size range, clamped to
// 0.35..2.8 times mTau. Very large pieces, such as size 0.2 in the drag test, reach the 2.8 cap.
double TauOf(const qfx::DebrisMaterial& m, double size) {
  const double mid = 0.5 * (double(m.mSizeMin) + m.mSizeMax);
  return m.mTau * std::min(std::max(size / mid, 0.35), 2.8);
}

}  // namespace

// >>materials -------------------------------------------------------------------------------------

TEST(DebrisMaterials, OptionListAndAutoRow) {
  // Twelve options: "None", "Auto", then the ten material rows in option order, so option n >= 2
  // is row n - 2.
  const auto& options = DebrisSystem::MaterialOptions();
  ASSERT_EQ(options.size(), 12u);
  EXPECT_EQ(options[0], "None");
  EXPECT_EQ(options[1], "Auto");
  EXPECT_EQ(options[5], "Water");
  EXPECT_EQ(options[8], "Light");
  EXPECT_EQ(options[11], "Digital");

  // "Auto" in this effect (autoMaterial 9) is exactly the "Digital" row.
  qfx::FrameParams p;
  p.material = kAuto;
  // row is a pointer into the table, so comparing two results checks that they are the same row.
  const qfx::DebrisUniformValues autoRow = qfx::ResolveDebrisUniforms(p, 9);
  p.material = kDigital;
  EXPECT_EQ(autoRow.row, qfx::ResolveDebrisUniforms(p, 9).row);
  EXPECT_EQ(autoRow.row->mShape, 8);
  EXPECT_EQ(autoRow.row->mQuant, 1.0f);
  EXPECT_EQ(autoRow.row->mG, 3.0f);

  DebrisSystem s;
  // Out-of-range auto rows are clamped: -3 becomes 0 and 12 becomes 9.
  s.Configure(-3);
  EXPECT_EQ(s.AutoMaterial(), 0);
  s.Configure(12);
  EXPECT_EQ(s.AutoMaterial(), 9);
  // With autoMaterial 4, "Auto" resolves to row 4 itself, not to an option value.
  EXPECT_EQ(qfx::DebrisMaterialRow(kAuto, 4), 4);
  EXPECT_EQ(qfx::DebrisMaterialRow(kFragment, 9), 0);
}

// The resolved collide factor is the row's own factor times the Collide parameter. Light's factor
// is 0, so Light never collides. Ground, Debris and Inertia are copied unchanged, and 0.51 shows
// Ground is not rounded.
TEST(DebrisMaterials, CollideGroundAndAmount) {
  struct Case {
    int material;
    float collide, ground, mCollide;
  } cases[] = {
      {kLight, 1.0f, 1.0f, 0.0f},     // Light's collide factor is 0
      {kSolid, 0.0f, 1.0f, 0.0f},     // Collide 0 switches every material off
      {kSolid, 0.5f, 0.51f, 0.5f},    // half strength; Ground passes through unchanged
      {kFragment, 1.0f, 0.5f, 1.0f},
  };
  // EXPECT_EQ on floats is meant here: 0.5 x 1 and 0 x anything are exact.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "material " << c.material << ", collide " << c.collide << ", ground "
                                    << c.ground);
    qfx::FrameParams p;
    p.material = c.material;
    p.collide = c.collide;
    p.ground = c.ground;
    p.debris = 0.7f;
    p.inertia = 1.5f;
    const qfx::DebrisUniformValues u = qfx::ResolveDebrisUniforms(p, 9);
    EXPECT_EQ(u.mCollide, c.mCollide) << c.material;
    EXPECT_EQ(u.mFloor, c.ground);
    EXPECT_EQ(u.amount, 0.7f);
    EXPECT_EQ(u.inertia, 1.5f);
  }
}

// >>resources -------------------------------------------------------------------------------------

TEST_F(DebrisTest, DebrisRunsOnlyWithMaterialAndAmount) {
  // Debris runs only above a small amount threshold: 0.001 stays off while 0.0011 runs, and "None"
  // never runs whatever the amount.
  struct Case {
    int material;
    float debris;
    bool runs;
  } cases[] = {{kNone, 1.0f, false}, {kNone, 0.35f, false}, {kSolid, 0.001f, false},
               {kDigital, 0.0f, false}, {kSolid, 0.0011f, true}, {kAuto, 0.35f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "material " << c.material << ", debris " << c.debris);
    // Each case starts from released resources, so the check on EffectOutputFbo shows whether this
    // Prepare itself took targets.
    sys.Release();
    EXPECT_EQ(sys.Prepare(Frame(c.material, c.debris)), c.runs) << c.material << " " << c.debris;
    EXPECT_EQ(sys.EffectOutputFbo() != 0, c.runs) << "no resources are taken when debris is off";
  }
}

// A new render size replaces only the effect output target. The state textures keep their GL name
// and their contents, so live pieces continue across the resize.
TEST_F(DebrisTest, RenderSizeChangeKeepsPiecesAndRetakesOnlyTheEffectOutput) {
  ASSERT_TRUE(sys.Prepare(Frame(kSolid)));
  Piece p;
  p.x = 0.25f;
  p.y = 0.75f;
  p.life = 0.5f;
  p.size = 0.02f;
  Seed({p});
  const GLuint state0 = sys.StateTexture(sys.CurrentSet(), 0);

  qfx::FrameContext f = Frame(kSolid);
  f.renderWidth = 48;
  f.renderHeight = 40;
  ASSERT_TRUE(sys.Prepare(f));
  EXPECT_EQ(sys.EffectOutputWidth(), 48);
  EXPECT_EQ(sys.EffectOutputHeight(), 40);
  // Comparing the GL name, not only the contents, shows the state was not copied into a new
  // texture.
  EXPECT_EQ(sys.StateTexture(sys.CurrentSet(), 0), state0);
  const std::vector<Piece> r = Read();
  EXPECT_EQ(r[0].x, 0.25f);
  EXPECT_EQ(r[0].y, 0.75f);
  EXPECT_EQ(r[0].life, 0.5f);
}

// After one full frame has created everything, further frames must create no GL objects and must
// leave the bindings as the host had them.
TEST_F(DebrisTest, WarmFramesCreateNothingAndRestoreState) {
  const qfx::DebrisInputs in = QuietInputs();
  qfx::FrameContext f = Frame(kSolid);
  // A viewport offset from the origin checks that the passes restore exactly the four values, not
  // only the size.
  f.hostViewport[0] = 2;
  f.hostViewport[1] = 3;
  f.hostViewport[2] = 20;
  f.hostViewport[3] = 24;
  ASSERT_TRUE(sys.Prepare(f));
  FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
  sys.Step(f, in);

  const ffglex::GLStats before = ffglex::Stats();
  glBindFramebuffer(GL_FRAMEBUFFER, host.GetFBOID());
  // This viewport differs from f.hostViewport, yet the check below expects f.hostViewport
  // afterwards, so the passes leave the viewport the frame context names rather than the one that
  // was current.
  glViewport(1, 1, 5, 5);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(sys.Prepare(f));
    sys.Step(f, in);
  }
  qfxtest::ExpectNoGLWork(before);
  // The host's framebuffer and viewport back, every unit empty (the drawing pass binds textures
  // and samplers up to unit 9), the stencil and colour-mask settings of the drawing pass put back.
  qfxtest::ExpectDefaultState(host.GetFBOID(), f.hostViewport);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Lines from the host log callback. The callback is a plain function pointer, so it needs a global
// to collect into.
std::vector<std::string> g_hostLog;
void CollectHostLog(const char* line) { g_hostLog.emplace_back(line); }

// A compile failure is latched. Prepare refuses without recompiling, even after the shader text is
// fixed, until Release clears the flag.
TEST_F(DebrisTest, FailedProgramTurnsDebrisOffUntilRelease) {
  sys.SetSimulationTextForTest("out vec4 fragColor; void main() { fragColor = undefinedThing; }");
  g_hostLog.clear();
  // The callback is removed right after the failing Prepare so later tests do not write into
  // g_hostLog.
  ffgl::SetHostLogCallback(&CollectHostLog);
  {
    qfxtest::ExpectDebugMessages compileErrors;  // the failed compile, also as GL debug errors
    EXPECT_FALSE(sys.Prepare(Frame(kSolid)));
  }
  ffgl::SetHostLogCallback(nullptr);
  EXPECT_TRUE(sys.CompileFailed());
  EXPECT_EQ(sys.EffectOutputFbo(), 0u);
  // The host's log names the pass and the stage that failed.
  ASSERT_EQ(g_hostLog.size(), 1u);
  // rfind(..., 0) == 0 checks that the line starts with this prefix; the compiler's own message
  // follows and varies by driver.
  EXPECT_EQ(g_hostLog[0].rfind("Fragment Shader error in debris simulation: ", 0), 0u) << g_hostLog[0];

  sys.SetSimulationTextForTest(nullptr);
  // The compile counter taken before the second Prepare proves no compile was attempted.
  const uint64_t compiles = ffglex::Stats().programsCompiled;
  EXPECT_FALSE(sys.Prepare(Frame(kSolid))) << "a failed compile is not retried before GL teardown";
  EXPECT_EQ(ffglex::Stats().programsCompiled, compiles);

  sys.Release();
  EXPECT_FALSE(sys.CompileFailed());
  EXPECT_TRUE(sys.Prepare(Frame(kSolid)));
}

// Prepare takes one reference in the render target pool and Release gives it back. Every
// effect-output, atlas and state handle of both sets returns to 0.
TEST_F(DebrisTest, ReleaseFreesTargetsAndPoolReference) {
  const size_t entries = qfx::RenderTargetPool::EntryCount();
  ASSERT_TRUE(sys.Prepare(Frame(kSolid)));
  EXPECT_EQ(qfx::RenderTargetPool::EntryCount(), entries + 1);
  sys.Release();
  EXPECT_EQ(qfx::RenderTargetPool::EntryCount(), entries);
  EXPECT_EQ(sys.EffectOutputFbo(), 0u);
  for (int set = 0; set < 2; ++set) {
    EXPECT_EQ(sys.AtlasTexture(set), 0u);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(sys.StateTexture(set, g), 0u);
  }
}

// >>motion of live pieces ---------------------------------------------------------------------------

TEST_F(DebrisTest, DragRelaxesTowardTerminalVelocity) {
  // dt = 1/15 makes dt/tau large enough that drag changes the velocity visibly in one step. Leaf
  // is used because gravity and drag dominate its motion.
  const float dt = 1.0f / 15.0f;
  const qfx::FrameContext f = Frame(kLeaf, 1.0f, 1.0f, 1.0f, dt);
  ASSERT_TRUE(sys.Prepare(f));
  FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
  // A middle-sized piece at rest, one falling faster than terminal, one big piece (tau x 2.8).
  Piece a, b, c;
  // Piece a starts at rest vertically; b falls faster than its terminal speed; c is large enough
  // to reach the tau cap.
  a.x = 0.5f, a.y = 0.8f, a.vx = 0.1f, a.life = 1.0f, a.grav = 4.9f, a.size = 0.024f, a.lifeS = 1.0f;
  b = a, b.x = 0.3f, b.y = 0.9f, b.vx = 0.0f, b.vy = -2.0f;
  c = a, c.x = 0.7f, c.vx = 0.0f, c.size = 0.2f;
  Seed({a, b, c});
  sys.Step(f, QuietInputs());
  const std::vector<Piece> r = Read();

  const qfx::DebrisMaterial& m = Row(kLeaf);
  for (int i = 0; i < 3; ++i) {
    const Piece& p0 = i == 0 ? a : (i == 1 ? b : c);
    const double tau = TauOf(m, p0.size);
    // Terminal vertical velocity is -grav x tau; horizontally it is 0. Turbulence is left out
    // here, so the 1e-5 tolerances assume it is negligible for Leaf.
    const Relaxed ry = Relax(p0.vy, -p0.grav * tau, tau, dt), rx = Relax(p0.vx, 0.0, tau, dt);
    EXPECT_NEAR(r[i].vy, ry.v, 1e-4) << i;
    EXPECT_NEAR(r[i].y, p0.y + ry.dx, 1e-5) << i;
    EXPECT_NEAR(r[i].vx, rx.v, 1e-5) << i;
    EXPECT_NEAR(r[i].x, p0.x + rx.dx, 1e-5) << i;
  }
  // For a size 0.024 Leaf piece, tau works out to 0.09 s.
  EXPECT_NEAR(TauOf(m, 0.024), 0.09, 1e-9);
  EXPECT_GT(r[1].vy, -2.0f) << "faster than terminal: slowed";
  // Terminal speed for piece b is 4.9 x 0.09 = 0.441, so its vy must stay beyond -0.441 while
  // rising from -2.
  EXPECT_LT(r[1].vy, -4.9f * 0.09f) << "but not past the terminal velocity";
  // The larger piece has a larger tau and a deeper terminal velocity, so it gains more downward
  // speed in the same step.
  EXPECT_LT(r[2].vy, r[0].vy) << "a bigger piece falls faster";
}

// Models the floor response step by step. Floor contact needs collisions on (row factor x Collide
// > 0), Ground above 0.5 and gravity above 0.05. Gravity exactly 0.05 gets no floor, 0.051 does.
TEST_F(DebrisTest, FloorBounceRestAndWhoMeetsTheFloor) {
  const float dt = 1.0f / 60.0f;
  struct Case {
    const char* what;
    int material;
    float collide, ground, grav, y0, vy0;
    bool floor;
  } cases[] = {
      {"bounce", kSolid, 1.0f, 1.0f, 4.9f, 0.045f, -1.0f, true},
      {"settles below 0.06", kSolid, 1.0f, 1.0f, 4.9f, 0.0405f, -0.02f, true},
      {"Ground 0.5: no floor", kSolid, 1.0f, 0.5f, 4.9f, 0.045f, -1.0f, false},
      {"Ground 0.51: floor", kSolid, 1.0f, 0.51f, 4.9f, 0.045f, -1.0f, true},
      {"Collide 0", kSolid, 0.0f, 1.0f, 4.9f, 0.045f, -1.0f, false},
      {"Light never collides", kLight, 1.0f, 1.0f, 4.9f, 0.045f, -1.0f, false},
      {"gravity 0.05 never meets the floor", kSolid, 1.0f, 1.0f, 0.05f, 0.0402f, -0.5f, false},
      {"gravity just above 0.05 does", kSolid, 1.0f, 1.0f, 0.051f, 0.0402f, -0.5f, true},
  };
  const qfx::DebrisInputs in = QuietInputs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qfx::FrameContext f = Frame(c.material, 1.0f, c.collide, c.ground, dt);
    ASSERT_TRUE(sys.Prepare(f));
    FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
    Piece p;
    p.x = 0.5f, p.y = c.y0, p.vx = 0.5f, p.vy = c.vy0, p.life = 1.0f, p.grav = c.grav, p.spin = 2.0f;
    p.size = 0.02f, p.lifeS = 1.0f, p.tilt = 0.5f, p.tiltS = 1.0f;
    Seed({p});
    sys.Step(f, in);
    const Piece r = Read()[0];

    const qfx::DebrisMaterial& m = Row(c.material);
    const double tau = TauOf(m, p.size);
    const Relaxed ry = Relax(p.vy, -p.grav * tau, tau, dt), rx = Relax(p.vx, 0.0, tau, dt);
    // Floor line for a piece is 0.03 plus half its size: 0.04 for size 0.02.
    const double fy = 0.03 + p.size * 0.5;
    double y = p.y + ry.dx, vy = ry.v, vx = rx.v, tilt = p.tilt, tiltS = p.tiltS, spin = p.spin;
    Turbulence(m, 0, sys.FrameCounter(), dt, &vx, &vy);
    // Every case must fall below the floor line after drag; otherwise the no-floor cases would
    // pass without testing anything.
    ASSERT_LT(y, fy) << c.what << ": the case must reach the floor line";
    if (c.floor) {
      y = fy;
      // Reflected speed below 0.06 is zeroed so a piece comes to rest. In "settles", -0.02 x mRest
      // is far below it.
      vy = -vy * m.mRest;
      if (vy < 0.06) vy = 0.0;
      // On contact, horizontal velocity loses 0.7 mFric at once and then decays by e^(-6 mFric
      // dt). Spin keeps 40 % and tilt speed keeps 30 %; tilt moves a quarter of the way to flat.
      vx *= 1.0 - m.mFric * 0.7;
      spin *= 0.4;
      tiltS *= 0.3;
      vx *= std::exp(-dt * 6.0 * m.mFric);
      tilt = tilt + (0.0 - tilt) * 0.25;  // 0.5 rad lies down toward 0
    }
    // Tilt advances by its speed in every case, after the floor step.
    tilt += tiltS * dt;
    EXPECT_NEAR(r.y, y, 1e-5) << c.what;
    EXPECT_NEAR(r.vy, vy, 1e-4) << c.what;
    EXPECT_NEAR(r.vx, vx, 1e-5) << c.what;
    EXPECT_NEAR(r.tilt, tilt, 1e-5) << c.what;
    // Angle starts at 0, so after one step it equals the spin that was used, reduced on contact.
    EXPECT_NEAR(r.ang, spin * dt, 1e-5) << c.what;
  }
}

// Side walls reflect only when collisions are on. A reflected piece is clamped to x = 1 or 0 with
// its velocity reversed and scaled by mRest. Without collisions it keeps moving past the edge.
TEST_F(DebrisTest, FrameSidesReflectOnlyWithCollisions) {
  const float dt = 1.0f / 60.0f;
  struct Case {
    int material;
    float collide;
    bool reflect;
  } cases[] = {{kSolid, 1.0f, true}, {kSolid, 0.0f, false}, {kLight, 1.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "material " << c.material << ", collide " << c.collide);
    const qfx::FrameContext f = Frame(c.material, 1.0f, c.collide, 1.0f, dt);
    ASSERT_TRUE(sys.Prepare(f));
    FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
    Piece right, left;
    right.x = 0.995f, right.y = 0.5f, right.vx = 1.0f, right.life = 1.0f, right.size = 0.02f;
    left = right, left.x = 0.005f, left.vx = -1.0f;
    Seed({right, left});
    sys.Step(f, QuietInputs());
    const std::vector<Piece> r = Read();
    const qfx::DebrisMaterial& m = Row(c.material);
    const double tau = TauOf(m, 0.02);
    const Relaxed rx = Relax(1.0, 0.0, tau, dt);
    // Guards the case: the drift must carry the right piece past x = 1, or there would be nothing
    // to reflect.
    ASSERT_GT(0.995 + rx.dx, 1.0);
    // The left piece mirrors the right one, so its drag result is the same with the sign flipped.
    // Turbulence is per piece index, 0 and 1.
    double v0 = rx.v, v1 = -rx.v, unused = 0.0;
    Turbulence(m, 0, sys.FrameCounter(), dt, &v0, &unused);
    Turbulence(m, 1, sys.FrameCounter(), dt, &v1, &unused);
    if (c.reflect) {
      EXPECT_NEAR(r[0].x, 1.0f, 1e-6);
      EXPECT_NEAR(r[0].vx, -v0 * m.mRest, 1e-5);
      EXPECT_NEAR(r[1].x, 0.0f, 1e-6);
      EXPECT_NEAR(r[1].vx, -v1 * m.mRest, 1e-5);
    } else {
      EXPECT_NEAR(r[0].x, 0.995 + rx.dx, 1e-5) << c.material;
      EXPECT_NEAR(r[0].vx, v0, 1e-5);
      EXPECT_NEAR(r[1].x, 0.005 - rx.dx, 1e-5);
      EXPECT_NEAR(r[1].vx, v1, 1e-5);
    }
  }
}

// Kill box: x and the bottom allow 0.2 beyond the frame, the top allows 0.35. The pairs straddle
// each limit by 0.01. Collide 0 keeps walls from moving the pieces first.
TEST_F(DebrisTest, PiecesDieOutsideTheBoxWithALargerTopMargin) {
  const qfx::FrameContext f = Frame(kSolid, 1.0f, 0.0f);
  ASSERT_TRUE(sys.Prepare(f));
  FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
  struct Case {
    float x, y;
    bool alive;
  } cases[] = {{0.5f, 1.34f, true},  {0.5f, 1.36f, false}, {1.19f, 0.5f, true},  {1.21f, 0.5f, false},
               {-0.19f, 0.5f, true}, {-0.21f, 0.5f, false}, {0.5f, -0.19f, true}, {0.5f, -0.21f, false}};
  std::vector<Piece> pieces;
  for (const Case& c : cases) {
    Piece p;
    p.x = c.x, p.y = c.y, p.life = 1.0f, p.size = 0.02f, p.lifeS = 1.0f;  // no gravity, at rest
    pieces.push_back(p);
  }
  Seed(pieces);
  sys.Step(f, QuietInputs());
  const std::vector<Piece> r = Read();
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(r[i].life > 0.0f, cases[i].alive) << cases[i].x << ", " << cases[i].y;
}

// Each step subtracts dt / (mLife x lifeS), with Solid's span of 2.2 s. A factor of 0.1 or less
// counts as 1.
TEST_F(DebrisTest, LifeRunsOutAfterLifeTimesLifeSpanFactor) {
  const float dt = 1.0f / 15.0f;
  const qfx::FrameContext f = Frame(kSolid, 1.0f, 0.0f, 1.0f, dt);
  ASSERT_TRUE(sys.Prepare(f));
  FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
  Piece a;
  a.x = 0.5f, a.y = 0.5f, a.life = 1.0f, a.size = 0.02f, a.lifeS = 0.8f;  // lives 2.2 x 0.8 = 1.76 s
  Piece b = a;
  b.x = 0.3f, b.lifeS = 0.05f;  // a factor of 0.1 or less counts as 1: 2.2 s
  Seed({a, b});
  const qfx::DebrisInputs in = QuietInputs();
  sys.Step(f, in);
  std::vector<Piece> r = Read();
  EXPECT_NEAR(r[0].life, 1.0 - dt / 1.76, 1e-5);
  EXPECT_NEAR(r[1].life, 1.0 - dt / 2.2, 1e-5);
  // 1.76 s is 26.4 frames of 1/15 s: alive after 26, dead after 27.
  for (int frame = 2; frame <= 26; ++frame) sys.Step(f, in);
  r = Read();
  EXPECT_GT(r[0].life, 0.0f);
  EXPECT_NEAR(r[0].life, 1.0 - 26.0 / 26.4, 1e-4);
  sys.Step(f, in);
  r = Read();
  EXPECT_EQ(r[0].life, 0.0f) << "life is stored clamped at 0";
  EXPECT_GT(r[1].life, 0.0f);
}

// Body contact uses the large blur's gradient as the surface normal. The incoming normal velocity
// is reflected with mRest and the tangent keeps 1 - mFric, both scaled by the effective collide
// strength. Contact is skipped for pieces younger than 0.08 s or away from the body's depth.
TEST_F(DebrisTest, BodyContactScalesWithCollide) {
  const float dt = 1.0f / 60.0f;
  // Inside the body everywhere; the large blur rises to the right, so the outward normal is -x.
  qfx::DebrisInputs in;
  // Channel 2 rises with u, so the gradient points +x and the outward normal is -x. A piece moving
  // right at vx = 1 is moving into the body.
  in.maskField = Field(64, 64, [](float u, float) { return std::array<float, 4>{1.0f, 0.5f, u, 1.0f}; });
  in.physField = Field(8, 8, [](float, float) { return std::array<float, 4>{0, 0, 0, 0}; });
  struct Case {
    const char* what;
    int material;
    float collide, life, z, strength;  // strength: the effective mCollide, 0 = no contact
  } cases[] = {
      {"full", kSolid, 1.0f, 0.5f, 0.0f, 1.0f},
      {"half", kSolid, 0.5f, 0.5f, 0.0f, 0.5f},
      {"off", kSolid, 0.0f, 0.5f, 0.0f, 0.0f},
      {"Light", kLight, 1.0f, 0.5f, 0.0f, 0.0f},
      {"younger than 0.08 s", kSolid, 1.0f, 0.99f, 0.0f, 0.0f},
      {"out of the body's depth", kSolid, 1.0f, 0.5f, 0.3f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qfx::FrameContext f = Frame(c.material, 1.0f, c.collide, 1.0f, dt);
    ASSERT_TRUE(sys.Prepare(f));
    FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
    Piece p;
    p.x = 0.5f, p.y = 0.5f, p.vx = 1.0f, p.vy = 0.5f, p.life = c.life, p.size = 0.021f, p.lifeS = 1.0f, p.z = c.z;
    Seed({p});
    sys.Step(f, in);
    const Piece r = Read()[0];

    const qfx::DebrisMaterial& m = Row(c.material);
    const double tau = TauOf(m, p.size);
    const Relaxed rx = Relax(p.vx, 0.0, tau, dt), ry = Relax(p.vy, 0.0, tau, dt);
    double x = p.x + rx.dx, vx = rx.v, vy = ry.v, spin = 0.0, tiltS = 0.0;
    Turbulence(m, 0, sys.FrameCounter(), dt, &vx, &vy);
    if (c.strength > 0.0f) {
      // n = (-1, 0): vn = -vx < 0; the normal part reflects with mRest, the tangent keeps 1 - mFric.
      const double rest = m.mRest * c.strength, fric = m.mFric * c.strength;
      // Spin and tilt speed come from the tangential and normal velocity before reflection. That
      // is why they are computed before vx and vy are overwritten.
      spin = vy * 40.0 * fric;
      tiltS = vx * 6.0 * fric;
      vx = -rest * vx;
      vy = vy * (1.0 - fric);
      // Push-out along the normal: 0.004 at full strength, scaled like the other terms.
      x -= 0.004 * c.strength;  // push-out with the small blur at 0.5
    }
    EXPECT_NEAR(r.vx, vx, 1e-5) << c.what;
    EXPECT_NEAR(r.vy, vy, 1e-5) << c.what;
    EXPECT_NEAR(r.x, x, 1e-5) << c.what;
    EXPECT_NEAR(r.ang, spin * dt, 1e-4) << c.what;
    EXPECT_NEAR(r.tilt, tiltS * dt, 1e-5) << c.what;
  }
}

// >>birth -----------------------------------------------------------------------------------------

class DebrisBirthTest : public DebrisTest {
 protected:
  // Fields on which the first candidate place always passes: every texel on the edge band
  // (large blur 0.5), the body moving right at 0.5 field units/s (speed 0.8), no motion field.
  qfx::DebrisInputs Open() {
    // Channel 0 of physField = 0.5 reads as body speed 0.8 in the birth formulas below. Together
    // with an edge band everywhere, every dead piece whose spawn hash passes is born at its first
    // candidate place.
    qfx::DebrisInputs in;
    in.maskField = Field(8, 8, [](float, float) { return std::array<float, 4>{1.0f, 0.5f, 0.5f, 1.0f}; });
    in.physField = Field(8, 8, [](float, float) { return std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.0f}; });
    return in;
  }
  void OpaqueOutput() {
    // Fully opaque output passes the 60 % alpha condition for birth everywhere.
    FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 255, 255}; });
  }
  // Pieces whose spawn hash is clearly below / above the chance (float rounding stays clear).
  static void Expected(float seed, float chance, std::set<int>* born, std::set<int>* dead) {
    for (int i = 0; i < DebrisSystem::kPieces; ++i) {
      const float h = H21(float(i), seed);
      if (h < chance - 2e-3f) born->insert(i);
      if (h > chance + 2e-3f) dead->insert(i);
    }
  }
};

// Piece i is born when H21(i, seed) is below the spawn chance. The chance is amount x a material
// factor, capped at 0.95: Sand/Dust gives 1 x 0.6 x 3 = 1.8, capped.
TEST_F(DebrisBirthTest, FirstFrameSeedSpawnChanceAndCap) {
  struct Case {
    int material;
    float amount, chance;
  } cases[] = {
      {kSandDust, 1.0f, 0.95f},  // 1 x 0.6 x 3 = 1.8, capped
      {kFragment, 0.5f, 0.3f},
      {kWater, 0.25f, 0.33f},
  };
  const float seed = 0.61803f + 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "material " << c.material << ", amount " << c.amount);
    // Released and reset per case, so every material sees the same first-frame seed and empty
    // state.
    sys.Release();
    sys.SetFrameCounter(0);
    const qfx::FrameContext f = Frame(c.material, c.amount);
    ASSERT_TRUE(sys.Prepare(f));
    OpaqueOutput();
    sys.Step(f, Open());
    const std::vector<Piece> r = Read();
    std::set<int> born, dead;
    Expected(seed, c.chance, &born, &dead);
    ASSERT_GT(born.size(), 10u);
    ASSERT_GT(dead.size(), 0u) << "the seed must leave some pieces above the chance";
    for (int i : born) {
      EXPECT_EQ(r[i].life, 1.0f) << c.material << " piece " << i;
      EXPECT_EQ(r[i].born, 1.0f);
      // The first candidate place: q = (h21(1.37 i, 1.1 seed), h21(i, 1.7 seed + 3)).
      EXPECT_NEAR(r[i].x, H21(float(i) * 1.37f, seed * 1.1f), 2e-3) << i;
      EXPECT_NEAR(r[i].y, H21(float(i), seed * 1.7f + 3.0f), 2e-3) << i;
    }
    for (int i : dead) {
      EXPECT_EQ(r[i].life, 0.0f) << c.material << " piece " << i;
      EXPECT_EQ(r[i].born, 0.0f);
    }
  }
}

// A birth is written by four state passes. Each pass recomputes the same hashes and stores its own
// results, so the values must agree across groups. The checks invert the stored values back to the
// hash values.
TEST_F(DebrisBirthTest, FourStagesComputeTheSameBirth) {
  const qfx::FrameContext f = Frame(kSandDust, 1.0f);
  ASSERT_TRUE(sys.Prepare(f));
  OpaqueOutput();
  sys.Step(f, Open());
  const std::vector<Piece> r = Read();
  const qfx::DebrisMaterial& m = Row(kSandDust);
  // Smoothstep of the body speed between 0.15 and 1.2: t = 0.65 / 1.05 = 0.619, strong = 0.675.
  const double spd = 0.8, t = (spd - 0.15) / 1.05, strong = t * t * (3.0 - 2.0 * t);
  const double sMid = 0.5 * (double(m.mSizeMin) + m.mSizeMax);
  const float seed = DebrisSystem::SeedFor(1);
  int checked = 0;
  for (int i = 0; i < DebrisSystem::kPieces; ++i) {
    if (r[i].born < 0.5f) continue;
    ++checked;
    // Each stage stores different consequences of the same four random numbers hh.
    const double hx = r[i].phase / 97.0;                                                 // stage 2
    EXPECT_NEAR(hx, H21(float(i), seed + 7.0f), 2e-3) << i;
    EXPECT_NEAR(r[i].grav, m.mG * (0.8 + 0.4 * hx), 1e-4) << i;                         // stage 1
    // Inverts zs = (hw - 0.5) x 2 x (mPop x 1.8 + 0.15) x (0.4 + strong) to recover hw.
    const double hw = r[i].zs / (2.0 * (m.mPop * 1.8 + 0.15) * (0.4 + strong)) + 0.5;  // stage 3
    const double hz = r[i].tiltS / (2.0 * 0.4 * (0.4 + strong)) + 0.5;                 // stage 3
    EXPECT_NEAR(hw, H21(seed * 0.7f, float(i) + 11.0f), 2e-3) << i;
    // (hz is not compared with a CPU hash: the shader compiler may fold i x 3 x 456.21 into one
    // product, and the hash of such large arguments is not reproducible across that.)
    const double size = std::min(std::max(sMid * (0.65 + 0.7 * hz) * std::exp((hw - 0.5) * 1.9), m.mSizeMin * 0.4),
                                 m.mSizeMax * 2.0);
    EXPECT_NEAR(r[i].size, size, 1e-5) << i;                                             // stage 2
    // Life-span factor is 0.6 + 0.8 x fract(7.31 hx + hw), so it lies in [0.6, 1.4).
    const double lifeS = 0.6 + 0.8 * (hx * 7.31 + hw - std::floor(hx * 7.31 + hw));
    EXPECT_NEAR(r[i].lifeS, lifeS, 2e-3) << i;
    // Stage 0: inherited body velocity (0.8, 0) x mInherit, a random kick, mass lag.
    const double hy = H21(float(i) + 9.0f, seed);
    // Heavier pieces get less of the random kick (divided by sqrt of the clamped mass ratio) but
    // the same inherited body velocity.
    const double massK = std::min(std::max(size / sMid, 0.4), 2.5);
    const double inh = 0.8 * m.mInherit;
    const double vx = ((hx - 0.5) * 0.14 * (0.5 + strong)) / std::sqrt(massK) +
                      inh * (0.7 + 0.6 * (hy * 5.3 - std::floor(hy * 5.3)));
    const double vy = ((hy - 0.5) * 0.14 * (0.5 + strong)) / std::sqrt(massK);
    EXPECT_NEAR(r[i].vx, vx, 2e-3) << i;
    EXPECT_NEAR(r[i].vy, vy, 2e-3) << i;
    // Newborns start in the body's plane.
    EXPECT_EQ(r[i].z, 0.0f);
  }
  EXPECT_GT(checked, 20);
}

// The frame counter wraps at 9973: stepping from 9972 leaves it at 0 with seed 1.0. The next step
// uses counter 1 and the first frame's seed again. The two sets must differ, or the test could not
// tell the seeds apart.
TEST_F(DebrisBirthTest, SeedCyclesWithPeriod9973) {
  const qfx::FrameContext f = Frame(kFragment, 0.5f);
  ASSERT_TRUE(sys.Prepare(f));
  OpaqueOutput();
  const qfx::DebrisInputs in = Open();
  auto bornSet = [&]() {
    std::set<int> s;
    const std::vector<Piece> r = Read();
    for (int i = 0; i < DebrisSystem::kPieces; ++i)
      if (r[i].born > 0.5f) s.insert(i);
    return s;
  };
  auto expectMatches = [&](float seed, const std::set<int>& got) {
    std::set<int> born, dead;
    Expected(seed, 0.3f, &born, &dead);
    for (int i : born) EXPECT_TRUE(got.count(i)) << "seed " << seed << " piece " << i;
    for (int i : dead) EXPECT_FALSE(got.count(i)) << "seed " << seed << " piece " << i;
  };
  // Debris frame 9973 wraps to seed 1.0; frame 9974 repeats the first frame's seed.
  sys.SetFrameCounter(9972);
  // Clearing the state before each step lets every piece be a spawn candidate, so the born set
  // depends on the seed alone.
  Seed({});
  sys.Step(f, in);
  EXPECT_EQ(sys.FrameCounter(), 0);
  const std::set<int> wrapped = bornSet();
  expectMatches(1.0f, wrapped);
  Seed({});
  sys.Step(f, in);
  const std::set<int> again = bornSet();
  expectMatches(0.61803f + 1.0f, again);
  EXPECT_NE(wrapped, again);
}

// Late in the seed's period the random draws stay as varied as early on: over 101 debris
// frames, every dead piece is offered a fresh first candidate place each frame (on open fields
// the first candidate is taken, so a newborn's place is that draw). A seed that grew with the
// frame counter lost its low bits in the hash's float products and repeated a few places.
TEST_F(DebrisBirthTest, CandidatePlacesStayDistinctLateInTheSeedPeriod) {
  // At chance 0.95 almost every piece is born every frame, giving about 9000 places per run to
  // compare.
  const qfx::FrameContext f = Frame(kSandDust, 1.0f);  // spawn chance 0.95
  ASSERT_TRUE(sys.Prepare(f));
  OpaqueOutput();
  const qfx::DebrisInputs in = Open();
  auto distinctDraws = [&](int firstFrame) {
    std::set<std::pair<float, float>> places;
    int births = 0;
    // Setting the counter one below the first frame makes the first Step run at exactly
    // firstFrame.
    sys.SetFrameCounter(firstFrame - 1);
    for (int frame = firstFrame; frame <= firstFrame + 100; ++frame) {
      Seed({});
      sys.Step(f, in);
      for (const Piece& p : Read()) {
        if (p.born < 0.5f) continue;
        ++births;
        places.insert({p.x, p.y});
      }
    }
    EXPECT_GT(births, 101 * DebrisSystem::kPieces * 8 / 10) << "from frame " << firstFrame;
    return int(places.size());
  };
  const int early = distinctDraws(100);
  const int late = distinctDraws(6000);
  EXPECT_GT(early, 101 * DebrisSystem::kPieces * 8 / 10);
  // Late draws may lose at most 5 % of distinct places compared with early ones.
  EXPECT_GE(late, early * 95 / 100) << "early " << early << ", late " << late;
}

// Every seed of the period is different in float32 and stays in [1, 2).
TEST(DebrisSeed, EverySeedOfThePeriodIsDistinctAndSmall) {
  // SeedFor is checked over a whole period: each value lies in [1, 2), all differ, and the period
  // wraps exactly.
  std::set<float> seeds;
  for (int counter = 0; counter < DebrisSystem::kSeedPeriod; ++counter) {
    const float seed = DebrisSystem::SeedFor(counter);
    EXPECT_GE(seed, 1.0f);
    EXPECT_LT(seed, 2.0f);
    seeds.insert(seed);
  }
  EXPECT_EQ(int(seeds.size()), DebrisSystem::kSeedPeriod);
  EXPECT_EQ(DebrisSystem::SeedFor(DebrisSystem::kSeedPeriod), DebrisSystem::SeedFor(0));
}

// Birth needs three conditions at once: the large blur inside the edge band, output alpha of at
// least 0.6, and motion history. The tolerances of one texel cover linear filtering at the
// boundaries.
TEST_F(DebrisBirthTest, BornOnlyOnTheOpaqueMovingEdgeBand) {
  // Large blur = x: the edge band is x in [0.175, 0.825]. Output at least 60 % opaque only for
  // x < 0.5 (alpha 160 / 255 there, 140 / 255 right of it). Motion history 0 above y = 0.5.
  const qfx::FrameContext f = Frame(kSandDust, 1.0f);
  ASSERT_TRUE(sys.Prepare(f));
  // 160/255 = 0.63 passes the 0.6 alpha threshold and 140/255 = 0.55 fails, so births stop at x =
  // 0.5.
  FillEffectOutput([](int x, int) { return std::array<int, 4>{0, 0, 0, x < kW / 2 ? 160 : 140}; });
  qfx::DebrisInputs in;
  in.maskField = Field(64, 64, [](float u, float) { return std::array<float, 4>{1.0f, 0.5f, u, 1.0f}; });
  in.physField = Field(8, 8, [](float, float) { return std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.0f}; });
  in.motionField = Field(64, 64, [](float, float v) { return std::array<float, 4>{v < 0.5f ? 1.0f : 0.0f, 0, 0, 0}; });
  sys.Step(f, in);
  std::vector<Piece> r = Read();
  int born = 0;
  for (const Piece& p : r) {
    if (p.born < 0.5f) continue;
    ++born;
    EXPECT_GE(p.x, 0.175f - 1e-3f);
    EXPECT_LE(p.x, 0.5f + 1.0f / kW) << "born where the output is under 60 % opaque";
    EXPECT_LE(p.y, 0.5f + 1.0f / 64) << "born where nothing moves";
  }
  EXPECT_GT(born, 10);

  // Without a motion field the top half counts as moving.
  Seed({});
  // A zero motion texture means no motion field. Births then need no motion history, so pieces may
  // appear above y = 0.5.
  in.motionField = 0;
  sys.Step(f, in);
  r = Read();
  int top = 0;
  for (const Piece& p : r)
    if (p.born > 0.5f && p.y > 0.55f) ++top;
  EXPECT_GT(top, 0);
}

// A still body sheds only drips, and only materials that drip shed them. A drip needs an outward
// normal pointing down and H21(i + 3, 2.3 seed) <= 0.25. It starts straight down at 0.05 with no
// depth speed.
TEST_F(DebrisBirthTest, StillSubjectShedsOnlyDripsFromDownwardNormals) {
  // Still body; large blur 0.3 + 0.8 min(y, 1 - y): rising below y = 0.5 (outward normal
  // down), falling above (normal up). The whole frame is on the edge band and opaque.
  qfx::DebrisInputs in;
  // 128 texels in v resolve the peak at v = 0.5 finely, so the 0.005 tolerance on y holds.
  in.maskField = Field(8, 128, [](float, float v) {
    return std::array<float, 4>{1.0f, 0.5f, 0.3f + 0.8f * std::min(v, 1.0f - v), 1.0f};
  });
  in.physField = Field(8, 8, [](float, float) { return std::array<float, 4>{0, 0, 0, 0}; });

  for (int material : {kSolid, kSparks, kWater}) {
    SCOPED_TRACE("material " + std::to_string(material));
    // Released and reset per material so each one sees the same first-frame seed.
    sys.Release();
    sys.SetFrameCounter(0);
    const qfx::FrameContext f = Frame(material, 1.0f);
    ASSERT_TRUE(sys.Prepare(f));
    OpaqueOutput();
    sys.Step(f, in);
    const std::vector<Piece> r = Read();
    const float seed = DebrisSystem::SeedFor(1);
    int born = 0;
    for (int i = 0; i < DebrisSystem::kPieces; ++i) {
      if (r[i].born < 0.5f) continue;
      ++born;
      EXPECT_LT(r[i].y, 0.5f + 0.005f) << "piece " << i << " dripped from an upward normal";
      EXPECT_LE(H21(float(i) + 3.0f, seed * 2.3f), 0.25f + 2e-3f) << "piece " << i;
      EXPECT_EQ(r[i].vx, 0.0f);
      EXPECT_NEAR(r[i].vy, -0.05f, 1e-6);
      EXPECT_EQ(r[i].zs, 0.0f);
    }
    if (material == kWater)
      EXPECT_GT(born, 5) << "Water drips";
    else
      EXPECT_EQ(born, 0) << "material " << material << " does not drip";
  }
}
