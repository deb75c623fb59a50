/*
 * Turns each time a host passes into the effect's time. Usable times pass through and teach the
 * frame interval; unusable ones become the previous frame's time plus that interval.
 */
#include "frei0r/FrameClock.h"

#include <cmath>
#include <cstdio>

namespace qfx_frei0r {

double FrameClock::Next(double seconds, std::string* why) {
  const char* problem = nullptr;
  if (!std::isfinite(seconds)) {
    problem = "is not a finite number";
  } else if (seconds < 0.0) {
    problem = "is negative";
  } else if (haveUsable_ && std::fabs(seconds - lastUsable_) > kLongestJump) {
    problem = "jumps by more than a day";
  }
  double t = seconds;
  if (problem != nullptr) {
    t = haveFrame_ ? last_ + interval_ : 0.0;
    if (why != nullptr) {
      char text[160];
      std::snprintf(text, sizeof text, "the host's time %g %s", seconds, problem);
      *why = text;
    }
  } else {
    // The interval is learnt from two usable times in a row, going forward.
    if (haveUsable_ && seconds > lastUsable_ && haveFrame_ && last_ == lastUsable_) interval_ = seconds - lastUsable_;
    haveUsable_ = true;
    lastUsable_ = seconds;
  }
  haveFrame_ = true;
  last_ = t;
  return t;
}

}  // namespace qfx_frei0r
