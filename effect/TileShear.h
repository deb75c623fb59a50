// Quarn TileShear: blocks, scan lines and jumping screen cells over a high-contrast grey
// picture of the subject. The effect only adds its parameters and its shader text; everything
// else is the framework's.
#pragma once

#include "framework/FXBase.h"

class IMAG_TileShear : public qfx::FXBase {
 public:
  // The display name, for the host and the diagnostics (at most 16 characters).
  static constexpr const char* kName = "Quarn TileShear";

  IMAG_TileShear();
  ~IMAG_TileShear() override;
};
