// Clips in and out through Debian's ffmpeg, run as a child process with an argument vector (never
// through a shell) and raw RGBA frames over pipes.
//
// Every path reaches ffmpeg as "file:PATH" and every input and output is opened with the
// protocol whitelist "file" (the frame pipes with "pipe"), so a name such as "-x.mp4",
// "concat:a|b" or "http://..." is always a local file of that name.
//
// The writer chooses the container by the output's extension (case-insensitive) and the video
// codec by name within what the container takes (see OutputContainer and ChooseCodec). A codec
// without alpha gets frames composited over black. Metadata is dropped and the muxers run
// bit-exact, so the same frames give the same file, byte for byte. Nothing is left under the final name unless Finish()
// succeeded: containers are written under a temporary name in the destination folder and renamed
// into place; PNG frames are written under temporary names and all renamed by Finish(). Temporary
// names are unpredictable and made exclusively (NewFile in host/media/Subprocess.h); on POSIX ffmpeg
// writes the container through the descriptor it is handed, never by name.
//
// A GIF's palette is made from the whole clip, so ffmpeg holds every frame (4 bytes a pixel) until
// the input ends: a GIF over kGifMemoryBudget is refused by Open() (from options.frames) and by
// the Write() that would pass it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/media/FramePattern.h"
#include "host/media/Image.h"

namespace fxhost {

class Subprocess;

// Frame rates: above 0 in millionths (the finest fraction ffmpeg is given) and at most 1000.
constexpr double kMinFps = 0.000001;
constexpr double kMaxFps = 1000.0;
// Whether `fps` is a frame rate a render takes (kMinFps..kMaxFps; NaN refused).
bool FpsInRange(double fps);

// The ffmpeg and ffprobe executables found on PATH. Fails with "ffmpeg not found on PATH;
// install it with ..." when either is missing.
struct FfmpegTools {
  std::string ffmpeg, ffprobe;
};
bool FindFfmpegTools(FfmpegTools* tools, std::string* err);

// One video codec an output container takes.
struct OutputCodec {
  std::string name;                  // as `--codec` names it
  std::string label;                 // as messages name it ("HAP" for every HAP kind)
  bool keepsAlpha;                   // otherwise frames are composited over black
  int block;                         // the width and height must be multiples of it (HAP compresses 4x4 blocks)
  std::vector<std::string> encoder;  // ffmpeg's output options for it (none for PNG frames)
};

// An output container: everything the writer, `render` and the studio know of it. Each is one row
// of OutputContainers() (host/media/VideoIO.cpp), in the order messages list them: .mp4 (H.264
// previews), .mov (ProRes 4444 or HAP for VJ hosts), .webm (VP9 with alpha), .gif and .png (a PNG
// sequence, see OutputPathForFrame).
struct OutputContainer {
  std::string extension;            // ".mp4"; a name matches it whatever the case
  std::string mimeType;             // as the studio serves the file
  std::vector<OutputCodec> codecs;  // the first is the default
  std::string muxer;                // ffmpeg's; empty for the PNG sequence
  // An input's audio goes in unchanged when its codec is one of `audioCodecs` (a name ending in
  // '_' takes every codec it begins: "pcm_"), else re-encoded by `audioEncoder` (`audioBitrate`
  // when not empty), named `audioEncodesAs` in the note. No encoder: the container holds no audio.
  std::vector<std::string> audioCodecs;
  std::string audioEncoder, audioEncodesAs, audioBitrate;
  // The encoder holds every frame until the input ends (see kGifMemoryBudget).
  bool holdsEveryFrame = false;

  bool Sequence() const { return muxer.empty(); }  // no ffmpeg: frames are PNG files
  bool HoldsAudio() const { return !audioEncoder.empty(); }
  bool TakesAudio(const std::string& codec) const;
};
const std::vector<OutputContainer>& OutputContainers();
// The container of an output named `path`, by the extension of its file name; null when the name
// has none of theirs.
const OutputContainer* OutputContainerFor(const std::string& path);
// Every container's extension for a message: ".mp4, .mov, .webm, .gif or .png" ("mp4, mov, ..."
// without the dots).
std::string OutputExtensionList(bool dots = true);

// Parses an output's path for a frame-number pattern, which only a sequence's may hold ("output
// 'a%d.mp4': a frame-number pattern is only for .png sequences").
bool ParseOutputPattern(const std::string& path, FramePattern* pattern, std::string* err);

// The codec an output named `outputPath` is written with: `codec`, or the container's default
// when `codec` is empty. A name the container does not take is refused with one line that lists
// what it takes ("codec 'hap' is not available for .mp4 output (.mp4 takes: h264)").
bool ChooseCodec(const std::string& outputPath, const std::string& codec, std::string* chosen, std::string* err);
bool CodecKeepsAlpha(const std::string& codec);  // prores, hap-alpha, vp9, png
// A codec that compresses blocks (HAP: 4x4) refuses a size that is not made of whole blocks, with
// one line naming the nearest size that is (318x178 -> 320x180; halves round up).
bool CheckCodecSize(const std::string& codec, int width, int height, std::string* err);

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

// How a clip's display matrix turns the stored picture into the shown one, reduced to the
// nearest of the eight right-angle orientations. Applied in this order: transpose ((x, y) ->
// (y, x)), then mirror left-right, then turn upside down. A display rotation of 90 degrees
// clockwise (what phones write for portrait video) is transpose + hflip, 180 is hflip + vflip,
// 270 is transpose + vflip.
struct DisplayTransform {
  bool transpose = false, hflip = false, vflip = false;
  bool IsIdentity() const { return !transpose && !hflip && !vflip; }
  int ClockwiseDegrees() const;  // 0, 90, 180 or 270, mirrored afterwards when Mirrored()
  bool Mirrored() const { return transpose != (hflip != vflip); }
};

// What ffprobe says about a clip's video stream (the first one that is not an attached picture
// such as cover art) and its first audio stream.
struct ClipInfo {
  int streamIndex = -1;     // the video stream's index in the file; the decoder is mapped to it
  // The size the clip is shown at, which is the size it is read at: square pixels (the stored
  // width times the pixel aspect, to the nearest pixel, halves up; the stored height kept), then
  // the display transform (a quarter turn swaps the sides).
  int width = 0, height = 0;
  int storedWidth = 0, storedHeight = 0;  // the coded pictures, as the stream holds them
  Rational pixelAspect{1, 1};             // the sample aspect ratio; 1:1 when the file gives none
  DisplayTransform display;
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
// A line for the user when the clip is read otherwise than stored ("'a.mp4' is stored 320x240
// with a display rotation of 90 degrees clockwise: it is read as shown, at 240x320"); empty when
// it is read as stored.
std::string ClipDisplayNote(const std::string& path, const ClipInfo& info);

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
  void Close();

 private:
  bool Start(std::string* err, double seek = 0.0);
  std::vector<double> times_;
  double startTime_ = 0.0;
  bool timesProbed_ = false;
  struct Process;
  Process* process_ = nullptr;
  std::unique_ptr<PamFrameStream> frames_;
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
  State* state_ = nullptr;
  std::vector<std::string> files_;
  std::string note_;
};

}  // namespace fxhost
