// Every texture unit a program of ours samples, one constant array per program family. Units only
// have to differ within one program; each family's array is checked below for overlap and range,
// so a unit added to a family cannot land on one it already uses.
//
// The main program and the effect's own pre and state passes read the input, the analysis fields
// and the memory targets at the same units, so an effect's GLSL names one sampler layout whichever
// pass it is compiled into.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <vector>

#include "framework/UniformTable.h"

namespace qfx {

// A family's units as data: one row per unit, {name, unit}. Every named unit below is read from
// its family's array, each program's sampler table takes its units from a family (checked at
// compile time), and the passes bind and unbind by those tables: adding a unit is one row.

// Units of one program, none twice and each below the 16 every GL 4.1 driver offers a fragment
// shader.
template <std::size_t N>
constexpr bool UnitsAreDistinct(const SamplerRow (&rows)[N]) {
  for (std::size_t a = 0; a < N; ++a) {
    if (rows[a].unit >= 16) return false;
    for (std::size_t b = a + 1; b < N; ++b)
      if (rows[a].unit == rows[b].unit) return false;
  }
  return true;
}

constexpr bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The unit of the row called `name`; a name the family lacks does not compile.
template <std::size_t N>
constexpr GLuint UnitOf(const SamplerRow (&family)[N], const char* name) {
  for (std::size_t r = 0; r < N; ++r)
    if (SameName(family[r].name, name)) return family[r].unit;
  throw "no such unit in the family";
}

// Whether every row of a program's table uses a unit of `family`.
template <std::size_t N, std::size_t F>
constexpr bool UnitsBelongTo(const SamplerRow (&rows)[N], const SamplerRow (&family)[F]) {
  for (std::size_t r = 0; r < N; ++r) {
    bool found = false;
    for (std::size_t u = 0; u < F; ++u) found = found || family[u].unit == rows[r].unit;
    if (!found) return false;
  }
  return true;
}

// >>main program, the effect's pre and state passes and the blit: the samplers the effect's code
// sees, by their GLSL names.
constexpr SamplerRow kFrameUnits[] = {
    {"inputTexture", 0, kNoVariant}, {"maskField", 1, kNoVariant},  {"motionField", 3, kNoVariant},
    {"preTex", 4, kNoVariant},       {"physField", 5, kNoVariant},  {"revealField", 6, kNoVariant},
    {"stateTex", 8, kNoVariant},     {"echoTex0", 9, kNoVariant},   {"echoTex1", 10, kNoVariant},
    {"echoTex2", 11, kNoVariant},    {"echoTex3", 12, kNoVariant},  {"inertiaField", 15, kNoVariant},
};
constexpr GLuint kUnitInput = UnitOf(kFrameUnits, "inputTexture");
constexpr GLuint kUnitMask = UnitOf(kFrameUnits, "maskField");
constexpr GLuint kUnitMotion = UnitOf(kFrameUnits, "motionField");
constexpr GLuint kUnitPre = UnitOf(kFrameUnits, "preTex");
constexpr GLuint kUnitPhys = UnitOf(kFrameUnits, "physField");
constexpr GLuint kUnitReveal = UnitOf(kFrameUnits, "revealField");
constexpr GLuint kUnitState = UnitOf(kFrameUnits, "stateTex");
constexpr GLuint kUnitInertia = UnitOf(kFrameUnits, "inertiaField");
constexpr GLuint kEchoUnits = 4;
// The past frames' samplers, newest first: row i is past frame i.
constexpr SamplerRow kEchoSamplers[kEchoUnits] = {
    {"echoTex0", UnitOf(kFrameUnits, "echoTex0"), kNoVariant},
    {"echoTex1", UnitOf(kFrameUnits, "echoTex1"), kNoVariant},
    {"echoTex2", UnitOf(kFrameUnits, "echoTex2"), kNoVariant},
    {"echoTex3", UnitOf(kFrameUnits, "echoTex3"), kNoVariant},
};

// >>analysis fields (each program samples from unit 0 up)
namespace fieldunit {
// The mask (and motion), stabiliser, smoothing and reveal programs: the newest input, the
// program's own previous output, the reveal's history. The blurs and the inertia low-pass read
// one source at the first.
constexpr SamplerRow kStepUnits[] = {{"current", 0}, {"previous", 1}, {"history", 2}};
constexpr GLuint kCurrent = UnitOf(kStepUnits, "current");
constexpr GLuint kPrevious = UnitOf(kStepUnits, "previous");
constexpr GLuint kHistory = UnitOf(kStepUnits, "history");
constexpr GLuint kSource = UnitOf(kStepUnits, "current");
// The flow and physics programs, by their GLSL names.
constexpr SamplerRow kPhysicsUnits[] = {
    {"fieldTex", 0}, {"physTex", 1},      {"physVTex", 2},  {"flowTex", 3},
    {"ringTex", 4},  {"flowRightTex", 5}, {"flowUpTex", 6}, {"ringNearTex", 7},
};
constexpr GLuint kField = UnitOf(kPhysicsUnits, "fieldTex");
constexpr GLuint kPhys = UnitOf(kPhysicsUnits, "physTex");
constexpr GLuint kPhysV = UnitOf(kPhysicsUnits, "physVTex");
constexpr GLuint kFlow = UnitOf(kPhysicsUnits, "flowTex");
constexpr GLuint kRing = UnitOf(kPhysicsUnits, "ringTex");
constexpr GLuint kFlowRight = UnitOf(kPhysicsUnits, "flowRightTex");
constexpr GLuint kFlowUp = UnitOf(kPhysicsUnits, "flowUpTex");
constexpr GLuint kRingNear = UnitOf(kPhysicsUnits, "ringNearTex");
}  // namespace fieldunit

// >>debris: each program family by its GLSL sampler names; these arrays are the programs' sampler
// tables.
namespace debrisunit {
constexpr SamplerRow kSimulationUnits[] = {
    {"fxTex", 0},   {"s0Tex", 1},    {"s1Tex", 2},     {"s2Tex", 3},
    {"physTex", 4}, {"fieldTex", 5}, {"motionTex", 6}, {"s3Tex", 7},
};
constexpr GLuint kSimFx = UnitOf(kSimulationUnits, "fxTex"), kSimS0 = UnitOf(kSimulationUnits, "s0Tex"),
                 kSimS1 = UnitOf(kSimulationUnits, "s1Tex"), kSimS2 = UnitOf(kSimulationUnits, "s2Tex"),
                 kSimS3 = UnitOf(kSimulationUnits, "s3Tex"), kSimPhys = UnitOf(kSimulationUnits, "physTex"),
                 kSimField = UnitOf(kSimulationUnits, "fieldTex"), kSimMotion = UnitOf(kSimulationUnits, "motionTex");

constexpr SamplerRow kAtlasUnits[] = {{"fxTex", 0}, {"prevAtlas", 1}, {"s0Tex", 2}, {"s2Tex", 3}};
constexpr GLuint kAtlasFx = UnitOf(kAtlasUnits, "fxTex"), kAtlasPrev = UnitOf(kAtlasUnits, "prevAtlas"),
                 kAtlasS0 = UnitOf(kAtlasUnits, "s0Tex"), kAtlasS2 = UnitOf(kAtlasUnits, "s2Tex");

// The drawing program's; the plain, marking and copy programs use its units too.
constexpr SamplerRow kDrawingUnits[] = {
    {"fxTex", 0},    {"atlasTex", 1}, {"s0Tex", 2},     {"s1Tex", 3},      {"s2Tex", 4},
    {"s3Tex", 5},    {"reachTex", 6}, {"tileTex", 7},   {"shadowTex", 8},  {"fxPixelTex", 9},
};
constexpr GLuint kDrawFx = UnitOf(kDrawingUnits, "fxTex"), kDrawAtlas = UnitOf(kDrawingUnits, "atlasTex"),
                 kDrawS0 = UnitOf(kDrawingUnits, "s0Tex"), kDrawS1 = UnitOf(kDrawingUnits, "s1Tex"),
                 kDrawS2 = UnitOf(kDrawingUnits, "s2Tex"), kDrawS3 = UnitOf(kDrawingUnits, "s3Tex"),
                 kDrawReach = UnitOf(kDrawingUnits, "reachTex"), kDrawTiles = UnitOf(kDrawingUnits, "tileTex"),
                 kDrawShadow = UnitOf(kDrawingUnits, "shadowTex"), kDrawFxPixel = UnitOf(kDrawingUnits, "fxPixelTex");

constexpr SamplerRow kReachUnits[] = {{"s0Tex", 0}, {"s1Tex", 1}, {"s2Tex", 2}, {"s3Tex", 3}};
constexpr GLuint kReachS0 = UnitOf(kReachUnits, "s0Tex"), kReachS1 = UnitOf(kReachUnits, "s1Tex"),
                 kReachS2 = UnitOf(kReachUnits, "s2Tex"), kReachS3 = UnitOf(kReachUnits, "s3Tex");

// The tile and shadow-column programs read the reach target only.
constexpr SamplerRow kTileUnits[] = {{"reachTex", 0}};
constexpr GLuint kTileReach = UnitOf(kTileUnits, "reachTex");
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

// Unbinds the texture of every unit of `rows` (the active unit is left at 0): a pass unbinds what
// its program's table names, so a unit added to the table is unbound with the others.
template <std::size_t N>
void UnbindSamplerUnits(const SamplerRow (&rows)[N]) {
  for (const SamplerRow& row : rows) ffglex::BindTexture2D(row.unit, 0);
}

static_assert(UnitsAreDistinct(kFrameUnits), "main program units");
static_assert(UnitsAreDistinct(fieldunit::kStepUnits) && UnitsAreDistinct(fieldunit::kPhysicsUnits), "field units");
static_assert(UnitsAreDistinct(debrisunit::kSimulationUnits) && UnitsAreDistinct(debrisunit::kAtlasUnits) &&
                  UnitsAreDistinct(debrisunit::kDrawingUnits) && UnitsAreDistinct(debrisunit::kReachUnits) &&
                  UnitsAreDistinct(debrisunit::kTileUnits),
              "debris units");
static_assert(UnitsBelongTo(kEchoSamplers, kFrameUnits), "past frames are main program units");

}  // namespace qfx
