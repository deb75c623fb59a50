/*
 * Holds the fixed table of output containers and their codecs, and answers questions about an
 * output path against that table. Rows are built once, through the Codec and Container builders,
 * into a function-local static vector, so every pointer the lookups return points into it. An
 * output is matched by the lowercased extension of its file name. Its codec is then either the
 * container's first or the one the user names, and codec names are also looked up across all
 * containers for the alpha and block-size checks. The checks write user-facing messages that
 * suggest a remedy, such as the nearest allowed size or the extensions to use.
 */
#include "host/media/OutputContainers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "host/media/Image.h"

namespace fxhost {
namespace {

// The table's rows are built field by field, each named where it is set, so two fields of the
// same type cannot trade places unnoticed. The one argument of a row is its key.
struct Codec {
  // The row being filled; any field not set keeps OutputCodec's default.
  OutputCodec row;
  explicit Codec(const char* name) { row.name = name; }
  Codec& Label(const char* label) {
    row.label = label;
    return *this;
  }
  Codec& KeepsAlpha() {
    row.keepsAlpha = true;
    return *this;
  }
  // Width and height must both be multiples of this side; see CheckCodecSize.
  Codec& Blocks(int side) {
    row.block = side;
    return *this;
  }
  Codec& Encoder(std::vector<std::string> options) {
    row.encoder = std::move(options);
    return *this;
  }
};

struct Container {
  OutputContainer row;
  explicit Container(const char* extension) { row.extension = extension; }
  Container& MimeType(const char* type) {
    row.mimeType = type;
    return *this;
  }
  Container& Muxer(const char* muxer) {
    row.muxer = muxer;
    return *this;
  }
  Container& Takes(const Codec& codec) {  // in order: the first is the default
    row.codecs.push_back(codec.row);
    return *this;
  }
  // Names of audio codecs that may be copied in; a name ending in '_' matches as a prefix (see
  // TakesAudio).
  Container& AudioKept(std::vector<std::string> codecs) {
    row.audioCodecs = std::move(codecs);
    return *this;
  }
  Container& AudioEncoder(const char* encoder) {
    row.audioEncoder = encoder;
    return *this;
  }
  // Set alongside AudioEncoder in each row, for example "opus" for "libopus".
  Container& AudioEncodesAs(const char* name) {
    row.audioEncodesAs = name;
    return *this;
  }
  Container& AudioBitrate(const char* rate) {
    row.audioBitrate = rate;
    return *this;
  }
  Container& HoldsEveryFrame() {
    row.holdsEveryFrame = true;
    return *this;
  }
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Searches every container in table order and returns the first codec with this name; each codec
// name appears once in the table.
const OutputCodec* FindCodec(const std::string& name) {
  for (const OutputContainer& c : OutputContainers()) {
    for (const OutputCodec& codec : c.codecs) {
      if (codec.name == name) return &codec;
    }
  }
  return nullptr;
}

}  // namespace

// The audio codecs kept are checked against ffmpeg 5.1's muxers (WebM holds only Opus and Vorbis).
const std::vector<OutputContainer>& OutputContainers() {
  // Built on the first call, so every pointer handed out by the lookups points into this one
  // vector.
  static const std::vector<OutputContainer> kContainers = {
      // H.264 for previews; odd sizes are padded by one black row or column.
      Container(".mp4")
          .MimeType("video/mp4")
          .Muxer("mp4")
          .Takes(Codec("h264").Label("H.264").Encoder({"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264",
                                                       "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                                       "-movflags", "+faststart"}))
          .AudioKept({"aac", "mp3", "mp2", "opus", "vorbis", "ac3", "eac3", "alac"})
          .AudioEncoder("aac")
          .AudioEncodesAs("aac")
          .AudioBitrate("192k")
          .row,
      // ProRes 4444 keeps alpha; HAP (DXT1), HAP Alpha (DXT5) and HAP Q (YCoCg DXT5) are ffmpeg's hap
      // encoder, tagged Hap1, Hap5 and HapY.
      Container(".mov")
          .MimeType("video/quicktime")
          .Muxer("mov")
          .Takes(Codec("prores")
                     .Label("ProRes 4444")
                     .KeepsAlpha()
                     .Encoder({"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}))
          .Takes(Codec("hap").Label("HAP").Blocks(4).Encoder({"-c:v", "hap", "-format", "hap", "-pix_fmt", "rgba"}))
          .Takes(Codec("hap-alpha")
                     .Label("HAP")
                     .KeepsAlpha()
                     .Blocks(4)
                     .Encoder({"-c:v", "hap", "-format", "hap_alpha", "-pix_fmt", "rgba"}))
          .Takes(Codec("hap-q").Label("HAP").Blocks(4).Encoder({"-c:v", "hap", "-format", "hap_q", "-pix_fmt", "rgba"}))
          .AudioKept({"aac", "mp3", "mp2", "vorbis", "ac3", "eac3", "alac", "pcm_"})
          .AudioEncoder("pcm_s24le")
          .AudioEncodesAs("pcm_s24le")
          .row,
      // VP9 keeps the alpha as a second plane; constant quality, row threads, a mid speed.
      Container(".webm")
          .MimeType("video/webm")
          .Muxer("webm")
          .Takes(Codec("vp9").Label("VP9").KeepsAlpha().Encoder({"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v",
                                                                 "0", "-crf", "24", "-deadline", "good", "-cpu-used",
                                                                 "2", "-row-mt", "1"}))
          .AudioKept({"opus", "vorbis"})
          .AudioEncoder("libopus")
          .AudioEncodesAs("opus")
          .AudioBitrate("192k")
          .row,
      // Animated, its palette made from the whole clip; no audio.
      Container(".gif")
          .MimeType("image/gif")
          .Muxer("gif")
          .Takes(Codec("gif").Label("GIF").Encoder(
              {"-vf", "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse", "-loop", "0"}))
          .HoldsEveryFrame()
          .row,
      // A PNG sequence the writer makes itself (no muxer), with alpha; no audio.
      Container(".png").MimeType("image/png").Takes(Codec("png").Label("PNG").KeepsAlpha()).row,
  };
  return kContainers;
}

bool OutputContainer::TakesAudio(const std::string& codec) const {
  for (const std::string& c : audioCodecs) {
    // Example: "pcm_" in the .mov row takes "pcm_s16le", while "aac" takes only "aac" itself.
    if (c.back() == '_' ? codec.rfind(c, 0) == 0 : codec == c) return true;
  }
  return false;
}

const OutputContainer* OutputContainerFor(const std::string& path) {
  // Only the file name is examined, so a dot in a folder name plays no part, and a name that
  // starts with its only dot (".mp4") has no extension.
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  // The match ignores case: "Clip.MOV" finds .mov.
  const std::string ext = Lower(name.substr(dot));
  for (const OutputContainer& c : OutputContainers()) {
    if (c.extension == ext) return &c;
  }
  return nullptr;
}

std::string OutputExtensionList(bool dots) {
  const std::vector<OutputContainer>& all = OutputContainers();
  std::string list;
  for (size_t i = 0; i < all.size(); ++i) {
    // With dots the list reads ".mp4, .mov, .webm, .gif or .png"; without them, the leading dot of
    // each name is dropped.
    list += std::string(i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i].extension.substr(dots ? 0 : 1);
  }
  return list;
}

bool ParseOutputPattern(const std::string& path, FramePattern* pattern, std::string* err) {
  // Parse errors are returned unchanged; a path without a number, an unknown extension or a
  // sequence container passes here.
  if (!pattern->Parse(path, err)) return false;
  const OutputContainer* container = OutputContainerFor(path);
  if (!pattern->HasNumber() || container == nullptr || container->Sequence()) return true;
  std::string sequences;
  for (const OutputContainer& c : OutputContainers()) {
    // The message lists every container whose Sequence() is true, joined by " or ".
    if (c.Sequence()) sequences += (sequences.empty() ? "" : " or ") + c.extension;
  }
  *err = "output '" + path + "': a frame-number pattern is only for " + sequences + " sequences";
  return false;
}

const OutputCodec* ContainerCodec(const OutputContainer* container, const std::string& outputPath,
                                  const std::string& codec, std::string* err) {
  if (container == nullptr) {
    *err = "cannot tell the output type of '" + outputPath + "': use a name ending in " + OutputExtensionList();
    return nullptr;
  }
  // An empty codec selects the container's first row, its default.
  if (codec.empty()) return &container->codecs[0];
  std::string list;
  for (const OutputCodec& c : container->codecs) {
    if (c.name == codec) return &c;
    // Collects the names the container takes, for the error message.
    list += (list.empty() ? "" : ", ") + c.name;
  }
  const std::string& ext = container->extension;
  *err = "codec '" + codec + "' is not available for " + ext + " output (" + ext + " takes: " + list + ")";
  return nullptr;
}

bool ChooseCodec(const std::string& outputPath, const std::string& codec, std::string* chosen, std::string* err) {
  const OutputCodec* c = ContainerCodec(OutputContainerFor(outputPath), outputPath, codec, err);
  if (c != nullptr) *chosen = c->name;
  return c != nullptr;
}

bool CodecKeepsAlpha(const std::string& codec) {
  const OutputCodec* c = FindCodec(codec);
  return c != nullptr && c->keepsAlpha;
}

bool CheckCodecSize(const std::string& codec, int width, int height, std::string* err) {
  const OutputCodec* c = FindCodec(codec);
  // A codec not in the table has no size rule here. Example: HAP at 1921x1080 fails because 1921 %
  // 4 = 1.
  if (c == nullptr || (width % c->block == 0 && height % c->block == 0)) return true;
  const int b = c->block;
  // Rounds a side to the nearest multiple of b, at least b and at most kMaxSide: 1921 gives (1921
  // + 2) / 4 * 4 = 1920, and 1 gives 4.
  auto nearest = [b](int side) { return std::min(std::max(b, (side + b / 2) / b * b), kMaxSide); };
  *err = c->label + " needs a width and height in multiples of " + std::to_string(b) + ", and " +
         std::to_string(width) + "x" + std::to_string(height) + " is not: use --size " +
         std::to_string(nearest(width)) + "x" + std::to_string(nearest(height));
  return false;
}

bool CheckGifBudget(int width, int height, long long frames, std::string* err) {
  const long long frameBytes = static_cast<long long>(width) * height * 4;
  // Compares by division, so frames * frameBytes is never computed and cannot overflow; a size of
  // zero has nothing to budget.
  if (frameBytes <= 0 || frames <= kGifMemoryBudget / frameBytes) return true;
  char held[32];
  // GB here means 2^30 bytes, shown with one decimal place.
  std::snprintf(held, sizeof held, "%.1f", static_cast<double>(frameBytes) * static_cast<double>(frames) / (1 << 30));
  *err = "a GIF of " + std::to_string(frames) + " frames at " + std::to_string(width) + "x" + std::to_string(height) +
         " needs " + held + " GB while its palette is made from the whole clip (at most " +
         std::to_string(kGifMemoryBudget >> 30) + " GB, " + std::to_string(kGifMemoryBudget / frameBytes) +
         " frames at this size): write .mp4 or .mov instead";
  return false;
}

}  // namespace fxhost
