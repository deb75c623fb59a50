// Clips out: raw RGBA frames over a pipe to an ffmpeg child that encodes one of the output
// containers (host/media/OutputContainers.h), or PNG frames the writer makes itself.
//
// Metadata is dropped and the muxers run bit-exact, so the same frames give the same file, byte
// for byte. Nothing is left under the final name unless Finish() succeeded: containers are written
// under a temporary name in the destination folder and renamed into place; PNG frames are written
// under temporary names and all renamed by Finish(). Temporary names are unpredictable and made
// exclusively (NewFile in host/media/Subprocess.h); on POSIX ffmpeg writes the container through
// the descriptor it is handed, never by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/media/FrameRate.h"
#include "host/media/Image.h"

namespace fxhost {

struct VideoOutputOptions {
  std::string path;
  int width = 0, height = 0;
  double fps = 30.0;
  Rational exactFps;          // used instead of fps when num > 0 (a clip's own rate)
  int frames = 1;             // frames that will be written (PNG numbering)
  std::string codec;          // a name ChooseCodec takes; empty: the container's default
  std::string audioFrom;      // a clip whose audio track is copied through unchanged; empty: none
  bool cutAudio = false;      // end the audio with the video (a render shorter than its clip)
  bool keepExisting = false;  // Finish() fails, leaving it alone, when a final name is taken
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();  // Abort() unless Finish() succeeded
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Checks the extension, creates missing folders, makes sure the destination folder can be
  // written (a temporary file is made there at once) and starts the encoder.
  bool Open(const VideoOutputOptions& options, std::string* err);
  // One frame: straight (un-premultiplied) RGBA8, top row first, of the opened size.
  bool Write(const Image& straight, std::string* err);
  // Completes the file and moves it into place.
  bool Finish(std::string* err);
  // Stops the encoder and removes everything written so far.
  void Abort();

  // Files under their final names, after Finish(): the container, or the PNG frames in order.
  const std::vector<std::string>& Files() const { return files_; }
  // A note for the user made by Open() (e.g. the audio had to be re-encoded); empty when none.
  const std::string& Note() const { return note_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<std::string> files_;
  std::string note_;
};

}  // namespace fxhost
