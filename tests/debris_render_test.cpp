// Debris atlas capture and drawing pass: seeded pieces and atlas, one debris step on llvmpipe,
// the finished frame read back from a float host target and compared with hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/debris_fixture.h"

using namespace debristest;
using qfx::DebrisSystem;

namespace {

const float* Px(const std::vector<float>& img, float u, float v) {
  const int x = std::min(std::max(int(std::floor(u * DebrisTest::kW)), 0), DebrisTest::kW - 1);
  const int y = std::min(std::max(int(std::floor(v * DebrisTest::kH)), 0), DebrisTest::kH - 1);
  return qfxtest::Texel(img, DebrisTest::kW, x, y);
}

}  // namespace

TEST_F(DebrisTest, WithoutLivePiecesTheOutputIsTheEffectOutputClamped) {
  const qfx::FrameContext f = Frame(kSolid);
  ASSERT_TRUE(sys.Prepare(f));
  // Colour above alpha in many texels: the draw must clamp it.
  auto pattern = [](int x, int y) { return std::array<int, 4>{x * 8, y * 8, 200, (x + y) * 4}; };
  FillEffectOutput(pattern);
  // Dead pieces near the bottom edge cast no contact shadow.
  Piece dead;
  dead.x = 0.5f, dead.y = 0.04f, dead.size = 0.1f;
  Piece dead2 = dead;
  dead2.x = 0.2f, dead2.y = 0.5f;
  Seed({dead, dead2});
  const qfx::DebrisInputs in = QuietInputs();
  sys.Step(f, in);
  const std::vector<float> out = ReadHost();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::array<int, 4> p = pattern(x, y);
      const float a = p[3] / 255.0f;
      const float* o = qfxtest::Texel(out, kW, x, y);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(o[c], std::min(p[c] / 255.0f, a), 1e-5) << x << "," << y << " c" << c;
      ASSERT_NEAR(o[3], a, 1e-5) << x << "," << y;
    }

  // The same piece alive does darken the empty floor beside it, out of its own reach.
  FillEffectOutput([](int, int) { return std::array<int, 4>{0, 0, 0, 0}; });
  Piece live = dead;
  live.y = 0.05f, live.life = 1.0f, live.lifeS = 1.0f;
  Seed({live});
  sys.Step(f, in);
  const std::vector<float> lit = ReadHost();
  const float* o = qfxtest::Texel(lit, kW, 22, 0);  // 0.2 right of the piece, bottom row
  EXPECT_GT(o[3], 0.02f);
  EXPECT_EQ(o[0], 0.0f);
}

TEST_F(DebrisTest, PiecesInFrontCoverTheSubjectPiecesBehindShowOnlyThroughTransparency) {
  const qfx::FrameContext f = Frame(kSandDust);  // grain: a soft round dot
  ASSERT_TRUE(sys.Prepare(f));
  // Opaque red subject on the left half, transparent right half; every tile green.
  FillEffectOutput([](int x, int) { return x < kW / 2 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 0, 0}; });
  FillAtlas(0, 255, 0, 255);
  Piece front, behindOpaque, behindClear;
  front.x = 0.3f, front.y = 0.5f, front.life = 1.0f, front.size = 0.1f, front.lifeS = 1.0f, front.z = -0.3f;
  behindOpaque = front, behindOpaque.x = 0.25f, behindOpaque.y = 0.15f, behindOpaque.z = 0.3f;
  behindClear = front, behindClear.x = 0.75f, behindClear.y = 0.75f, behindClear.z = 0.3f;
  Seed({front, behindOpaque, behindClear});
  sys.Step(f, QuietInputs());
  const std::vector<float> out = ReadHost();

  // Projected centres: O + (p - O) x 2 / (2 + z).
  auto centre = [](const Piece& p) {
    const float persp = 2.0f / (2.0f + p.z);
    return std::array<float, 2>{0.5f + (p.x - 0.5f) * persp, 0.5f + (p.y - 0.5f) * persp};
  };
  // Coverage at the centre: depth of field 1 - min(|z| x 0.35, 0.6) x 0.35, life still ~1.
  const float m = 1.0f - 0.3f * 0.35f * 0.35f;
  // Grain colour: the tile's green x (0.8 + 0.4 h21(i, 3)), lit by the key light face-on
  // (0.34 + 0.8 x 0.6202), phase 0 gives the variety factor 0.72.
  auto green = [](int i) { return std::min((0.8f + 0.4f * H21(float(i), 3.0f)) * (0.34f + 0.8f * 0.6202f), 1.0f) * 0.72f; };

  const auto cf = centre(front);
  const float* o = Px(out, cf[0], cf[1]);
  EXPECT_NEAR(o[3], 1.0f, 1e-4);
  EXPECT_NEAR(o[0], 1.0f - m, 0.01f) << "only the rim of red shows through the piece";
  EXPECT_NEAR(o[1], m * green(0), 0.01f);

  const auto cb = centre(behindOpaque);
  o = Px(out, cb[0], cb[1]);
  EXPECT_NEAR(o[0], 1.0f, 1e-5) << "hidden behind the opaque subject";
  EXPECT_NEAR(o[1], 0.0f, 1e-5);
  EXPECT_NEAR(o[3], 1.0f, 1e-5);

  const auto cc = centre(behindClear);
  o = Px(out, cc[0], cc[1]);
  EXPECT_NEAR(o[3], m, 0.01f) << "seen where the output is transparent";
  EXPECT_NEAR(o[1], m * green(2) * (1.0f - 0.3f * 0.18f), 0.01f) << "far pieces are dimmer";
  EXPECT_NEAR(o[0], 0.0f, 1e-4);
}

TEST_F(DebrisTest, OutputIsValidPremultipliedColourForEveryMaterial) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  auto range = [&](float lo, float hi) { return lo + (hi - lo) * u01(rng); };
  for (int material = kFragment; material <= kDigital; ++material) {
    const qfx::FrameContext f = Frame(material, 1.0f, 1.0f, 1.0f, 1.0f / 30.0f);
    ASSERT_TRUE(sys.Prepare(f));
    FillEffectOutput([&](int, int) {
      return std::array<int, 4>{int(range(0, 255)), int(range(0, 255)), int(range(0, 255)), u01(rng) < 0.5f ? 0 : int(range(0, 255))};
    });
    FillAtlas(int(range(0, 255)), int(range(0, 255)), 40, 220);
    std::vector<Piece> pieces(60);
    for (Piece& p : pieces) {
      p.x = range(0.0f, 1.0f), p.y = range(0.0f, 1.0f), p.vx = range(-2, 2), p.vy = range(-2, 2);
      p.life = range(0.02f, 1.0f), p.grav = range(-1, 5), p.ang = range(-6, 6), p.spin = range(-5, 5);
      p.size = range(0.005f, 0.15f), p.phase = range(0, 97), p.lifeS = range(0.6f, 1.4f);
      p.z = range(-1.0f, 3.0f), p.zs = range(-1, 1), p.tilt = range(-6, 6), p.tiltS = range(-3, 3);
    }
    Seed(pieces);
    sys.Step(f, QuietInputs());
    const std::vector<float> out = ReadHost();
    int changed = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      const float* o = &out[i];
      for (int c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(o[c])) << "material " << material;
      ASSERT_GE(o[3], 0.0f);
      ASSERT_LE(o[3], 1.0f);
      for (int c = 0; c < 3; ++c) {
        ASSERT_GE(o[c], 0.0f) << "material " << material;
        ASSERT_LE(o[c], o[3]) << "material " << material;
      }
      if (o[3] > 0.0f && std::fabs(o[1] - o[0]) > 0.0f) ++changed;
    }
    EXPECT_GT(changed, 0) << "material " << material << " drew nothing";
  }
}

TEST_F(DebrisTest, AtlasSnapshotsNewbornPiecesAndKeepsTheOtherTiles) {
  const float dt = 1.0f / 60.0f;
  const qfx::FrameContext f = Frame(kGasFire, 1.0f, 1.0f, 1.0f, dt);  // big pieces
  ASSERT_TRUE(sys.Prepare(f));
  // Red rises 8 per texel to the right; opaque everywhere. Old tiles are yellow.
  FillEffectOutput([](int x, int) { return std::array<int, 4>{x * 8, 0, 255, 255}; });
  FillAtlas(255, 255, 0, 255);
  qfx::DebrisInputs in;
  in.maskField = Field(8, 8, [](float, float) { return std::array<float, 4>{1.0f, 0.5f, 0.5f, 1.0f}; });
  in.physField = Field(8, 8, [](float, float) { return std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.0f}; });
  Seed({});
  sys.Step(f, in);
  const std::vector<Piece> r = Read();
  const std::vector<float> atlas = qfxtest::ReadTextureFloat(sys.AtlasTexture(sys.CurrentSet()),
                                                             DebrisSystem::kAtlasWidth, DebrisSystem::kAtlasHeight);
  // Red of the effect output at frame coordinate x (linear between texel centres, clamped).
  auto redAt = [](double x) {
    const double t = std::min(std::max(x * kW - 0.5, 0.0), double(kW - 1));
    return t * 8.0 / 255.0;
  };
  int born = 0, kept = 0, checkedEdges = 0;
  for (int i = 0; i < DebrisSystem::kPieces; ++i) {
    const int tx = (i % 12) * 32, ty = (i / 12) * 32;
    const float* mid = qfxtest::Texel(atlas, DebrisSystem::kAtlasWidth, tx + 16, ty + 16);
    if (r[i].born < 0.5f) {
      ++kept;
      EXPECT_NEAR(mid[0], 1.0f, 1e-6);
      EXPECT_NEAR(mid[1], 1.0f, 1e-6);
      continue;
    }
    ++born;
    // Texel 16 of 32 sits at loc = 1/32 of the half-side right of the centre.
    const double size = r[i].size;
    EXPECT_NEAR(mid[0], redAt(r[i].x + size / 32.0), 3.0 / 255.0) << "piece " << i;
    EXPECT_NEAR(mid[1], 0.0f, 1e-6);
    EXPECT_NEAR(mid[2], 1.0f, 1e-6);
    if (r[i].x - size > 0.05 && r[i].x + size < 0.95) {
      ++checkedEdges;
      const float* left = qfxtest::Texel(atlas, DebrisSystem::kAtlasWidth, tx, ty + 16);
      const float* right = qfxtest::Texel(atlas, DebrisSystem::kAtlasWidth, tx + 31, ty + 16);
      // Edge texel centres are at loc = -+31/32 of the radius.
      EXPECT_NEAR(right[0] - left[0], redAt(r[i].x + size * 31 / 32) - redAt(r[i].x - size * 31 / 32), 3.0 / 255.0)
          << "piece " << i;
    }
  }
  EXPECT_GT(born, 10);
  EXPECT_GT(kept, 0);
  EXPECT_GT(checkedEdges, 3);
}
