/*
 * Maps the "Material" option to one of the ten preset rows and builds each frame's material values
 * from that row. The option list is "None", "Auto", then the presets in row order, so an option
 * index above 1 is row index + 2. ResolveDebrisUniforms picks the row through DebrisMaterialRow
 * and combines it with the frame's Collide, Ground, Debris and Inertia parameters.
 */
#include "framework/debris/DebrisMaterials.h"

namespace qfx {

// Rows in option order: Fragment, Solid, Leaf Paper, Water, Viscous, Gas Fire, Light, Sparks,
// Sand Dust, Digital. Columns follow DebrisMaterial.
const DebrisMaterial kDebrisMaterials[kDebrisMaterialCount] = {
    // mG   mTau  mInh mPop  mSpin flA  flW  strch expd twnk add  life sMin   sMax   spawn drip qnt turb  shp sizeBy rest fric coll
    {0.03f, 0.3f, 2.0f, 0.13f, 3.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.0f, 0, 0.3f, 0.25f, 0.4f, 1.0f},
    {4.9f, 2.5f, 1.2f, 0.35f, 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f, 1.0f, 0.0f, 0.0f, 0.0f, 1, 1.0f, 0.45f, 0.3f, 1.0f},
    {4.9f, 0.09f, 1.4f, 0.2f, 1.5f, 0.28f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.0f, 2, 0.5f, 0.1f, 0.6f, 1.0f},
    {4.9f, 1.5f, 1.3f, 0.45f, 0.0f, 0.0f, 0.0f, 0.12f, 0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.0f, 3, -1.0f, 0.05f, 0.25f, 1.0f},
    {4.9f, 0.9f, 0.9f, 0.15f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.0f, 3, -0.5f, 0.0f, 0.9f, 1.0f},
    {-0.9f, 0.45f, 0.8f, 0.1f, 0.8f, 0.0f, 0.0f, 0.0f, 2.2f, 0.0f, 0.5f, 2.0f, 0.02f, 0.045f, 1.2f, 0.0f, 0.0f, 0.25f, 4, 1.0f, 0.0f, 0.05f, 1.0f},
    {0.0f, 0.35f, 0.7f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f, 5, 0.0f, 0.0f, 0.0f, 0.0f},
    {2.2f, 0.7f, 1.6f, 0.3f, 0.0f, 0.0f, 0.0f, 0.35f, 0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f, 2.0f, 0.0f, 0.0f, 0.0f, 6, -0.3f, 0.5f, 0.2f, 1.0f},
    {4.9f, 0.22f, 1.1f, 0.15f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f, 7, 0.0f, 0.2f, 0.5f, 1.0f},
    {3.0f, 0.6f, 1.0f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f, 1.2f, 0.0f, 1.0f, 0.0f, 8, 0.5f, 0.3f, 0.3f, 1.0f},
};

// Built once, on the first call; the returned reference stays valid for the rest of the program.
const std::vector<std::string>& DebrisMaterialOptions() {
  static const std::vector<std::string> options = {"None",  "Auto",     "Fragment", "Solid",  "Leaf Paper", "Water",
                                                   "Viscous", "Gas Fire", "Light",    "Sparks", "Sand Dust",  "Digital"};
  return options;
}

int DebrisMaterialRow(int material, int autoMaterial) {
  // For example, 2 ("Fragment") gives row 0, 11 ("Digital") gives row 9, and 0 or 1 give
  // autoMaterial. Out-of-range values are clamped: 15 (row 13) gives row 9, and an autoMaterial of
  // -1 gives row 0.
  int row = material > 1 ? material - 2 : autoMaterial;
  return row < 0 ? 0 : (row > kDebrisMaterialCount - 1 ? kDebrisMaterialCount - 1 : row);
}

DebrisUniformValues ResolveDebrisUniforms(const FrameParams& p, int autoMaterial) {
  DebrisUniformValues u;
  u.row = &kDebrisMaterials[DebrisMaterialRow(p.material, autoMaterial)];
  // Only the Light row has a collide factor of 0, so it gives mCollide 0 whatever Collide is;
  // every other row passes Collide through unchanged.
  u.mCollide = p.collide * u.row->collideFactor;
  u.mFloor = p.ground;
  u.amount = p.debris;
  u.inertia = p.inertia;
  return u;
}

}  // namespace qfx
