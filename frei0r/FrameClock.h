// The effect's time for each frame of one frei0r instance, from the time the host passes.
//
// Hosts do not always pass usable times: Debian's ffmpeg 5.1 passes the same huge negative number
// (its "no timestamp" value, scaled) for every frame at some widths. A time that is not finite, is
// negative, or jumps by more than a day from the last usable one counts as one step of the last
// usable frame interval after the previous frame (1/30 s while none is known; the first frame is
// then at 0). Usable times pass unchanged, so a seek (an earlier time) is still a seek.
//
// Pure CPU code, one per instance, called under the instance's lock.
#pragma once

#include <string>

namespace qfx_frei0r {

class FrameClock {
 public:
  static constexpr double kDefaultInterval = 1.0 / 30.0;
  static constexpr double kLongestJump = 86400.0;  // one day, in seconds

  // The effect time for `seconds`; `why` gets the reason when the time was not usable (else it is
  // left alone).
  double Next(double seconds, std::string* why);

 private:
  bool haveFrame_ = false;
  double last_ = 0.0;  // the previous frame's effect time
  bool haveUsable_ = false;
  double lastUsable_ = 0.0;  // the last usable time passed
  double interval_ = kDefaultInterval;
};

}  // namespace qfx_frei0r
