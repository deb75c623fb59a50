// Frame numbers in paths: the patterns a user writes for PNG sequences ("in/frame_%04d.png") and
// the names of several frames written under one path.
#pragma once

#include <string>

namespace fxhost {

// A frame-number pattern in a path: at most one "%d", "%Nd" or "%0Nd" (N = 1..9); "%%" is a
// literal percent sign, any other '%' is refused. Formatting is done here, never by printf.
class FramePattern {
 public:
  bool Parse(const std::string& path, std::string* err);
  bool HasNumber() const { return hasNumber_; }
  std::string Format(int frame) const;
  // Whether `path` is Format(n) for some frame n >= 0 (then *frame is n).
  bool Matches(const std::string& path, int* frame) const;

 private:
  std::string prefix_, suffix_;
  bool hasNumber_ = false;
  bool zeroPad_ = false;
  int width_ = 0;
};

// Output file of frame `frame` of `frames`: the pattern filled in when the path has one; the path
// itself for a single frame; otherwise "_NNNN" (at least 4 digits, from 0) inserted before the
// extension: "out/clip.png" -> "out/clip_0000.png", "out/clip_0001.png", ...
std::string OutputPathForFrame(const FramePattern& pattern, const std::string& path, int frame, int frames);

// Whether `candidate` is a frame OutputPathForFrame gives for `path` with some frame count of more
// than one: the pattern filled in with any frame, or "_" and at least 4 digits inserted before the
// extension. The files an earlier sequence under the same name left.
bool IsFrameOfSequence(const FramePattern& pattern, const std::string& path, const std::string& candidate);

}  // namespace fxhost
