// Per-pass GPU timers: an opt-in developer instrument. With the environment variable
// FX_PASS_TIMES present (any value, even empty) when the library is loaded, every render call
// times the eight pass windows of diagnostics/PassWindows.h on the GPU and every 30 frames one line
// of per-window means (milliseconds, "%.3f", in window order) goes to the standard error stream:
//   passes ms: stab 0.412 fields 1.030 hist 0.000 pre 0.000 state 0.000 main 2.874 blit 0.000 debris 0.000
//
// The windows are back to back: BeginWindow(k) ends the open window and opens window k, so only
// one GL_TIME_ELAPSED query is ever active. EndFrame closes the open window and reads the results
// of the frame's windows with GL_QUERY_RESULT; that read waits for the GPU, which is why this is a
// diagnostic and off by default. A window not begun in a frame counts 0 for that frame.
//
// State is process-wide: every instance adds into the same sums, and each render call counts as
// one frame. Queries are made lazily, one set per GL context, on that context; Release (from the
// framework's GL teardown) deletes the set of the current context, and the next frame there makes
// a new one. No GL call happens in a destructor.
#pragma once

#include <cstdint>
#include <cstdio>

#include "diagnostics/PassWindows.h"
#include "ffgl/FFGLUtilities.h"

namespace qfx {

class PassTimers {
 public:
  static constexpr int kWindows = kPassWindowCount;
  static constexpr int kFramesPerLine = 30;
  static constexpr int kMaxContexts = 8;

  // The process-wide timers; FX_PASS_TIMES is read once, when the library is loaded.
  static PassTimers& Get();

  // A free-standing set (the tests use these); `out` receives the lines.
  explicit PassTimers(bool enabled, std::FILE* out = stderr);
  ~PassTimers();
  PassTimers(const PassTimers&) = delete;
  PassTimers& operator=(const PassTimers&) = delete;

  bool Enabled() const { return enabled; }

  // Ends the open window and begins window k (a PassWindow). Out-of-range k is ignored.
  void BeginWindow(int k);
  // Closes the open window, adds the frame's results, and after every 30th frame prints the means.
  // In a build with QFX_DEBUG_STATS it also reports the GL work counters to the host log.
  void EndFrame();
  // GL teardown: deletes the query set of the current GL context (if any).
  void Release();

  static const char* WindowLabel(int k);
  int FramesCounted() const { return frameCount; }

 private:
  struct QuerySet {
    void* context = nullptr;
    bool created = false;
    ffglex::Query queries[kWindows];
  };
  QuerySet* SetForCurrentContext(bool create);

  bool enabled;
  std::FILE* out;
  QuerySet sets[kMaxContexts];
  QuerySet* frameSet = nullptr;          // the set the current frame's windows use
  unsigned char issued[kWindows] = {};   // window k was begun in the current frame
  double accumulated[kWindows] = {};     // milliseconds since the last line
  int open = -1;                         // index of the open window, -1 when none
  int frameCount = 0;
};

// Sends the GL work counters (objects created, programs compiled, uniform lookups, objects
// released, state queries; cumulative since load) to the host log as one line:
//   "qfx-stats objects %llu programs %llu uniforms %llu released %llu queries %llu"
// Compiled to nothing unless the build defines QFX_DEBUG_STATS.
void ReportDebugStats();

}  // namespace qfx
