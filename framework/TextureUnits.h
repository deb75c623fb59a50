// Every texture unit a program of ours samples, one list per program family. Units only have to
// differ within one program; each family's list is checked below for overlap, so a unit added to
// a family cannot land on one it already uses.
//
// The main program and the effect's own pre and state passes read the input, the analysis fields
// and the memory targets at the same units, so an effect's GLSL names one sampler layout whichever
// pass it is compiled into.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "framework/UniformTable.h"

namespace qfx {

// >>main program, the effect's pre and state passes and the blit
constexpr GLuint kUnitInput = 0;
constexpr GLuint kUnitMask = 1;
constexpr GLuint kUnitMotion = 3;
constexpr GLuint kUnitPre = 4;
constexpr GLuint kUnitPhys = 5;
constexpr GLuint kUnitReveal = 6;
constexpr GLuint kUnitState = 8;
constexpr GLuint kUnitEcho0 = 9;  // past frames: kUnitEcho0 + i, i < kEchoUnits
constexpr GLuint kEchoUnits = 4;
constexpr GLuint kUnitInertia = 15;

// >>analysis fields (each program samples from unit 0 up)
namespace fieldunit {
// mask (and motion), stabiliser, smoothing, reveal
constexpr GLuint kCurrent = 0;   // the input, or the newest raw mask
constexpr GLuint kPrevious = 1;  // the program's own previous output
constexpr GLuint kHistory = 2;   // the reveal's history
// blurs and the inertia low-pass
constexpr GLuint kSource = 0;
// flow and physics
constexpr GLuint kField = 0;
constexpr GLuint kPhys = 1;
constexpr GLuint kPhysV = 2;
constexpr GLuint kFlow = 3;
constexpr GLuint kRing = 4;
constexpr GLuint kFlowRight = 5;
constexpr GLuint kFlowUp = 6;
constexpr GLuint kRingNear = 7;
}  // namespace fieldunit

// >>debris
namespace debrisunit {
// simulation
constexpr GLuint kSimFx = 0, kSimS0 = 1, kSimS1 = 2, kSimS2 = 3, kSimPhys = 4, kSimField = 5, kSimMotion = 6,
                 kSimS3 = 7;
// atlas
constexpr GLuint kAtlasFx = 0, kAtlasPrev = 1, kAtlasS0 = 2, kAtlasS2 = 3;
// drawing; the plain, marking and copy programs use its units too
constexpr GLuint kDrawFx = 0, kDrawAtlas = 1, kDrawS0 = 2, kDrawS1 = 3, kDrawS2 = 4, kDrawS3 = 5, kDrawReach = 6,
                 kDrawTiles = 7, kDrawShadow = 8, kDrawFxPixel = 9;
// reach
constexpr GLuint kReachS0 = 0, kReachS1 = 1, kReachS2 = 2, kReachS3 = 3;
// tiles and shadow columns
constexpr GLuint kTileReach = 0;
}  // namespace debrisunit

// The samplers of the frame's input and fields in a main, pre or state program, which the effect's
// code reads as it likes. Without motion the motion field's sampler stays at unit 0.
inline std::vector<SamplerRow> FrameSamplers(bool motion) {
  std::vector<SamplerRow> rows = {{"inputTexture", kUnitInput, kNoVariant},
                                  {"maskField", kUnitMask, kNoVariant},
                                  {"physField", kUnitPhys, kNoVariant}};
  if (motion) rows.push_back({"motionField", kUnitMotion, kNoVariant});
  return rows;
}

// Units of one program, none twice and each below the 16 every GL 4.1 driver offers a fragment
// shader.
constexpr bool UnitsAreDistinct(std::initializer_list<GLuint> units) {
  for (const GLuint* a = units.begin(); a != units.end(); ++a) {
    if (*a >= 16) return false;
    for (const GLuint* b = a + 1; b != units.end(); ++b)
      if (*a == *b) return false;
  }
  return true;
}

// The same for a program's sampler rows: the table that sets the units is the one checked.
template <std::size_t N>
constexpr bool UnitsAreDistinct(const SamplerRow (&rows)[N]) {
  for (std::size_t a = 0; a < N; ++a) {
    if (rows[a].unit >= 16) return false;
    for (std::size_t b = a + 1; b < N; ++b)
      if (rows[a].unit == rows[b].unit) return false;
  }
  return true;
}

// Unbinds the texture of every unit of `rows` (the active unit is left at 0): a pass unbinds what
// its program's table names, so a unit added to the table is unbound with the others.
template <std::size_t N>
void UnbindSamplerUnits(const SamplerRow (&rows)[N]) {
  for (const SamplerRow& row : rows) ffglex::BindTexture2D(row.unit, 0);
}

static_assert(UnitsAreDistinct({kUnitInput, kUnitMask, kUnitMotion, kUnitPre, kUnitPhys, kUnitReveal, kUnitState,
                                kUnitEcho0, kUnitEcho0 + 1, kUnitEcho0 + 2, kUnitEcho0 + kEchoUnits - 1, kUnitInertia}),
              "main program units");
static_assert(kUnitEcho0 + kEchoUnits <= kUnitInertia, "past frames end before the inertia field");
static_assert(UnitsAreDistinct({fieldunit::kCurrent, fieldunit::kPrevious, fieldunit::kHistory}), "reveal units");
static_assert(UnitsAreDistinct({fieldunit::kField, fieldunit::kPhys, fieldunit::kPhysV, fieldunit::kFlow,
                                fieldunit::kRing, fieldunit::kFlowRight, fieldunit::kFlowUp, fieldunit::kRingNear}),
              "physics units");
static_assert(UnitsAreDistinct({debrisunit::kSimFx, debrisunit::kSimS0, debrisunit::kSimS1, debrisunit::kSimS2,
                                debrisunit::kSimPhys, debrisunit::kSimField, debrisunit::kSimMotion,
                                debrisunit::kSimS3}),
              "debris simulation units");
static_assert(UnitsAreDistinct({debrisunit::kAtlasFx, debrisunit::kAtlasPrev, debrisunit::kAtlasS0,
                                debrisunit::kAtlasS2}),
              "debris atlas units");
static_assert(UnitsAreDistinct({debrisunit::kDrawFx, debrisunit::kDrawAtlas, debrisunit::kDrawS0, debrisunit::kDrawS1,
                                debrisunit::kDrawS2, debrisunit::kDrawS3, debrisunit::kDrawReach,
                                debrisunit::kDrawTiles, debrisunit::kDrawShadow, debrisunit::kDrawFxPixel}),
              "debris drawing units");
static_assert(UnitsAreDistinct({debrisunit::kReachS0, debrisunit::kReachS1, debrisunit::kReachS2,
                                debrisunit::kReachS3}),
              "debris reach units");

}  // namespace qfx
