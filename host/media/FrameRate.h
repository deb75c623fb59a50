// Frame rates as a render takes them and as ffmpeg is given them.
#pragma once

#include <string>

namespace fxhost {

// Frame rates: above 0 in millionths (the finest fraction ffmpeg is given) and at most 1000.
constexpr double kMinFps = 0.000001;
constexpr double kMaxFps = 1000.0;
// Whether `fps` is a frame rate a render takes (kMinFps..kMaxFps; NaN refused).
bool FpsInRange(double fps);

// A frame rate as a fraction (30000/1001 stays exact).
struct Rational {
  int num = 0, den = 1;
  double Value() const { return den > 0 ? static_cast<double>(num) / den : 0.0; }
  std::string Text() const { return std::to_string(num) + "/" + std::to_string(den); }
};
// The fraction ffmpeg is given for a --fps value: exact for whole numbers and the NTSC rates
// (29.97 -> 30000/1001), otherwise to a millionth.
Rational RationalFromFps(double fps);

}  // namespace fxhost
