// Where the input pictures of a render come from:
//   "synth:dancer"       the built-in clip (SynthDancer), made at the requested size, its time
//                        the clip time given to Frame();
//   a path with %0Nd     a numbered PNG sequence; numbering starts at 0 or, if there is no frame 0,
//                        at 1, and runs while files exist; a render longer than the sequence loops
//                        it; pictures keep their own size;
//   a .png, .jpg, .jpeg, .bmp or .tga path
//                        one picture used for every frame, at its own size;
//   any other path       a clip ffmpeg reads (see VideoReader), alpha kept where the file has it,
//                        as it is shown (display rotation applied, square pixels), scaled to the
//                        requested size unless that is 0x0.
// Files hold straight alpha; Frame() always returns premultiplied colour.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/media/FramePattern.h"
#include "host/media/Image.h"
#include "host/media/VideoIO.h"

namespace fxhost {

class InputSource {
 public:
  InputSource();
  ~InputSource();

  // Checks that the input exists and can be read: the first picture of a sequence is decoded,
  // a clip is probed and its decoder started. width/height: the synthetic clip's size (required)
  // and the size clips are scaled to (0: their own).
  bool Open(const std::string& source, int width, int height, std::string* err);
  // The picture of frame `index` at clip time `time` (seconds). Clips are decoded in order; a frame
  // shortly ahead is reached by reading on, an earlier or a far one by seeking (VideoReader::SeekTo).
  // Past a clip's end: false with Ended() true.
  bool Frame(int index, double time, Image* premultiplied, std::string* err);

  // Gets ready to read frame `index` next: a clip that Frame() would seek for seeks now, and its
  // decoder starts working towards the frame while the caller does something else. Frame() for
  // `index` and then each following frame in order only reads on, so it starts no process and may
  // run on another thread than this call (a child process ends with the thread that started it).
  bool Position(int index, std::string* err);

  // For a clip that will be read out of order: what seeking needs, read now (see VideoReader).
  void PrepareSeeking();

  bool IsClip() const { return kind_ == Kind::kClip; }
  bool IsSynth() const { return kind_ == Kind::kSynth; }
  // Frames of the input: 0 for synth, 1 for a single file, the files of a sequence, the frames a
  // clip's container announces (0 when unknown).
  int SequenceLength() const { return count_; }
  bool Ended() const { return ended_; }
  // Size of the pictures Frame() returns (the synthetic clip: the requested size).
  int Width() const { return width_; }
  int Height() const { return height_; }
  const ClipInfo* Clip() const;  // nullptr unless a clip
  const std::string& Path() const { return path_; }  // the file ("%%" resolved), or the source
  // Every file the input reads: the clip or picture, each file of a sequence; none for synth.
  std::vector<std::string> Files() const;

 private:
  enum class Kind { kSynth, kFile, kSequence, kClip } kind_ = Kind::kFile;
  std::string path_;
  FramePattern pattern_;
  int first_ = 0, count_ = 0;
  int width_ = 0, height_ = 0;
  bool ended_ = false;
  Image still_;  // the single file, decoded once
  std::unique_ptr<VideoReader> clip_;
};

}  // namespace fxhost
