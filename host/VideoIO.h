// Clips in and out through Debian's ffmpeg, run as a child process with an argument vector (never
// through a shell) and raw RGBA frames over pipes.
//
// The writer chooses the container by the output's extension: .mp4 (H.264, for previews), .mov
// (ProRes 4444, keeps alpha), .gif (animated), .png (a PNG sequence, keeps alpha; see
// OutputPathForFrame). Nothing is left under the final name unless Finish() succeeded.
#pragma once

#include <string>

#include "host/Image.h"

namespace fxhost {

struct VideoOutputOptions {
  std::string path;
  int width = 0, height = 0;
  double fps = 30.0;
  int frames = 1;             // frames that will be written (PNG numbering)
  std::string audioFrom;      // a clip whose audio track is copied through unchanged; empty: none
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();  // Abort() unless Finish() succeeded
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool Open(const VideoOutputOptions& options, std::string* err);
  // One frame: straight (un-premultiplied) RGBA8, top row first, of the opened size.
  bool Write(const Image& straight, std::string* err);
  // Completes the file and moves it into place.
  bool Finish(std::string* err);
  // Stops the encoder and removes everything written so far.
  void Abort();

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace fxhost
