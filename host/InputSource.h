// Where the input pictures of a render come from:
//   "synth:dancer"       the built-in clip (SynthDancer), made at the render size, time = host time;
//   a path with %0Nd     a numbered sequence; numbering starts at 0 or, if there is no frame 0, at 1,
//                        and runs while files exist; a render longer than the sequence loops it;
//   any other path       one picture used for every frame.
// Files hold straight alpha; Frame() always returns premultiplied colour.
#pragma once

#include <string>

#include "host/Cli.h"
#include "host/Image.h"

namespace fxhost {

class InputSource {
 public:
  // Checks that the input exists (the first frame of a sequence is also decoded).
  bool Open(const std::string& spec, int width, int height, std::string* err);
  bool Frame(int index, double time, Image* premultiplied, std::string* err);
  int SequenceLength() const { return count_; }  // 0 for synth, 1 for a single file

 private:
  enum class Kind { kSynth, kFile, kSequence } kind_ = Kind::kFile;
  std::string path_;
  FramePattern pattern_;
  int first_ = 0, count_ = 0;
  int width_ = 0, height_ = 0;
  Image still_;  // the single file, decoded once
};

}  // namespace fxhost
