/*
 * Formats render progress text and draws it on standard error. Progress keeps a start time and a
 * last-draw time. Start resets both, Frame redraws the live line at most once every 100 ms (and
 * always on the last frame), and Clear erases the line only if one was drawn.
 */
#include "host/commands/Progress.h"

#include <cmath>
#include <cstdio>

namespace fxhost {
namespace {

std::string Clock(double seconds) {
  // Rounding up means any remaining fraction shows as a whole second: 0.2 s reads "0:01", not
  // "0:00".
  const long s = static_cast<long>(std::ceil(seconds));
  char buf[32];
  // Hours appear only from 3600 s: 3725 s prints "1:02:05", and 125 s prints "2:05".
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

std::string ProgressText(int done, int total, double elapsed) {
  char buf[128];
  // With no elapsed time the rate is taken as 0, so there is no division by zero.
  const double fps = elapsed > 0.0 ? done / elapsed : 0.0;
  if (total > 0) {
    std::snprintf(buf, sizeof buf, "frame %d/%d  %.1f fps", done, total, fps);
  } else {
    std::snprintf(buf, sizeof buf, "frame %d  %.1f fps", done, fps);
  }
  std::string text = buf;
  // Time left is frames remaining over the current rate: 12 of 48 at 9.5 fps leaves 36/9.5 ≈ 3.8
  // s, shown as "0:04".
  if (total > 0 && done > 0 && fps > 0.0) text += "  " + Clock((total - done) / fps) + " left";
  return text;
}

std::string SummaryText(int done, double elapsed) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "rendered %d frame%s in %.1f s (%.1f fps)", done, done == 1 ? "" : "s", elapsed,
                elapsed > 0.0 ? done / elapsed : 0.0);
  return buf;
}

Progress::Progress(bool live) : live_(live) { start_ = lastDraw_ = std::chrono::steady_clock::now(); }

void Progress::Start(int total) {
  start_ = std::chrono::steady_clock::now();
  // Moving the last draw a second into the past lets the first Frame call pass the 100 ms gate at
  // once.
  lastDraw_ = start_ - std::chrono::seconds(1);
  (void)total;  // the first line is drawn when the first frame is done
}

void Progress::Frame(int done, int total) {
  if (!live_) return;
  const auto now = std::chrono::steady_clock::now();
  // The final frame is always drawn, so the line ends on the true count even if it comes within
  // 100 ms of the previous draw.
  if (done != total && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  // '\r' returns to the start of the line and ESC[K erases the rest, so a shorter text leaves no
  // trailing characters.
  std::fprintf(stderr, "\r%s\x1b[K", ProgressText(done, total, Elapsed()).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

double Progress::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace fxhost
