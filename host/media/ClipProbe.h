// What ffprobe says about a clip: its video stream, shown size, orientation, rate and audio, and
// the presentation times of its frames.
#pragma once

#include <string>
#include <vector>

#include "host/media/FrameRate.h"

namespace fxhost {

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
  int streamIndex = -1;  // the video stream's index in the file; the decoder is mapped to it
  // The size the clip is shown at, which is the size it is read at: square pixels (the stored
  // width times the pixel aspect, to the nearest pixel, halves up; the stored height kept), then
  // the display transform (a quarter turn swaps the sides).
  int width = 0, height = 0;
  int storedWidth = 0, storedHeight = 0;  // the coded pictures, as the stream holds them
  Rational pixelAspect{1, 1};             // the sample aspect ratio; 1:1 when the file gives none
  DisplayTransform display;
  Rational fps;                   // average frame rate (the stream's base rate when it has none)
  int frames = 0;                 // frame count from the container, else counted packets; 0 unknown
  std::string videoCodec;         // "png", "h264", "prores", ...
  std::string pixelFormat;        // "rgba", "yuv420p", ...
  bool hasAlpha = false;          // an alpha-carrying pixel format, or VP8/VP9 with alpha_mode=1
  bool alphaNeedsLibvpx = false;  // VP8/VP9 alpha: only the libvpx decoders read it
  bool hasAudio = false;
  std::string audioCodec;  // "aac", "pcm_s16le", ...
};
// Fails with a one-line message for a missing file, a file ffmpeg cannot read, or one without a
// video stream.
bool ProbeClip(const std::string& path, ClipInfo* info, std::string* err);
// A line for the user when the clip is read otherwise than stored ("'a.mp4' is stored 320x240
// with a display rotation of 90 degrees clockwise: it is read as shown, at 240x320"); empty when
// it is read as stored.
std::string ClipDisplayNote(const std::string& path, const ClipInfo& info);

// The presentation times (seconds, as ffprobe gives them) of every frame the decoder hands out
// from stream `streamIndex`, in order: the stream's packets, less those marked to be discarded
// (an edit list's lead-in), sorted. Plus the container's start time, from which ffmpeg's -ss
// counts. false when a packet has no time (then frames can only be counted from the start).
bool ProbeFrameTimes(const std::string& path, int streamIndex, std::vector<double>* times, double* start);

}  // namespace fxhost
