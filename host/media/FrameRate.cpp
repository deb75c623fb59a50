/*
 * Turns a requested frame rate into a fraction within kMinFps..kMaxFps. It tries whole numbers
 * first, then multiples of 1/1001, then millionths reduced by common factors of ten.
 */
#include "host/media/FrameRate.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

bool FpsInRange(double fps) { return fps >= kMinFps && fps <= kMaxFps; }

Rational RationalFromFps(double fps) {
  if (!(fps >= kMinFps)) fps = kMinFps;  // NaN too
  if (fps > kMaxFps) fps = kMaxFps;
  for (int den : {1, 1001}) {
    const double num = std::round(fps * den);
    if (num >= 1 && num <= 1e9 && std::fabs(num / den - fps) < 1e-6) return Rational{static_cast<int>(num), den};
  }
  // Example: 12.5 fails both denominators, so 12500000/1000000 is cut by tens down to 125/10.
  const double num = std::round(fps * 1000000.0);
  if (num >= 1 && num <= 2e9) {
    long long n = static_cast<long long>(num), d = 1000000;
    while (n % 10 == 0 && d % 10 == 0) {
      n /= 10;
      d /= 10;
    }
    return Rational{static_cast<int>(n), static_cast<int>(d)};
  }
  return Rational{static_cast<int>(std::max(1.0, std::round(fps))), 1};
}

}  // namespace fxhost
