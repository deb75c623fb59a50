// Progress of a render on standard error. On a terminal a live line is rewritten in place
// ("frame 12/48  9.5 fps  0:04 left"); elsewhere (a log, a pipe, CI) nothing is printed until
// the single summary line at the end.
#pragma once

#include <chrono>
#include <string>

namespace fxhost {

// The live line's text. total 0: unknown (no time left is shown); elapsed in seconds.
std::string ProgressText(int done, int total, double elapsedSeconds);
// "rendered 12 frames in 1.3 s (9.2 fps)".
std::string SummaryText(int done, double elapsedSeconds);

class Progress {
 public:
  // live: rewrite a line on stderr as frames complete (pass StderrIsTerminal()).
  explicit Progress(bool live);
  void Start(int total);
  void Frame(int done, int total);  // total may change (a clip shorter than its header said)
  // Ends the live line so that the next message starts on a fresh line.
  void Clear();
  double Elapsed() const;

 private:
  bool live_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace fxhost
