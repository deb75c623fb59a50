/*
 * Probes clips with ffprobe, decodes them by running ffmpeg and reading PAM frames from its
 * standard output, and encodes by piping raw RGBA into ffmpeg or by writing PNG files. ProbeClip
 * runs RunProbe, parses the key=value sections with ParseProbe and fills a ClipInfo with the shown
 * size, orientation, rate, frame count, alpha and audio. VideoReader::Open probes and then Start
 * launches a decoder; Read goes through PamFrameStream, and SeekTo restarts the decoder at a time
 * taken from FrameTimes. VideoWriter::Open checks the output against the OutputContainers table,
 * makes a temporary file and starts the encoder; Write feeds frames, and then Finish moves the
 * result into place or Abort removes it.
 */
#include "host/media/VideoIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "host/media/FramePattern.h"
#include "host/media/Subprocess.h"

namespace fxhost {
namespace fs = std::filesystem;
namespace {

// The advice appended to the message FindFfmpegTools gives when ffmpeg or ffprobe is missing; the
// text differs per platform.
const char kInstallHint[] =
#ifdef _WIN32
    "install it from https://ffmpeg.org/download.html and add its bin folder to PATH";
#else
    "install it with 'sudo apt-get install ffmpeg'";
#endif

// Each byte goes through unsigned char so that a byte above 127 does not reach tolower as a
// negative value. OutputContainerFor uses this, so "Clip.MOV" matches ".mov".
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ffmpeg's last message line, for a one-line error.
std::string LastLine(const std::string& text) {
  // Trailing newlines, carriage returns and blanks are stripped first, so a message that ends in a
  // newline still yields its last real line: "a\nb\n" gives "b". Text that is empty, or only
  // blanks, gives "no message".
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  const size_t nl = t.find_last_of("\r\n");
  std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
  return line.empty() ? std::string("no message") : line;
}

// The "file:" prefix makes ffmpeg read the whole string as a local path, never as a URL of some
// other protocol, which matches the "-protocol_whitelist file" passed along with it.
std::string FileUrl(const std::string& path) { return "file:" + path; }

// "NUM/DEN" (or "NUM:DEN" with sep ':'), both above 0.
bool ParseRational(const std::string& text, Rational* out, char sep = '/') {
  // The number before the separator must end exactly at the separator, so "30.5/1" and "30 /1"
  // fail. The denominator must use up the rest of the text. "30000/1001" gives 30000 and 1001,
  // while the "0/0" ffprobe prints for an unknown rate fails because both parts must be above 0.
  // The 1e9 limit keeps both parts within int.
  const size_t slash = text.find(sep);
  if (slash == std::string::npos) return false;
  char* end = nullptr;
  const long num = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + slash) return false;
  const long den = std::strtol(text.c_str() + slash + 1, &end, 10);
  if (*end != '\0' || num <= 0 || den <= 0 || num > 1000000000L || den > 1000000000L) return false;
  out->num = static_cast<int>(num);
  out->den = static_cast<int>(den);
  return true;
}

// Digits only, at most nine of them so the value fits an int. Empty text, "N/A" or a sign all give
// 0, which callers take as unknown.
int ParseInt(const std::string& text) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
  return std::atoi(text.c_str());
}

// A prefix match, so a format such as "yuva420p" or "rgba64le" counts by its first letters.
bool PixelFormatHasAlpha(const std::string& f) {
  static const char* const kAlpha[] = {"rgba", "bgra", "argb", "abgr", "ya8", "ya16", "yuva", "gbrap", "rgba64", "bgra64", "pal8"};
  for (const char* a : kAlpha) {
    if (f.rfind(a, 0) == 0) return true;
  }
  return false;
}

// The ffprobe stream sections, as key=value maps, in order. A stream's side data is part of its
// section; the display matrix comes as "displaymatrix=" and three lines "0000000N: A B C", kept
// as "displaymatrix" = "A B C A B C A B C". The copies of streams listed under a program (MPEG-TS)
// are skipped.
std::vector<std::map<std::string, std::string>> ParseProbe(const std::string& text) {
  // The file is read line by line, and a trailing '\r' is dropped so CRLF output parses the same.
  // cur is null outside a stream section, so lines there are ignored.
  std::vector<std::map<std::string, std::string>> streams;
  std::map<std::string, std::string>* cur = nullptr;
  bool inProgram = false;
  std::string lastKey;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A [STREAM] inside a program section opens no map, and cur stays null, so the keys of that
    // copy are dropped up to its [/STREAM].
    if (line == "[PROGRAM]" || line == "[/PROGRAM]") {
      inProgram = line == "[PROGRAM]";
    } else if (line == "[STREAM]" && !inProgram) {
      streams.emplace_back();
      cur = &streams.back();
    } else if (line == "[/STREAM]") {
      cur = nullptr;
    } else if (cur != nullptr) {
      // lastKey outlives its line so that the matrix rows following "displaymatrix=" can be
      // attached to it. A row is recognised by a colon at index 8, after eight characters of row
      // offset, and it contributes the text after that colon plus a blank.
      const size_t eq = line.find('=');
      const size_t colon = line.find(':');
      if (eq != std::string::npos) {
        lastKey = line.substr(0, eq);
        (*cur)[lastKey] = line.substr(eq + 1);
      } else if (lastKey == "displaymatrix" && colon == 8) {
        (*cur)[lastKey] += line.substr(colon + 1) + " ";
      }
    }
  }
  return streams;
}

// The display matrix as ffmpeg keeps it (row by row; a stored pixel (x, y) is shown at
// (a x + c y, b x + d y) plus a translation, a b / c d in 16.16 fixed point) reduced to the
// nearest right-angle orientation.
DisplayTransform TransformFromMatrix(const std::string& text) {
  // Nine integers are expected, in row order. If any one is missing, the default (untransformed)
  // DisplayTransform is returned, so an empty string from a stream without a matrix means no
  // transform.
  long m[9];
  const char* p = text.c_str();
  for (long& v : m) {
    char* end = nullptr;
    v = std::strtol(p, &end, 10);
    if (end == p) return DisplayTransform{};
    p = end;
  }
  // Only the 2x2 part matters: a and b are the first row, c and d the second. Translation and
  // projection are ignored.
  const long a = m[0], b = m[1], c = m[3], d = m[4];
  DisplayTransform t;
  // When the diagonal outweighs the off-diagonal, there is no transpose and only the signs of a
  // and d flip. Otherwise the axes swap. For example a=0, b=65536, c=-65536, d=0 gives transpose
  // with hflip and no vflip.
  if (std::labs(a) + std::labs(d) >= std::labs(b) + std::labs(c)) {
    t.hflip = a < 0;
    t.vflip = d < 0;
  } else {
    // Transposed, (X, Y) = (y, x): shown at (c Y, b X).
    t.transpose = true;
    t.hflip = c < 0;
    t.vflip = b < 0;
  }
  return t;
}

// The filters that turn a decoded frame of the clip into the picture handed on: the display
// transform, then a scale to exactly width x height, pixels square. The scale is there even when
// the sizes agree, so a stream that changes size midway still gives frames of this size.
std::string DecodeFilters(const ClipInfo& info, int width, int height) {
  // The order is transpose, then hflip, then vflip, then the scale. For transpose and hflip at
  // 1280x720 this gives "transpose=cclock_flip,hflip,scale=1280:720:flags=bicubic,setsar=1".
  // setsar=1 marks the scaled pixels as square, since the pixel aspect was already applied in the
  // target size.
  std::string f;
  if (info.display.transpose) f += "transpose=cclock_flip,";
  if (info.display.hflip) f += "hflip,";
  if (info.display.vflip) f += "vflip,";
  return f + "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic,setsar=1";
}

// Packet counting makes ffprobe read the whole file, so it is asked for only when the container
// gives no frame count. The entries listed are the keys ProbeClip looks up, and the default output
// format gives the [STREAM] sections that ParseProbe reads.
bool RunProbe(const FfmpegTools& tools, const std::string& path, bool countPackets, std::string* out, std::string* err) {
  std::vector<std::string> args = {"-v", "error", "-hide_banner", "-protocol_whitelist", "file"};
  if (countPackets) args.push_back("-count_packets");
  args.insert(args.end(),
              {"-show_entries",
               "stream=index,codec_type,codec_name,width,height,sample_aspect_ratio,pix_fmt,r_frame_rate,"
               "avg_frame_rate,nb_frames,nb_read_packets:stream_disposition=attached_pic:stream_tags=alpha_mode:"
               "stream_side_data_list",
               "-of", "default", FileUrl(path)});
  // The output is read to its end before Wait, so ffprobe never blocks on a full pipe while this
  // side waits for it to exit.
  Subprocess probe;
  Subprocess::Options po;
  po.pipeStdout = true;
  if (!probe.Start(tools.ffprobe, args, po, err)) return false;
  *out = probe.ReadAll();
  const int rc = probe.Wait();
  if (rc != 0) {
    *err = "'" + path + "' is not a video or picture file ffmpeg can read (" + LastLine(probe.ErrorText()) + ")";
    return false;
  }
  return true;
}

// The folder of `path` exists (made when missing) and a file can be made in it: `temp` is made
// there, exclusively.
bool PrepareFolder(const std::string& path, NewFile* temp, std::string* err) {
  // create_directories does nothing for a folder that already exists. The error code overloads
  // keep the filesystem calls from throwing.
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      *err = "cannot create output folder '" + target.parent_path().string() + "': " + ec.message();
      return false;
    }
  }
  // A path naming a folder is refused before any file is made. A failed is_directory check (the
  // path is missing) counts as not a folder.
  if (fs::is_directory(target, ec)) {
    *err = "output '" + path + "' is a folder";
    return false;
  }
  std::string why;
  // Only the reason after the last "': " in Create's message is kept, so the error does not name
  // the path twice.
  if (!temp->Create(path, &why)) {
    *err = "cannot write into the output folder of '" + path + "': " + why.substr(why.rfind("': ") + 3);
    return false;
  }
  return true;
}

}  // namespace

bool FpsInRange(double fps) { return fps >= kMinFps && fps <= kMaxFps; }

// Both tools are looked up on PATH on each call. When both are missing, the message names ffmpeg.
bool FindFfmpegTools(FfmpegTools* tools, std::string* err) {
  tools->ffmpeg = FindOnPath("ffmpeg");
  tools->ffprobe = FindOnPath("ffprobe");
  if (tools->ffmpeg.empty() || tools->ffprobe.empty()) {
    *err = std::string(tools->ffmpeg.empty() ? "ffmpeg" : "ffprobe") + " not found on PATH; " + kInstallHint;
    return false;
  }
  return true;
}

// Each row: extension, MIME type, codecs (name, label, keeps alpha, block, encoder options), muxer,
// audio taken unchanged, audio encoder, what it encodes, bit rate[, holds every frame]. The audio
// codecs are checked against ffmpeg 5.1's muxers (WebM holds only Opus and Vorbis).
const std::vector<OutputContainer>& OutputContainers() {
  // A function-local static built once on first use; the pointers to containers and codecs that
  // OutputContainerFor and FindCodec return stay valid from then on. The first codec of each row
  // is its default (ContainerCodec). A block of 4 makes CheckCodecSize demand sizes in multiples
  // of 4. An audio entry ending in '_', like "pcm_", matches every codec name with that prefix.
  static const std::vector<OutputContainer> kContainers = {
      // H.264 for previews; odd sizes are padded by one black row or column.
      {".mp4",
       "video/mp4",
       {{"h264", "H.264", false, 1,
         {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt",
          "yuv420p", "-movflags", "+faststart"}}},
       "mp4",
       {"aac", "mp3", "mp2", "opus", "vorbis", "ac3", "eac3", "alac"},
       "aac",
       "aac",
       "192k"},
      // ProRes 4444 keeps alpha; HAP (DXT1), HAP Alpha (DXT5) and HAP Q (YCoCg DXT5) are ffmpeg's hap
      // encoder, tagged Hap1, Hap5 and HapY.
      {".mov",
       "video/quicktime",
       {{"prores", "ProRes 4444", true, 1, {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}},
        {"hap", "HAP", false, 4, {"-c:v", "hap", "-format", "hap", "-pix_fmt", "rgba"}},
        {"hap-alpha", "HAP", true, 4, {"-c:v", "hap", "-format", "hap_alpha", "-pix_fmt", "rgba"}},
        {"hap-q", "HAP", false, 4, {"-c:v", "hap", "-format", "hap_q", "-pix_fmt", "rgba"}}},
       "mov",
       {"aac", "mp3", "mp2", "vorbis", "ac3", "eac3", "alac", "pcm_"},
       "pcm_s24le",
       "pcm_s24le",
       ""},
      // VP9 keeps the alpha as a second plane; constant quality, row threads, a mid speed.
      {".webm",
       "video/webm",
       {{"vp9", "VP9", true, 1,
         {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "24", "-deadline", "good", "-cpu-used",
          "2", "-row-mt", "1"}}},
       "webm",
       {"opus", "vorbis"},
       "libopus",
       "opus",
       "192k"},
      // Animated, its palette made from the whole clip.
      {".gif",
       "image/gif",
       {{"gif", "GIF", false, 1, {"-vf", "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse", "-loop", "0"}}},
       "gif",
       {},
       "",
       "",
       "",
       true},
      // A PNG sequence the writer makes itself, with alpha.
      {".png", "image/png", {{"png", "PNG", true, 1, {}}}, "", {}, "", "", ""},
  };
  return kContainers;
}

// An entry ending in '_' is a prefix: "pcm_s16le" is taken by .mov through "pcm_". Other entries
// must match exactly.
bool OutputContainer::TakesAudio(const std::string& codec) const {
  for (const std::string& c : audioCodecs) {
    if (c.back() == '_' ? codec.rfind(c, 0) == 0 : codec == c) return true;
  }
  return false;
}

// The extension comes from the file name alone, so a dot in a folder name is ignored. A name whose
// only dot is its first character, such as ".mp4", has no extension and gives null. The match is
// case-blind through Lower.
const OutputContainer* OutputContainerFor(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  const std::string ext = Lower(name.substr(dot));
  for (const OutputContainer& c : OutputContainers()) {
    if (c.extension == ext) return &c;
  }
  return nullptr;
}

// Items are joined as "a, b, c or d", and dots false drops each leading dot. With the table above,
// dots gives ".mp4, .mov, .webm, .gif or .png".
std::string OutputExtensionList(bool dots) {
  const std::vector<OutputContainer>& all = OutputContainers();
  std::string list;
  for (size_t i = 0; i < all.size(); ++i) {
    list += std::string(i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i].extension.substr(dots ? 0 : 1);
  }
  return list;
}

// A frame-number pattern is refused only for a known container that is not a sequence. An unknown
// extension passes here and is reported by ContainerCodec.
bool ParseOutputPattern(const std::string& path, FramePattern* pattern, std::string* err) {
  if (!pattern->Parse(path, err)) return false;
  const OutputContainer* container = OutputContainerFor(path);
  if (!pattern->HasNumber() || container == nullptr || container->Sequence()) return true;
  std::string sequences;
  for (const OutputContainer& c : OutputContainers()) {
    if (c.Sequence()) sequences += (sequences.empty() ? "" : " or ") + c.extension;
  }
  *err = "output '" + path + "': a frame-number pattern is only for " + sequences + " sequences";
  return false;
}

namespace {

// Searches every container's codecs and returns the first with that name; the names in the table
// differ from each other.
const OutputCodec* FindCodec(const std::string& name) {
  for (const OutputContainer& c : OutputContainers()) {
    for (const OutputCodec& codec : c.codecs) {
      if (codec.name == name) return &codec;
    }
  }
  return nullptr;
}

}  // namespace

namespace {

// The codec named `codec` (empty: the default) of `container`, the container of `outputPath`;
// null with a message when there is no container or it does not take that codec.
const OutputCodec* ContainerCodec(const OutputContainer* container, const std::string& outputPath,
                                  const std::string& codec, std::string* err) {
  // An empty codec name takes the container's first codec. Asking .mov for "h264" gives "codec
  // 'h264' is not available for .mov output (.mov takes: prores, hap, hap-alpha, hap-q)".
  if (container == nullptr) {
    *err = "cannot tell the output type of '" + outputPath + "': use a name ending in " + OutputExtensionList();
    return nullptr;
  }
  if (codec.empty()) return &container->codecs[0];
  std::string list;
  for (const OutputCodec& c : container->codecs) {
    if (c.name == codec) return &c;
    list += (list.empty() ? "" : ", ") + c.name;
  }
  const std::string& ext = container->extension;
  *err = "codec '" + codec + "' is not available for " + ext + " output (" + ext + " takes: " + list + ")";
  return nullptr;
}

}  // namespace

// chosen is written only when a codec is found.
bool ChooseCodec(const std::string& outputPath, const std::string& codec, std::string* chosen, std::string* err) {
  const OutputCodec* c = ContainerCodec(OutputContainerFor(outputPath), outputPath, codec, err);
  if (c != nullptr) *chosen = c->name;
  return c != nullptr;
}

// An unknown codec name counts as dropping alpha.
bool CodecKeepsAlpha(const std::string& codec) {
  const OutputCodec* c = FindCodec(codec);
  return c != nullptr && c->keepsAlpha;
}

// An unknown codec passes. The suggestion rounds each side to the nearest multiple of the block,
// halves up, at least one block and at most kMaxSide. For HAP with a block of 4, 1918x1081 gives
// (1918+2)/4*4 = 1920 and (1081+2)/4*4 = 1080, so "use --size 1920x1080".
bool CheckCodecSize(const std::string& codec, int width, int height, std::string* err) {
  const OutputCodec* c = FindCodec(codec);
  if (c == nullptr || (width % c->block == 0 && height % c->block == 0)) return true;
  const int b = c->block;
  auto nearest = [b](int side) { return std::min(std::max(b, (side + b / 2) / b * b), kMaxSide); };
  *err = c->label + " needs a width and height in multiples of " + std::to_string(b) + ", and " +
         std::to_string(width) + "x" + std::to_string(height) + " is not: use --size " +
         std::to_string(nearest(width)) + "x" + std::to_string(nearest(height));
  return false;
}

// Comparing frames with budget / frameBytes, instead of multiplying, keeps the test from
// overflowing. A 1920x1080 frame holds 8,294,400 bytes. A zero or negative size passes.
bool CheckGifBudget(int width, int height, long long frames, std::string* err) {
  const long long frameBytes = static_cast<long long>(width) * height * 4;
  if (frameBytes <= 0 || frames <= kGifMemoryBudget / frameBytes) return true;
  char held[32];
  std::snprintf(held, sizeof held, "%.1f", static_cast<double>(frameBytes) * static_cast<double>(frames) / (1 << 30));
  *err = "a GIF of " + std::to_string(frames) + " frames at " + std::to_string(width) + "x" + std::to_string(height) +
         " needs " + held + " GB while its palette is made from the whole clip (at most " +
         std::to_string(kGifMemoryBudget >> 30) + " GB, " + std::to_string(kGifMemoryBudget / frameBytes) +
         " frames at this size): write .mp4 or .mov instead";
  return false;
}

// The rate is first clamped, and NaN fails the >= test, so it becomes kMinFps. Whole and /1001
// rates come out exactly: 24 gives 24/1 and 29.97002997 gives 30000/1001. 29.97 misses the 1e-6
// tolerance for /1001 (30000/1001 is 29.97003), so it falls to the millionths step.
Rational RationalFromFps(double fps) {
  if (!(fps >= kMinFps)) fps = kMinFps;  // NaN too
  if (fps > kMaxFps) fps = kMaxFps;
  for (int den : {1, 1001}) {
    const double num = std::round(fps * den);
    if (num >= 1 && num <= 1e9 && std::fabs(num / den - fps) < 1e-6) return Rational{static_cast<int>(num), den};
  }
  // Only common factors of ten are removed: 29.97 gives 29970000/1000000, which becomes 2997/100,
  // and 12.5 gives 125/10.
  const double num = std::round(fps * 1000000.0);
  if (num >= 1 && num <= 2e9) {
    long long n = static_cast<long long>(num), d = 1000000;
    while (n % 10 == 0 && d % 10 == 0) {
      n /= 10;
      d /= 10;
    }
    return Rational{static_cast<int>(n), static_cast<int>(d)};
  }
  return Rational{static_cast<int>(std::max(1.0, std::round(fps))), 1};
}

// info is reset first, so a failure leaves defaults behind. The existence and file-type checks
// come before ffprobe, so those cases get a plain message instead of ffprobe's.
bool ProbeClip(const std::string& path, ClipInfo* info, std::string* err) {
  *info = ClipInfo{};
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    *err = "input file '" + path + "' does not exist";
    return false;
  }
  if (!fs::is_regular_file(path, ec)) {
    *err = "input '" + path + "' is not a file";
    return false;
  }
  FfmpegTools tools;
  if (!FindFfmpegTools(&tools, err)) return false;
  std::string text;
  if (!RunProbe(tools, path, false, &text, err)) return false;
  auto streams = ParseProbe(text);
  // The first video stream that is not an attached picture, so cover art is never taken for the
  // clip. It is a lambda because the re-probe below replaces streams, and the old pointer must not
  // be used after that.
  auto findVideo = [&]() -> const std::map<std::string, std::string>* {
    for (const auto& s : streams) {
      auto t = s.find("codec_type");
      auto pic = s.find("DISPOSITION:attached_pic");
      if (t != s.end() && t->second == "video" && (pic == s.end() || pic->second != "1")) return &s;
    }
    return nullptr;
  };
  const auto* video = findVideo();
  if (video == nullptr) {
    *err = "'" + path + "' has no video stream";
    return false;
  }
  auto get = [](const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
  };
  // A missing or "N/A" nb_frames parses to 0, which triggers the second, packet-counting probe.
  int frames = ParseInt(get(*video, "nb_frames"));
  if (frames == 0) {
    // No count in the container (Matroska, WebM, raw streams): count the packets.
    if (!RunProbe(tools, path, true, &text, err)) return false;
    streams = ParseProbe(text);
    video = findVideo();
    if (video == nullptr) {
      *err = "'" + path + "' has no video stream";
      return false;
    }
    frames = ParseInt(get(*video, "nb_read_packets"));
  }
  info->streamIndex = ParseInt(get(*video, "index"));
  info->storedWidth = ParseInt(get(*video, "width"));
  info->storedHeight = ParseInt(get(*video, "height"));
  Rational sar;
  if (ParseRational(get(*video, "sample_aspect_ratio"), &sar, ':')) info->pixelAspect = sar;
  info->display = TransformFromMatrix(get(*video, "displaymatrix"));
  // Square pixels: the stored width times the pixel aspect, to the nearest pixel (halves up).
  const long long shownWidth =
      (2LL * info->storedWidth * info->pixelAspect.num + info->pixelAspect.den) / (2LL * info->pixelAspect.den);
  // The width is clamped to kMaxSide + 1, so an oversized value still fails the size check below
  // without overflowing int.
  info->width = static_cast<int>(std::min<long long>(std::max<long long>(shownWidth, 1), kMaxSide + 1LL));
  info->height = info->storedHeight;
  // After a transpose, the picture's shown width is the stored height.
  if (info->display.transpose) std::swap(info->width, info->height);
  if (info->storedWidth <= 0 || info->storedHeight <= 0 || info->storedWidth > kMaxSide ||
      info->storedHeight > kMaxSide || info->width > kMaxSide || info->height > kMaxSide) {
    *err = "'" + path + "' has a video stream of unusable size " + get(*video, "width") + "x" + get(*video, "height");
    if (info->pixelAspect.num != info->pixelAspect.den) *err += " (pixel aspect " + get(*video, "sample_aspect_ratio") + ")";
    return false;
  }
  // The average rate is preferred and the nominal rate is the fallback. When neither parses (both
  // "0/0"), 30/1 is assumed.
  if (!ParseRational(get(*video, "avg_frame_rate"), &info->fps) &&
      !ParseRational(get(*video, "r_frame_rate"), &info->fps)) {
    info->fps = Rational{30, 1};
  }
  info->frames = frames;
  info->videoCodec = get(*video, "codec_name");
  info->pixelFormat = get(*video, "pix_fmt");
  // A VP8 or VP9 stream tagged alpha_mode=1 counts as having alpha, and Start then names the
  // libvpx decoder for it.
  const bool vpxAlpha = (info->videoCodec == "vp9" || info->videoCodec == "vp8") && get(*video, "TAG:alpha_mode") == "1";
  info->alphaNeedsLibvpx = vpxAlpha;
  info->hasAlpha = vpxAlpha || PixelFormatHasAlpha(info->pixelFormat);
  // Only the first audio stream is looked at, and its codec decides between copying and
  // re-encoding in VideoWriter::Open.
  for (const auto& s : streams) {
    if (get(s, "codec_type") == "audio") {
      info->hasAudio = true;
      info->audioCodec = get(s, "codec_name");
      break;
    }
  }
  return true;
}

// Without a transpose the result is 0 or 180; with one it is 90 or 270. The corrected hflip picks
// which of the two.
int DisplayTransform::ClockwiseDegrees() const {
  // A mirrored orientation is a turn followed by a left-right mirror: mirror once more to get
  // the turn alone (hflip and vflip commute, so that flips hflip).
  const bool h = Mirrored() ? !hflip : hflip;
  if (!transpose) return h ? 180 : 0;
  return h ? 90 : 270;
}

// Returns an empty string for square pixels and no transform. For a 720x576 clip at 16:15 it reads
// "'…' is stored 720x576 with pixels 16:15 wide: it is read as shown, at 768x576 with square
// pixels".
std::string ClipDisplayNote(const std::string& path, const ClipInfo& info) {
  const bool square = info.pixelAspect.num == info.pixelAspect.den;
  if (square && info.display.IsIdentity()) return "";
  std::string how;
  if (!square) {
    how = "pixels " + std::to_string(info.pixelAspect.num) + ":" + std::to_string(info.pixelAspect.den) + " wide";
  }
  if (!info.display.IsIdentity()) {
    if (!how.empty()) how += " and ";
    const int deg = info.display.ClockwiseDegrees();
    if (deg != 0) how += "a display rotation of " + std::to_string(deg) + " degrees clockwise" + (info.display.Mirrored() ? ", mirrored" : "");
    else how += "a mirrored display";
  }
  return "'" + path + "' is stored " + std::to_string(info.storedWidth) + "x" + std::to_string(info.storedHeight) + " with " +
         how + ": it is read as shown, at " + std::to_string(info.width) + "x" + std::to_string(info.height) +
         (square ? "" : " with square pixels");
}

// --- PAM frames

PamFrameStream::PamFrameStream(int width, int height)
    : width_(width),
      height_(height),
      header_("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
              "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
      got_(header_.size(), '\0') {}

// ffmpeg writes the same header before every frame of a fixed size, so exactly that many bytes are
// read and compared whole. Subprocess::Read returns fewer bytes only when the pipe has ended, so a
// short count means ffmpeg stopped.
bool PamFrameStream::Read(Subprocess* child, Image* out, bool* end, std::string* err) {
  *end = false;
  const size_t headerBytes = child->Read(&got_[0], got_.size());
  if (headerBytes == got_.size() && got_ == header_) {
    // The image is resized only when its size differs, so one buffer serves every frame.
    if (out->width != width_ || out->height != height_) out->Resize(width_, height_);
    if (child->Read(out->rgba.data(), out->rgba.size()) == out->rgba.size()) return true;
    const int rc = child->Wait();
    *err = rc == 0 ? std::string("the last frame is incomplete") : "ffmpeg: " + LastLine(child->ErrorText());
    return false;
  }
  // A full-length header that differs means ffmpeg chose another size or layout. WIDTH and HEIGHT
  // are read out of it for the message, and ffmpeg is killed, since the rest of its output cannot
  // be framed.
  if (headerBytes == got_.size()) {
    // Another picture than the one decided on: say what came, and stop ffmpeg.
    const std::string text = got_.substr(0, headerBytes);
    auto field = [&text](const char* key) {
      const size_t at = text.find(key);
      return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::strlen(key));
    };
    const int w = field("\nWIDTH "), h = field("\nHEIGHT ");
    child->Kill();
    child->Wait();
    *err = "ffmpeg delivered " +
           (w > 0 && h > 0 ? "a " + std::to_string(w) + "x" + std::to_string(h) + " frame" : std::string("a frame in another form")) +
           " where " + std::to_string(width_) + "x" + std::to_string(height_) + " RGBA was decided on";
    return false;
  }
  // No header byte at all and a zero exit code is the normal end of the clip. Any other short read
  // is an error, with ffmpeg's last line of standard error when it failed.
  const int rc = child->Wait();
  if (headerBytes == 0 && rc == 0) {
    *end = true;
    return false;
  }
  *err = rc == 0 ? std::string("the last frame is incomplete") : "ffmpeg: " + LastLine(child->ErrorText());
  return false;
}

// --- reader

struct VideoReader::Process {
  // Created by Start and owned by the reader; Close and Rewind kill, wait for and delete it.
  Subprocess child;
};

VideoReader::VideoReader() = default;
// Close kills a decoder that is still running, so no ffmpeg outlives the reader.
VideoReader::~VideoReader() { Close(); }

// A width or height of 0 or less takes the clip's shown size from the probe.
bool VideoReader::Open(const std::string& path, int width, int height, std::string* err) {
  Close();
  path_ = path;
  if (!ProbeClip(path, &info_, err)) return false;
  width_ = width > 0 ? width : info_.width;
  height_ = height > 0 ? height : info_.height;
  return Start(err);
}

// The presentation times (seconds, as ffprobe gives them) of every frame the decoder hands out,
// in order: the stream's packets, less those marked to be discarded (an edit list's lead-in),
// sorted. Plus the container's start time, from which ffmpeg's -ss counts. false when a packet has
// no time (then frames can only be counted from the start).
static bool FrameTimes(const std::string& path, int streamIndex, std::vector<double>* times, double* start) {
  // With csv=p=0, each packet prints as "pts_time,flags", and the format's start time prints as a
  // line without a comma.
  FfmpegTools tools;
  std::string err;
  if (!FindFfmpegTools(&tools, &err)) return false;
  Subprocess probe;
  Subprocess::Options po;
  po.pipeStdout = true;
  if (!probe.Start(
          tools.ffprobe,
          {"-v", "error", "-hide_banner", "-protocol_whitelist", "file", "-select_streams", std::to_string(streamIndex),
           "-show_entries", "packet=pts_time,flags:format=start_time", "-of", "csv=p=0", FileUrl(path)},
          po, &err))
    return false;
  const std::string text = probe.ReadAll();
  if (probe.Wait() != 0) return false;
  times->clear();
  *start = 0.0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    char* stop = nullptr;
    const double v = std::strtod(line.c_str(), &stop);
    if (comma == std::string::npos) {  // the container's start time
      if (stop != line.c_str()) *start = v;
      continue;
    }
    // A 'D' in the flags after the comma marks a packet to be discarded; such a packet yields no
    // frame, so it gets no time.
    if (line.find('D', comma) != std::string::npos) continue;
    // One packet without a time fails the whole list, and SeekTo then counts frames from the
    // start.
    if (stop == line.c_str() || !std::isfinite(v)) return false;  // "N/A"
    times->push_back(v);
  }
  // Packets come in decoding order, which differs from presentation order when frames are
  // reordered, so the times are sorted.
  std::sort(times->begin(), times->end());
  return !times->empty();
}

// Runs at most once per reader, even when it fails; a failure leaves times_ empty.
void VideoReader::ProbeFrameTimes() {
  if (timesProbed_) return;
  timesProbed_ = true;
  if (!FrameTimes(path_, info_.streamIndex, &times_, &startTime_)) times_.clear();
}

// Frame 0 is a plain restart. A frame past the known times is reached by decoding and dropping
// frames from the start.
bool VideoReader::SeekTo(int frame, std::string* err) {
  if (frame <= 0) return Rewind(err);
  ProbeFrameTimes();
  if (frame >= static_cast<int>(times_.size())) {  // no times, or past them: count from the start
    if (!Rewind(err)) return false;
    Image skipped;
    bool end = false;
    while (framesRead_ < frame) {
      if (!Read(&skipped, &end, err)) return false;
    }
    return true;
  }
  // Half way between the frame before and this one: ffmpeg decodes from the key frame before
  // and hands out the first frame at or after the time, which is exactly this frame.
  const double at = (times_[static_cast<size_t>(frame) - 1] + times_[static_cast<size_t>(frame)]) / 2 - startTime_;
  Close();
  if (!Start(err, at)) return false;
  // Start resets the count to 0, so it is set afterwards, and Read then numbers frames from the
  // one sought.
  framesRead_ = frame;
  return true;
}

bool VideoReader::Start(std::string* err, double seek) {
  FfmpegTools tools;
  if (!FindFfmpegTools(&tools, err)) return false;
  // The display transform is ours (DecodeFilters), so ffmpeg's own is off; the decoder and the
  // map both name the stream the probe chose.
  const std::string stream = std::to_string(info_.streamIndex);
  // -noautorotate because DecodeFilters applies the orientation, which would otherwise happen
  // twice.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                   "-protocol_whitelist", "file", "-noautorotate"};
  if (info_.alphaNeedsLibvpx) args.insert(args.end(), {"-c:" + stream, info_.videoCodec == "vp8" ? "libvpx" : "libvpx-vp9"});
  // -ss before -i makes it an input seek. A time of 0 or less adds no -ss, and decoding starts at
  // the beginning.
  if (seek > 0.0) {
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", seek);
    args.insert(args.end(), {"-ss", at});
  }
  // -fps_mode passthrough hands out each decoded frame once, with none repeated or dropped, so
  // frame numbers match the stream. PAM as rgba gives the RGB_ALPHA header that PamFrameStream
  // expects.
  args.insert(args.end(), {"-i", FileUrl(path_), "-map", "0:" + stream, "-vf", DecodeFilters(info_, width_, height_),
                           "-fps_mode", "passthrough", "-f", "image2pipe", "-c:v", "pam", "-pix_fmt", "rgba", "pipe:1"});
  frames_ = std::make_unique<PamFrameStream>(width_, height_);
  process_ = new Process;
  Subprocess::Options o;
  o.pipeStdout = true;
  // On failure Close deletes the Process just made, so process_ is null again.
  if (!process_->child.Start(tools.ffmpeg, args, o, err)) {
    Close();
    return false;
  }
  framesRead_ = 0;
  return true;
}

// Reaching the end is not an error: end is set and err is left alone. Other failures get the path
// and frame number prepended.
bool VideoReader::Read(Image* out, bool* end, std::string* err) {
  *end = false;
  if (process_ == nullptr) {
    *err = "internal error: clip reader is not open";
    return false;
  }
  if (frames_->Read(&process_->child, out, end, err)) {
    ++framesRead_;
    return true;
  }
  if (!*end) *err = "cannot decode '" + path_ + "' at frame " + std::to_string(framesRead_) + ": " + *err;
  return false;
}

// Any running decoder is killed and reaped before a new one starts at frame 0.
bool VideoReader::Rewind(std::string* err) {
  if (process_ != nullptr) {
    process_->child.Kill();
    process_->child.Wait();
    delete process_;
    process_ = nullptr;
  }
  return Start(err);
}

// Kill before Wait, so a decoder still writing does not keep Wait waiting. frames_ is kept; Start
// replaces it.
void VideoReader::Close() {
  if (process_ != nullptr) {
    process_->child.Kill();
    process_->child.Wait();
    delete process_;
    process_ = nullptr;
  }
}

// --- writer

struct VideoWriter::State {
  // A copy of the options, so the caller's struct need not outlive the writer.
  VideoOutputOptions o;
  // Both point into the static OutputContainers table.
  const OutputContainer* container = nullptr;
  const OutputCodec* codec = nullptr;
  FramePattern pattern;
  Subprocess child;
  bool started = false;
  // Empty for sequences, and cleared once the file is moved into place, so Abort never removes a
  // finished output.
  std::string temp;                      // the container's temporary name
  std::vector<std::pair<std::string, std::string>> pngs;  // temporary name, final name
  int written = 0;
  // One frame's bytes. Its size is also the byte count Write sends.
  std::vector<uint8_t> scratch;
  // Set by a successful Finish and by Abort; Write and Finish then refuse.
  bool finished = false;
};

VideoWriter::VideoWriter() = default;
// An unfinished writer is aborted, so its encoder and temporary files do not outlive it.
VideoWriter::~VideoWriter() {
  if (state_ != nullptr && !state_->finished) Abort();
  delete state_;
}

// Any previous output is aborted and replaced, and the produced file list and note start empty.
bool VideoWriter::Open(const VideoOutputOptions& options, std::string* err) {
  if (state_ != nullptr) Abort();
  delete state_;
  state_ = new State;
  files_.clear();
  note_.clear();
  State& s = *state_;
  s.o = options;
  s.container = OutputContainerFor(options.path);
  s.codec = ContainerCodec(s.container, options.path, options.codec, err);
  if (s.codec == nullptr) return false;
  if (options.width < 1 || options.height < 1) {
    *err = "internal error: empty output size";
    return false;
  }
  if (!CheckCodecSize(s.codec->name, options.width, options.height, err)) return false;
  if (!ParseOutputPattern(options.path, &s.pattern, err)) return false;
  // For a numbered pattern, this is the first frame's name. It is used only to make the folder and
  // test that a file can be created there.
  const std::string finalPath = s.pattern.HasNumber() ? OutputPathForFrame(s.pattern, options.path, 0, options.frames)
                                                      : s.pattern.Format(0);
  if (s.container->holdsEveryFrame && !CheckGifBudget(options.width, options.height, options.frames, err)) return false;
  NewFile temp;
  if (!PrepareFolder(finalPath, &temp, err)) return false;
  s.temp = temp.Path();
  // For a PNG sequence, the temporary file only proved the folder writable, so it is closed and
  // removed. No encoder is started.
  if (s.container->Sequence()) {
    temp.Close();
    std::error_code ec;
    fs::remove(s.temp, ec);
    s.temp.clear();
    return true;
  }

  FfmpegTools tools;
  if (!FindFfmpegTools(&tools, err)) {
    Abort();
    return false;
  }
  // An exact rate from the caller wins. Otherwise the double is turned into a fraction, so 29.97
  // becomes 2997/100.
  const Rational rate = options.exactFps.num > 0 ? options.exactFps : RationalFromFps(options.fps);
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgba",
                                   "-s", std::to_string(options.width) + "x" + std::to_string(options.height),
                                   "-framerate", rate.Text(), "-protocol_whitelist", "pipe", "-i", "pipe:0"};
  const OutputContainer& c = *s.container;
  bool audio = false;
  std::string audioCodec = "copy";
  // The audio source is probed to learn its codec. Without an audio stream, the output is silent.
  if (!options.audioFrom.empty() && c.HoldsAudio()) {
    ClipInfo src;
    if (!ProbeClip(options.audioFrom, &src, err)) {
      Abort();
      return false;
    }
    if (src.hasAudio) {
      audio = true;
      // Audio is copied when the container takes its codec, and otherwise re-encoded with the
      // container's encoder. note_ tells the caller which.
      if (!c.TakesAudio(src.audioCodec)) {
        audioCodec = c.audioEncoder;
        note_ = "the input's audio (" + src.audioCodec + ") cannot go into " + c.extension +
                " unchanged; it is re-encoded as " + c.audioEncodesAs;
      }
      args.insert(args.end(), {"-protocol_whitelist", "file", "-i", FileUrl(options.audioFrom)});
    }
  }
  // Input 0 is the raw video on standard input. Input 1, present only with audio, is the source
  // file.
  args.insert(args.end(), {"-map", "0:v:0"});
  if (audio) {
    args.insert(args.end(), {"-map", "1:a:0", "-c:a", audioCodec});
    // The bit rate applies only to re-encoded audio. .mov has none, since its PCM has a fixed
    // rate.
    if (audioCodec != "copy" && !c.audioBitrate.empty()) args.insert(args.end(), {"-b:a", c.audioBitrate});
    // The audio is cut to the video's length: 300 frames at 30/1 give "-t 10.000000".
    if (options.cutAudio) {
      char dur[64];
      std::snprintf(dur, sizeof dur, "%.6f", options.frames / rate.Value());
      args.insert(args.end(), {"-t", dur});
    }
  }
  // The codec's options come after the maps and before the output, so they apply to the output.
  args.insert(args.end(), s.codec->encoder.begin(), s.codec->encoder.end());
#ifdef _WIN32
  const std::string target = FileUrl(s.temp);
#else
  // ffmpeg opens the very file made above through its descriptor 3, whatever has happened to the
  // name since.
  const std::string target = FileUrl("/dev/fd/3");
#endif
  // The input's metadata and chapters are not carried over, and +bitexact asks ffmpeg to leave out
  // version-dependent fields.
  args.insert(args.end(), {"-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v",
                           "+bitexact", "-flags:a", "+bitexact", "-protocol_whitelist", "file", "-f", c.muxer, target});
  Subprocess::Options po;
  po.pipeStdin = true;
  // On Windows Descriptor returns -1, and the encoder opens the temporary file by name, as the
  // target above does.
  po.passFd = temp.Descriptor();
  if (!s.child.Start(tools.ffmpeg, args, po, err)) {
    Abort();
    return false;
  }
  s.started = true;
  s.scratch.resize(static_cast<size_t>(options.width) * options.height * 4);
  return true;
}

bool VideoWriter::Write(const Image& img, std::string* err) {
  if (state_ == nullptr || state_->finished) {
    *err = "internal error: writer is not open";
    return false;
  }
  State& s = *state_;
  if (img.width != s.o.width || img.height != s.o.height ||
      img.rgba.size() != static_cast<size_t>(s.o.width) * s.o.height * 4) {
    *err = "internal error: frame of " + std::to_string(img.width) + "x" + std::to_string(img.height) +
           " for an output of " + std::to_string(s.o.width) + "x" + std::to_string(s.o.height);
    return false;
  }
  if (s.container->Sequence()) {
    const std::string finalPath = OutputPathForFrame(s.pattern, s.o.path, s.written, s.o.frames);
    std::string temp;
    if (!WritePngTemporary(finalPath, img, &temp, err)) return false;
    s.pngs.emplace_back(temp, finalPath);
    ++s.written;
    return true;
  }
  // Checked again with every frame, so a GIF longer than options.frames still stays within the
  // budget.
  if (s.container->holdsEveryFrame && !CheckGifBudget(s.o.width, s.o.height, s.written + 1LL, err)) return false;
  const uint8_t* data = img.rgba.data();
  if (!s.codec->keepsAlpha) {
    // Over black: the premultiplied colour, opaque.
    for (size_t i = 0; i < s.scratch.size(); i += 4) {
      const unsigned a = img.rgba[i + 3];
      for (int c = 0; c < 3; ++c) s.scratch[i + c] = static_cast<uint8_t>((img.rgba[i + c] * a + 127) / 255);
      s.scratch[i + 3] = 255;
    }
    data = s.scratch.data();
  }
  // scratch.size() equals img.rgba.size() by the check above, so whichever buffer is chosen is
  // sent whole. On failure, Wait gathers the encoder's standard error for the message.
  if (!s.child.Write(data, s.scratch.size())) {
    s.child.Wait();
    *err = "ffmpeg stopped while writing '" + s.o.path + "': " + LastLine(s.child.ErrorText());
    return false;
  }
  ++s.written;
  return true;
}

// A finished temporary file under its final name: replacing what is there, or (keepExisting)
// failing when anything already has the name, atomically.
static bool MoveIntoPlace(const std::string& temp, const std::string& finalPath, bool keepExisting, std::string* err) {
  // With keepExisting, the rename fails rather than replace anything, so a file that appeared
  // meanwhile is reported and left alone. Otherwise fs::rename replaces the target.
  if (keepExisting) {
    bool exists = false;
    if (RenameNoReplace(temp, finalPath, &exists, err)) return true;
    if (exists) *err = "'" + finalPath + "' appeared while it was being written; it was left as it is";
    return false;
  }
  std::error_code ec;
  fs::rename(temp, finalPath, ec);
  if (ec) *err = "cannot rename '" + temp + "' to '" + finalPath + "': " + ec.message();
  return !ec;
}

bool VideoWriter::Finish(std::string* err) {
  if (state_ == nullptr || state_->finished) {
    *err = "internal error: writer is not open";
    return false;
  }
  State& s = *state_;
  std::error_code ec;
  // An output without frames is an error, and its temporary file is removed.
  if (s.written == 0) {
    *err = "no frames were written to '" + s.o.path + "'";
    Abort();
    return false;
  }
  if (s.container->Sequence()) {
    // Frames are moved in order. When one fails, the frames already moved are removed, and Abort
    // removes the temporary files still left.
    for (size_t i = 0; i < s.pngs.size(); ++i) {
      if (!MoveIntoPlace(s.pngs[i].first, s.pngs[i].second, s.o.keepExisting, err)) {
        for (size_t j = 0; j < i; ++j) fs::remove(s.pngs[j].second, ec);
        Abort();
        return false;
      }
      files_.push_back(s.pngs[i].second);
    }
    s.pngs.clear();
    s.finished = true;
    return true;
  }
  // Closing standard input gives the encoder the end of its input, and only then can it finish and
  // exit.
  s.child.CloseStdin();
  const int rc = s.child.Wait();
  if (rc != 0) {
    *err = "ffmpeg failed writing '" + s.o.path + "': " + LastLine(s.child.ErrorText());
    Abort();
    return false;
  }
  // An empty or unreadable temporary file counts as failure even with a zero exit code.
  if (fs::file_size(s.temp, ec) == 0 || ec) {
    *err = "ffmpeg wrote nothing for '" + s.o.path + "'";
    Abort();
    return false;
  }
  const std::string finalPath = s.pattern.Format(0);
  if (!MoveIntoPlace(s.temp, finalPath, s.o.keepExisting, err)) {
    Abort();
    return false;
  }
  // Cleared so that a later Abort does not remove the file just moved into place.
  s.temp.clear();
  files_.push_back(finalPath);
  s.finished = true;
  return true;
}

// Safe to call more than once. A running encoder is killed and reaped before its temporary file is
// removed.
void VideoWriter::Abort() {
  if (state_ == nullptr) return;
  State& s = *state_;
  if (s.started && s.child.Running()) {
    s.child.Kill();
    s.child.Wait();
  }
  std::error_code ec;
  if (!s.temp.empty()) fs::remove(s.temp, ec);
  s.temp.clear();
  for (const auto& p : s.pngs) fs::remove(p.first, ec);
  s.pngs.clear();
  s.finished = true;
}

}  // namespace fxhost
