// The pass windows of a frame: the stretches of the frame pipeline that the pass timers time back
// to back, in the order the pipeline runs them. The labels name them in the timer line and in the
// benchmark's report.
#pragma once

namespace qfx {

enum PassWindow : int {
  kWindowStab,    // input stabiliser and motion reveal
  kWindowFields,  // mask, motion and physics fields
  kWindowHist,    // past-frame capture
  kWindowPre,     // the effect's pre-pass
  kWindowState,   // the effect's state passes
  kWindowMain,    // the main pass
  kWindowBlit,    // the upscale of a reduced-size main pass
  kWindowDebris,  // debris simulation and drawing
  kPassWindowCount
};

constexpr const char* kPassWindowLabels[kPassWindowCount] = {"stab", "fields", "hist",  "pre",
                                                             "state", "main",  "blit",  "debris"};

}  // namespace qfx
