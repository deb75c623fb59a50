// Clips in and out through Debian's ffmpeg, run as a child process with an argument vector (never
// through a shell) and raw RGBA frames over pipes.
//
// Every path reaches ffmpeg as "file:PATH" and every input and output is opened with the
// protocol whitelist "file" (the frame pipes with "pipe"), so a name such as "-x.mp4",
// "concat:a|b" or "http://..." is always a local file of that name.
//
// The writer chooses the container by the output's extension (case-insensitive): .mp4 (H.264,
// yuv420p, for previews; odd sizes are padded by one black row/column), .mov (ProRes 4444,
// yuva444p10le, keeps alpha), .gif (animated, palette made from the whole clip), .png (a PNG
// sequence, keeps alpha; see OutputPathForFrame). MP4 and GIF hold no alpha: frames are
// composited over black. Metadata is dropped and the muxers run bit-exact, so the same frames
// give the same file, byte for byte. Nothing is left under the final name unless Finish()
// succeeded: containers are written under a temporary name in the destination folder and renamed
// into place; PNG frames are written under temporary names and all renamed by Finish(). Temporary
// names are unpredictable and made exclusively (NewFile in host/Subprocess.h); on POSIX ffmpeg
// writes the container through the descriptor it is handed, never by name.
//
// A GIF's palette is made from the whole clip, so ffmpeg holds every frame (4 bytes a pixel) until
// the input ends: a GIF over kGifMemoryBudget is refused by Open() (from options.frames) and by
// the Write() that would pass it.
#pragma once

#include <string>
#include <vector>

#include "host/Image.h"

namespace fxhost {

// The ffmpeg and ffprobe executables found on PATH. Fails with "ffmpeg not found on PATH;
// install it with ..." when either is missing.
struct FfmpegTools {
  std::string ffmpeg, ffprobe;
};
bool FindFfmpegTools(FfmpegTools* tools, std::string* err);

// Output kinds by extension.
enum class VideoFormat { kUnknown, kPng, kMp4, kMov, kGif };
VideoFormat VideoFormatForPath(const std::string& path);
bool FormatKeepsAlpha(VideoFormat f);    // PNG, MOV
bool FormatHoldsAudio(VideoFormat f);    // MP4, MOV
bool FormatNeedsFfmpeg(VideoFormat f);   // MP4, MOV, GIF

constexpr long long kGifMemoryBudget = 2LL << 30;  // 2 GB of held frames
// Whether a GIF of `frames` frames of width x height stays within kGifMemoryBudget; the message
// suggests .mp4 or .mov.
bool CheckGifBudget(int width, int height, long long frames, std::string* err);

// A frame rate as a fraction (30000/1001 stays exact).
struct Rational {
  int num = 0, den = 1;
  double Value() const { return den > 0 ? static_cast<double>(num) / den : 0.0; }
  std::string Text() const { return std::to_string(num) + "/" + std::to_string(den); }
};
// The fraction ffmpeg is given for a --fps value: exact for whole numbers and the NTSC rates
// (29.97 -> 30000/1001), otherwise to a millionth.
Rational RationalFromFps(double fps);

// What ffprobe says about a clip's first video stream and first audio stream.
struct ClipInfo {
  int width = 0, height = 0;
  Rational fps;             // average frame rate (the stream's base rate when it has none)
  int frames = 0;           // frame count from the container, else counted packets; 0 unknown
  std::string videoCodec;   // "png", "h264", "prores", ...
  std::string pixelFormat;  // "rgba", "yuv420p", ...
  bool hasAlpha = false;    // an alpha-carrying pixel format, or VP8/VP9 with alpha_mode=1
  bool alphaNeedsLibvpx = false;  // VP8/VP9 alpha: only the libvpx decoders read it
  bool hasAudio = false;
  std::string audioCodec;   // "aac", "pcm_s16le", ...
};
// Fails with a one-line message for a missing file, a file ffmpeg cannot read, or one without a
// video stream.
bool ProbeClip(const std::string& path, ClipInfo* info, std::string* err);

// Decodes a clip's first video stream frame by frame, as straight RGBA8, top row first, scaled
// to the requested size (bicubic) when it differs from the clip's.
class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // width/height 0: the clip's own size. Probes the clip (see ProbeClip) and starts the decoder.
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
  void Close();

 private:
  bool Start(std::string* err);
  struct Process;
  Process* process_ = nullptr;
  std::string path_;
  ClipInfo info_;
  int width_ = 0, height_ = 0;
  int framesRead_ = 0;
};

struct VideoOutputOptions {
  std::string path;
  int width = 0, height = 0;
  double fps = 30.0;
  Rational exactFps;          // used instead of fps when num > 0 (a clip's own rate)
  int frames = 1;             // frames that will be written (PNG numbering, GIF budget)
  std::string audioFrom;      // a clip whose audio track is copied through unchanged; empty: none
  bool cutAudio = false;      // end the audio with the video (a render shorter than its clip)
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
  State* state_ = nullptr;
  std::vector<std::string> files_;
  std::string note_;
};

}  // namespace fxhost
