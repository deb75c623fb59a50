// Clips in: a clip's video stream decoded by an ffmpeg child into raw RGBA frames over a pipe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/media/ClipProbe.h"
#include "host/media/Image.h"

namespace fxhost {

class Subprocess;

// Frames from an ffmpeg child that writes "-f image2pipe -c:v pam -pix_fmt rgba" to its standard
// output. Each frame carries its own header, and every header must announce exactly the size the
// stream was opened for: a frame of another size stops the stream with a message instead of
// being read as rows of the wrong length.
class PamFrameStream {
 public:
  PamFrameStream(int width, int height);
  // The next frame into `straight` (resized to the stream's size). false with *end = true (no
  // error) when ffmpeg ended cleanly between frames; false with *end = false and a message
  // otherwise (ffmpeg failed, the stream stopped inside a frame, or a frame of another size).
  // Waits for the child whenever it returns false.
  bool Read(Subprocess* child, Image* straight, bool* end, std::string* err);

 private:
  int width_, height_;
  std::string header_;  // the header every frame must carry
  std::string got_;     // the header read, same length
};

// Decodes a clip's video stream (ClipInfo::streamIndex) frame by frame, as straight RGBA8, top
// row first, as it is shown: ffmpeg's filter chain applies the display transform and then always
// scales (bicubic, to square pixels) to the decided size, the clip's shown size or the requested
// one, so a clip whose size changes midway still gives frames of that size.
class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // width/height 0: the clip's shown size (ClipInfo::width, height). Probes the clip (see
  // ProbeClip) and starts the decoder.
  bool Open(const std::string& path, int width, int height, std::string* err);
  const ClipInfo& Info() const { return info_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The next frame; false with *end = true (and no error) after the last frame, false with
  // *end = false and a message on a decoding failure.
  bool Read(Image* straight, bool* end, std::string* err);
  int FramesRead() const { return framesRead_; }
  // Back to frame 0 (restarts the decoder).
  bool Rewind(std::string* err);
  // Restarts the decoder so that the next Read() gives frame `frame` (counted as Read() counts
  // them), decoding from the key frame before it, not from the start: the frames' presentation
  // times (ffprobe, once) give the time to seek to. A clip whose packets carry no times is
  // decoded from the start up to the frame.
  bool SeekTo(int frame, std::string* err);
  // Reads the frame times now rather than at the first seek (a long clip's take a moment).
  void ProbeFrameTimes();
  // Stops the decoder; Read() fails until the clip is opened or rewound again.
  void Close();

 private:
  // Stops any decoder running and starts one at `seek` seconds (0: the first frame).
  bool Start(std::string* err, double seek = 0.0);
  std::vector<double> times_;
  double startTime_ = 0.0;
  bool timesProbed_ = false;
  std::unique_ptr<Subprocess> decoder_;
  std::unique_ptr<PamFrameStream> frames_;
  std::string path_;
  ClipInfo info_;
  int width_ = 0, height_ = 0;
  int framesRead_ = 0;
};

}  // namespace fxhost
