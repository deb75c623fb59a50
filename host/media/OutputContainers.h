// The output containers fxhost writes, one row each, and the choice of a video codec within them.
//
// The writer (host/media/VideoWriter.h), `render` and the studio know a container only through its
// row. The container comes from the output's extension (case-insensitive), the codec by name
// within what the container takes; a codec without alpha gets frames composited over black.
//
// A GIF's palette is made from the whole clip, so ffmpeg holds every frame (4 bytes a pixel) until
// the input ends: a GIF over kGifMemoryBudget is refused (CheckGifBudget) when the writer opens
// and by the frame that would pass it.
#pragma once

#include <string>
#include <vector>

#include "host/media/FramePattern.h"

namespace fxhost {

// One video codec an output container takes.
struct OutputCodec {
  std::string name;                  // as `--codec` names it
  std::string label;                 // as messages name it ("HAP" for every HAP kind)
  bool keepsAlpha = false;           // otherwise frames are composited over black
  int block = 1;                     // the width and height must be multiples of it (HAP compresses 4x4 blocks)
  std::vector<std::string> encoder;  // ffmpeg's output options for it (none for PNG frames)
};

// An output container: everything the writer, `render` and the studio know of it. Each is one row
// of OutputContainers() (host/media/OutputContainers.cpp), in the order messages list them: .mp4
// (H.264 previews), .mov (ProRes 4444 or HAP for VJ hosts), .webm (VP9 with alpha), .gif and .png
// (a PNG sequence, see OutputPathForFrame).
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
// The same choice within `container` (OutputContainerFor(outputPath)), as its row; null with the
// message when there is no container or it does not take the codec.
const OutputCodec* ContainerCodec(const OutputContainer* container, const std::string& outputPath,
                                  const std::string& codec, std::string* err);
bool CodecKeepsAlpha(const std::string& codec);  // prores, hap-alpha, vp9, png
// A codec that compresses blocks (HAP: 4x4) refuses a size that is not made of whole blocks, with
// one line naming the nearest size that is (318x178 -> 320x180; halves round up).
bool CheckCodecSize(const std::string& codec, int width, int height, std::string* err);

constexpr long long kGifMemoryBudget = 2LL << 30;  // 2 GB of held frames
// Whether a GIF of `frames` frames of width x height stays within kGifMemoryBudget; the message
// suggests .mp4 or .mov.
bool CheckGifBudget(int width, int height, long long frames, std::string* err);

}  // namespace fxhost
