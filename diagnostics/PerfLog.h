// Performance log. While it is switched on, every instance appends one line every 5 seconds to
// "perf.log" in the settings folder: frame rate, GPU time of a frame, CPU time of the render call,
// viewport and render scale. It is switched on by the environment variable FX_PERF (any value) or
// by an entry named "perf_on" in one of the settings folders; each instance re-examines the switch
// every 3 seconds, and the folders are scanned at most every 3 seconds per process, so dropping
// or deleting the marker turns logging on or off while the host runs.
//
// Settings folders, in priority order (each ends in a separator; folders are never created):
//   <Documents>/QuarnFX/           Documents: the shell folder on Windows; on Linux the XDG
//                                  XDG_DOCUMENTS_DIR of user-dirs.dirs, else $HOME/Documents
//   $OneDrive/Documents/QuarnFX/
//   $USERPROFILE/Documents/QuarnFX/
//   $PUBLIC/Documents/QuarnFX/
// The first folder holding "perf_on" is used; with FX_PERF and no marker, the first candidate.
// A folder that does not exist (or no folder at all) drops the line; nothing is written anywhere
// else.
//
// GPU time is measured with a ring of four timestamp-query pairs, polled without waiting. When
// logging is off the per-frame cost is one clock read and a comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/FFGLUtilities.h"

namespace qfx {

class PerfLog {
 public:
  static constexpr int kRingSlots = 4;
  static constexpr int kFolderCapacity = 1024;

  PerfLog() = default;
  PerfLog(const PerfLog&) = delete;
  PerfLog& operator=(const PerfLog&) = delete;

  // Frame begin: early in every render call, after the host viewport is read, before any pass.
  // `effectName` is the plug-in's display name (at most 16 characters are used); it must stay
  // valid until RecordFrame of the same frame.
  void FrameSetup(const char* effectName);
  // Frame end: after the last pass and the pass-timer report, with the host viewport and the
  // render scale used for the frame.
  void RecordFrame(int hostW, int hostH, float renderScale);
  // GL teardown: deletes the timestamp queries, clears the pending flags and the enabled flag.
  void Release();
  // Teardown without a GL context: the queries are forgotten without a GL call.
  void Abandon();

  bool Enabled() const { return enabled; }
  const char* Folder() const { return folder; }

  // ---- process-wide pieces (shared by every instance) ----
  // Monotonic seconds. Tests install their own clock; nullptr restores the real one.
  using ClockFn = double (*)();
  static void SetClock(ClockFn clock);
  static double Now();
  // The candidate settings folders in priority order (built when empty).
  static const std::vector<std::string>& CandidateFolders();
  // Forgets the candidate list, the Documents lookup and the shared switch (tests only).
  static void ResetProcessState();

 private:
  void StartWindow(double now);
  void PollSlots();
  void WriteLine(double now, int hostW, int hostH, float renderScale);

  bool enabled = false;
  char folder[kFolderCapacity] = {};
  const char* name = "";
  double nextCheck = 0.0;

  // current window
  double windowStart = 0.0;
  double nextLine = 0.0;
  double cpuTotal = 0.0, cpuMax = 0.0;
  int64_t cpuFrames = 0;
  double gpuTotal = 0.0, gpuMax = 0.0;
  int64_t gpuSamples = 0;
  double frameStart = 0.0;

  // GPU ring: slot i uses queries[2i] (begin) and queries[2i+1] (end).
  bool queriesCreated = false;
  ffglex::Query queries[2 * kRingSlots];
  unsigned char pending[kRingSlots] = {};
  int ringPos = 0;
};

}  // namespace qfx
