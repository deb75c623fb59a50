/*
 * Probes clips with ffprobe, decodes them with one ffmpeg child into raw RGBA frames, and encodes
 * RGBA frames with another ffmpeg child or as PNG files. ProbeClip runs ffprobe, turns its
 * key=value sections into maps and fills a ClipInfo; VideoReader::Open calls it first so the
 * decoder knows the stream's size, codec and alpha handling. VideoWriter::Open builds the whole
 * encoder command line once, Write pipes each frame into it, and Finish closes the pipe, waits and
 * renames the temporary file. Every failure path in the writer goes through Abort, which kills the
 * child and deletes temporary files.
 */
#include "host/VideoIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "host/Cli.h"
#include "host/Subprocess.h"

namespace fxhost {
namespace fs = std::filesystem;
namespace {

// Appended to the message FindFfmpegTools gives when a tool is missing; the text depends on the
// platform.
const char kInstallHint[] =
#ifdef _WIN32
    "install it from https://ffmpeg.org/download.html and add its bin folder to PATH";
#else
    "install it with 'sudo apt-get install ffmpeg'";
#endif

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ffmpeg's last message line, for a one-line error.
std::string LastLine(const std::string& text) {
  // Trailing spaces and newlines are dropped first, so a message ending in "\n" still yields its
  // last non-empty line, not an empty one.
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  // Both CR and LF end a line, so text after a carriage return counts as its own line.
  const size_t nl = t.find_last_of("\r\n");
  std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
  return line.empty() ? std::string("no message") : line;
}

std::string FileUrl(const std::string& path) { return "file:" + path; }

// Accepts only "N/D" with both parts positive and at most 1e9, so the int casts cannot overflow;
// "30000/1001" gives 30000 and 1001, while "0/0", "25" and "30/1x" are rejected.
bool ParseRational(const std::string& text, Rational* out) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  char* end = nullptr;
  const long num = std::strtol(text.c_str(), &end, 10);
  // The numerator must end exactly at the slash, which rejects text such as "30x/1".
  if (end != text.c_str() + slash) return false;
  const long den = std::strtol(text.c_str() + slash + 1, &end, 10);
  if (*end != '\0' || num <= 0 || den <= 0 || num > 1000000000L || den > 1000000000L) return false;
  out->num = static_cast<int>(num);
  out->den = static_cast<int>(den);
  return true;
}

int ParseInt(const std::string& text) {
  // At most nine digits, so atoi stays within int range; anything else, such as ffprobe's "N/A",
  // gives 0, which callers treat as unknown.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
  return std::atoi(text.c_str());
}

bool PixelFormatHasAlpha(const std::string& f) {
  // Matched as prefixes, so "yuva420p" matches "yuva" and "rgba64le" matches "rgba".
  static const char* const kAlpha[] = {"rgba", "bgra", "argb", "abgr", "ya8", "ya16", "yuva", "gbrap", "rgba64", "bgra64", "pal8"};
  for (const char* a : kAlpha) {
    if (f.rfind(a, 0) == 0) return true;
  }
  return false;
}

// The ffprobe sections, as key=value maps, in order.
std::vector<std::map<std::string, std::string>> ParseProbe(const std::string& text) {
  // Lines outside a [STREAM]...[/STREAM] pair are ignored, a key repeated in one section keeps its
  // last value, and a line without '=' is skipped.
  std::vector<std::map<std::string, std::string>> streams;
  std::map<std::string, std::string>* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Strips a CR so output with CRLF line ends parses the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "[STREAM]") {
      streams.emplace_back();
      cur = &streams.back();
    } else if (line == "[/STREAM]") {
      cur = nullptr;
    } else if (cur != nullptr) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) (*cur)[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return streams;
}

// Standard output is read to its end before Wait so ffprobe never blocks on a full pipe; a
// non-zero exit turns into a one-line error built from ffprobe's last message.
bool RunProbe(const FfmpegTools& tools, const std::string& path, bool countPackets, std::string* out, std::string* err) {
  std::vector<std::string> args = {"-v", "error", "-hide_banner", "-protocol_whitelist", "file"};
  // Counting packets makes ffprobe read the whole file, so ProbeClip asks for it only when the
  // container gives no frame count.
  if (countPackets) args.push_back("-count_packets");
  args.insert(args.end(),
              {"-show_entries",
               "stream=index,codec_type,codec_name,width,height,pix_fmt,r_frame_rate,avg_frame_rate,nb_frames,"
               "nb_read_packets:stream_disposition=attached_pic:stream_tags=alpha_mode",
               "-of", "default", FileUrl(path)});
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

// Audio codecs each container takes unchanged (checked against ffmpeg 5.1's muxers).
bool ContainerTakesAudio(VideoFormat f, const std::string& codec) {
  // MOV additionally takes every codec whose name starts with "pcm_"; a codec in neither list
  // makes Open re-encode the audio.
  static const char* const kMp4[] = {"aac", "mp3", "mp2", "opus", "vorbis", "ac3", "eac3", "alac"};
  static const char* const kMov[] = {"aac", "mp3", "mp2", "vorbis", "ac3", "eac3", "alac"};
  if (f == VideoFormat::kMp4) return std::find(std::begin(kMp4), std::end(kMp4), codec) != std::end(kMp4);
  if (f == VideoFormat::kMov) {
    return codec.rfind("pcm_", 0) == 0 || std::find(std::begin(kMov), std::end(kMov), codec) != std::end(kMov);
  }
  return false;
}

// The folder of `path` exists (made when missing) and a file can be made in it: `temp` is made
// there, exclusively.
bool PrepareFolder(const std::string& path, NewFile* temp, std::string* err) {
  // Folders are created before the folder check, so a missing folder is made rather than reported;
  // the error_code overloads report problems without exceptions.
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      *err = "cannot create output folder '" + target.parent_path().string() + "': " + ec.message();
      return false;
    }
  }
  // A name that is an existing folder is refused before a temporary file is made beside it.
  if (fs::is_directory(target, ec)) {
    *err = "output '" + path + "' is a folder";
    return false;
  }
  std::string why;
  if (!temp->Create(path, &why)) {
    *err = "cannot write into the output folder of '" + path + "': " + why.substr(why.rfind("': ") + 3);
    return false;
  }
  return true;
}

}  // namespace

bool FindFfmpegTools(FfmpegTools* tools, std::string* err) {
  tools->ffmpeg = FindOnPath("ffmpeg");
  tools->ffprobe = FindOnPath("ffprobe");
  // When both are missing the message names ffmpeg.
  if (tools->ffmpeg.empty() || tools->ffprobe.empty()) {
    *err = std::string(tools->ffmpeg.empty() ? "ffmpeg" : "ffprobe") + " not found on PATH; " + kInstallHint;
    return false;
  }
  return true;
}

VideoFormat VideoFormatForPath(const std::string& path) {
  // Only the file name is examined, so a dot in a folder name is ignored; a leading dot, as in
  // ".mp4", gives kUnknown.
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return VideoFormat::kUnknown;
  const std::string ext = Lower(name.substr(dot));
  if (ext == ".png") return VideoFormat::kPng;
  if (ext == ".mp4") return VideoFormat::kMp4;
  if (ext == ".mov") return VideoFormat::kMov;
  if (ext == ".gif") return VideoFormat::kGif;
  return VideoFormat::kUnknown;
}

bool FormatKeepsAlpha(VideoFormat f) { return f == VideoFormat::kPng || f == VideoFormat::kMov; }
bool FormatHoldsAudio(VideoFormat f) { return f == VideoFormat::kMp4 || f == VideoFormat::kMov; }
bool FormatNeedsFfmpeg(VideoFormat f) { return f == VideoFormat::kMp4 || f == VideoFormat::kMov || f == VideoFormat::kGif; }

bool CheckGifBudget(int width, int height, long long frames, std::string* err) {
  // 4 bytes per pixel in 64 bits; a zero or negative size counts as within budget.
  const long long frameBytes = static_cast<long long>(width) * height * 4;
  // Dividing the budget instead of multiplying avoids overflow: at 1920x1080 a frame is 8294400
  // bytes, so at most 2147483648 / 8294400 = 258 frames pass.
  if (frameBytes <= 0 || frames <= kGifMemoryBudget / frameBytes) return true;
  char held[32];
  std::snprintf(held, sizeof held, "%.1f", static_cast<double>(frameBytes) * static_cast<double>(frames) / (1 << 30));
  *err = "a GIF of " + std::to_string(frames) + " frames at " + std::to_string(width) + "x" + std::to_string(height) +
         " needs " + held + " GB while its palette is made from the whole clip (at most " +
         std::to_string(kGifMemoryBudget >> 30) + " GB, " + std::to_string(kGifMemoryBudget / frameBytes) +
         " frames at this size): write .mp4 or .mov instead";
  return false;
}

Rational RationalFromFps(double fps) {
  // The negated comparison also catches NaN, since every comparison with NaN is false.
  if (!(fps >= kMinFps)) fps = kMinFps;  // NaN too
  if (fps > kMaxFps) fps = kMaxFps;
  // Tries whole numbers first, then the 1001 family; the match must agree with fps within 1e-6, so
  // 24 gives 24/1 and 30000.0/1001 gives 30000/1001.
  for (int den : {1, 1001}) {
    const double num = std::round(fps * den);
    if (num >= 1 && num <= 1e9 && std::fabs(num / den - fps) < 1e-6) return Rational{static_cast<int>(num), den};
  }
  // Otherwise the rate is kept to a millionth and common factors of ten are removed: 12.5 fails
  // both tries and becomes 12500000/1000000, then 125/10.
  const double num = std::round(fps * 1000000.0);
  if (num >= 1 && num <= 2e9) {
    long long n = static_cast<long long>(num), d = 1000000;
    while (n % 10 == 0 && d % 10 == 0) {
      n /= 10;
      d /= 10;
    }
    return Rational{static_cast<int>(n), static_cast<int>(d)};
  }
  // Reached only when the millionth form would pass 2e9, which keeps the numerator within int
  // range.
  return Rational{static_cast<int>(std::max(1.0, std::round(fps))), 1};
}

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
  // The tools are looked up before each probe, so a PATH change made through SetEnv takes effect.
  if (!FindFfmpegTools(&tools, err)) return false;
  std::string text;
  if (!RunProbe(tools, path, false, &text, err)) return false;
  auto streams = ParseProbe(text);
  // Captures streams by reference, so after streams is reparsed it searches the new sections;
  // streams flagged as attached pictures, such as cover art, are skipped.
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
  // Zero means the container had no usable nb_frames.
  int frames = ParseInt(get(*video, "nb_frames"));
  if (frames == 0) {
    // No count in the container (Matroska, WebM, raw streams): count the packets.
    if (!RunProbe(tools, path, true, &text, err)) return false;
    streams = ParseProbe(text);
    // The earlier pointer pointed into the replaced vector, so the video stream is looked up
    // again.
    video = findVideo();
    if (video == nullptr) {
      *err = "'" + path + "' has no video stream";
      return false;
    }
    frames = ParseInt(get(*video, "nb_read_packets"));
  }
  info->width = ParseInt(get(*video, "width"));
  info->height = ParseInt(get(*video, "height"));
  // Rejects sizes outside 1..kMaxSide, including ones ParseInt turned into 0.
  if (info->width <= 0 || info->height <= 0 || info->width > kMaxSide || info->height > kMaxSide) {
    *err = "'" + path + "' has a video stream of unusable size " + get(*video, "width") + "x" + get(*video, "height");
    return false;
  }
  // The average rate is preferred; when both fail to parse, for example "0/0", 30/1 is assumed.
  if (!ParseRational(get(*video, "avg_frame_rate"), &info->fps) &&
      !ParseRational(get(*video, "r_frame_rate"), &info->fps)) {
    info->fps = Rational{30, 1};
  }
  info->frames = frames;
  info->videoCodec = get(*video, "codec_name");
  info->pixelFormat = get(*video, "pix_fmt");
  // VP8/VP9 alpha is signalled only by the alpha_mode tag, not by the pixel format ffprobe
  // reports.
  const bool vpxAlpha = (info->videoCodec == "vp9" || info->videoCodec == "vp8") && get(*video, "TAG:alpha_mode") == "1";
  info->alphaNeedsLibvpx = vpxAlpha;
  info->hasAlpha = vpxAlpha || PixelFormatHasAlpha(info->pixelFormat);
  // Only the first audio stream is recorded.
  for (const auto& s : streams) {
    if (get(s, "codec_type") == "audio") {
      info->hasAudio = true;
      info->audioCodec = get(s, "codec_name");
      break;
    }
  }
  return true;
}

// --- reader

struct VideoReader::Process {
  Subprocess child;
};

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() { Close(); }

bool VideoReader::Open(const std::string& path, int width, int height, std::string* err) {
  Close();
  path_ = path;
  if (!ProbeClip(path, &info_, err)) return false;
  // Zero or a negative value keeps the clip's own dimension.
  width_ = width > 0 ? width : info_.width;
  height_ = height > 0 ? height : info_.height;
  return Start(err);
}

bool VideoReader::Start(std::string* err) {
  FfmpegTools tools;
  if (!FindFfmpegTools(&tools, err)) return false;
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                   "-protocol_whitelist", "file"};
  // The decoder is chosen before -i so it applies to the input; without it the alpha of VP8/VP9
  // would be lost.
  if (info_.alphaNeedsLibvpx) args.insert(args.end(), {"-c:v", info_.videoCodec == "vp8" ? "libvpx" : "libvpx-vp9"});
  // Only the first video stream is decoded, the same one ProbeClip examined.
  args.insert(args.end(), {"-i", FileUrl(path_), "-map", "0:v:0"});
  // Scaling is added only when the size differs, so a same-size read passes pixels unchanged.
  if (width_ != info_.width || height_ != info_.height) {
    args.insert(args.end(), {"-vf", "scale=" + std::to_string(width_) + ":" + std::to_string(height_) + ":flags=bicubic"});
  }
  // Passthrough keeps ffmpeg from duplicating or dropping frames, so the number read matches the
  // stream's frames.
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
  // Open and Rewind always call Close or free process_ before Start, so no earlier child is left
  // running here.
  process_ = new Process;
  Subprocess::Options o;
  o.pipeStdout = true;
  if (!process_->child.Start(tools.ffmpeg, args, o, err)) {
    Close();
    return false;
  }
  framesRead_ = 0;
  return true;
}

bool VideoReader::Read(Image* out, bool* end, std::string* err) {
  *end = false;
  if (process_ == nullptr) {
    *err = "internal error: clip reader is not open";
    return false;
  }
  // The buffer is resized to the reader's size, so each Read fills exactly one frame.
  if (out->width != width_ || out->height != height_) out->Resize(width_, height_);
  const size_t got = process_->child.Read(out->rgba.data(), out->rgba.size());
  if (got == out->rgba.size()) {
    ++framesRead_;
    return true;
  }
  // A short read means the output has ended; waiting gives the exit code and makes ErrorText
  // available.
  const int rc = process_->child.Wait();
  // A clean end needs no bytes at all and exit code 0; a partial frame with exit 0 is reported as
  // incomplete.
  if (got == 0 && rc == 0) {
    *end = true;
    return false;
  }
  *err = "cannot decode '" + path_ + "' at frame " + std::to_string(framesRead_) + ": " +
         (rc == 0 ? std::string("the last frame is incomplete") : "ffmpeg: " + LastLine(process_->child.ErrorText()));
  return false;
}

// The decoder is restarted from the start of the file, with the same size and without probing
// again.
bool VideoReader::Rewind(std::string* err) {
  if (process_ != nullptr) {
    process_->child.Kill();
    process_->child.Wait();
    delete process_;
    process_ = nullptr;
  }
  return Start(err);
}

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
  // A copy of the options Open was given; Write and Finish read the size, path and frame count
  // from it.
  VideoOutputOptions o;
  VideoFormat format = VideoFormat::kUnknown;
  FramePattern pattern;
  Subprocess child;
  bool started = false;
  // Empty when no container file is pending, so Abort deletes nothing.
  std::string temp;                      // the container's temporary name
  std::vector<std::pair<std::string, std::string>> pngs;  // temporary name, final name
  // Frames accepted so far; it also gives the PNG frame number and the GIF budget count.
  int written = 0;
  // Holds the frame composited over black for formats without alpha; its size is the frame's byte
  // count.
  std::vector<uint8_t> scratch;
  // Set by a successful Finish and by Abort, which stops later Write and Finish calls.
  bool finished = false;
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() {
  // A writer left unfinished removes its temporary files when destroyed.
  if (state_ != nullptr && !state_->finished) Abort();
  delete state_;
}

bool VideoWriter::Open(const VideoOutputOptions& options, std::string* err) {
  // Reopening aborts the previous output, so its temporary files are removed and its child is
  // stopped.
  if (state_ != nullptr) Abort();
  delete state_;
  state_ = new State;
  files_.clear();
  note_.clear();
  State& s = *state_;
  s.o = options;
  s.format = VideoFormatForPath(options.path);
  if (s.format == VideoFormat::kUnknown) {
    *err = "cannot tell the output type of '" + options.path + "': use a name ending in .mp4, .mov, .gif or .png";
    return false;
  }
  if (options.width < 1 || options.height < 1) {
    *err = "internal error: empty output size";
    return false;
  }
  if (!s.pattern.Parse(options.path, err)) return false;
  if (s.format != VideoFormat::kPng && s.pattern.HasNumber()) {
    *err = "output '" + options.path + "': a frame-number pattern is only for .png sequences";
    return false;
  }
  // With a frame-number pattern the folder is checked using frame 0's name, formatted for the
  // total frame count.
  const std::string finalPath = s.pattern.HasNumber() ? OutputPathForFrame(s.pattern, options.path, 0, options.frames)
                                                      : s.pattern.Format(0);
  // The GIF budget is checked before any file is made.
  if (s.format == VideoFormat::kGif && !CheckGifBudget(options.width, options.height, options.frames, err)) return false;
  NewFile temp;
  if (!PrepareFolder(finalPath, &temp, err)) return false;
  s.temp = temp.Path();
  // For PNG the temporary file only proves the folder is writable; it is removed and no ffmpeg is
  // started.
  if (s.format == VideoFormat::kPng) {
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
  // A clip's exact rate, when given, avoids rounding through a double.
  const Rational rate = options.exactFps.num > 0 ? options.exactFps : RationalFromFps(options.fps);
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgba",
                                   "-s", std::to_string(options.width) + "x" + std::to_string(options.height),
                                   "-framerate", rate.Text(), "-protocol_whitelist", "pipe", "-i", "pipe:0"};
  bool audio = false;
  std::string audioCodec = "copy";
  // Audio is considered only for MP4 and MOV; ProbeClip of the audio source fails if it has no
  // video stream.
  if (!options.audioFrom.empty() && FormatHoldsAudio(s.format)) {
    ClipInfo src;
    if (!ProbeClip(options.audioFrom, &src, err)) {
      Abort();
      return false;
    }
    // A source without audio adds no second input and no note.
    if (src.hasAudio) {
      audio = true;
      // Codecs the container cannot take are re-encoded: AAC for MP4, 24-bit PCM for MOV.
      if (!ContainerTakesAudio(s.format, src.audioCodec)) {
        audioCodec = s.format == VideoFormat::kMp4 ? "aac" : "pcm_s24le";
        note_ = "the input's audio (" + src.audioCodec + ") cannot go into " +
                (s.format == VideoFormat::kMp4 ? std::string(".mp4") : std::string(".mov")) +
                " unchanged; it is re-encoded as " + audioCodec;
      }
      args.insert(args.end(), {"-protocol_whitelist", "file", "-i", FileUrl(options.audioFrom)});
    }
  }
  args.insert(args.end(), {"-map", "0:v:0"});
  if (audio) {
    // Input 1 is the audio clip added above; only its first audio stream is taken.
    args.insert(args.end(), {"-map", "1:a:0", "-c:a", audioCodec});
    if (audioCodec == "aac") args.insert(args.end(), {"-b:a", "192k"});
    // The cut time is frames divided by the rate: 90 frames at 30/1 gives "3.000000".
    if (options.cutAudio) {
      char dur[64];
      std::snprintf(dur, sizeof dur, "%.6f", options.frames / rate.Value());
      args.insert(args.end(), {"-t", dur});
    }
  }
  std::string muxer;
  switch (s.format) {
    case VideoFormat::kMp4:
      // yuv420p needs even dimensions, so sizes are rounded up: 1001x601 becomes 1002x602, with
      // black padding.
      args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "medium", "-crf",
                               "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
      muxer = "mp4";
      break;
    case VideoFormat::kMov:
      // ProRes 4444 in a 10-bit format with alpha, so MOV keeps the alpha channel.
      args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
      muxer = "mov";
      break;
    default:
      // The input is split so one copy builds a palette from every frame and the other is mapped
      // through it; ffmpeg therefore holds all frames until stdin closes, and -loop 0 makes the
      // GIF repeat.
      args.insert(args.end(), {"-vf", "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse", "-loop", "0"});
      muxer = "gif";
      break;
  }
#ifdef _WIN32
  // On Windows ffmpeg opens the temporary file by its name.
  const std::string target = FileUrl(s.temp);
#else
  // ffmpeg opens the very file made above through its descriptor 3, whatever has happened to the
  // name since.
  const std::string target = FileUrl("/dev/fd/3");
#endif
  args.insert(args.end(), {"-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v",
                           "+bitexact", "-flags:a", "+bitexact", "-protocol_whitelist", "file", "-f", muxer, target});
  Subprocess::Options po;
  po.pipeStdin = true;
  po.passFd = temp.Descriptor();
  if (!s.child.Start(tools.ffmpeg, args, po, err)) {
    Abort();
    return false;
  }
  s.started = true;
  // Sized only once the encoder has started; Write sends exactly this many bytes per frame.
  s.scratch.resize(static_cast<size_t>(options.width) * options.height * 4);
  return true;
}

bool VideoWriter::Write(const Image& img, std::string* err) {
  if (state_ == nullptr || state_->finished) {
    *err = "internal error: writer is not open";
    return false;
  }
  State& s = *state_;
  // Both the dimensions and the buffer length must match, since Write sends a fixed byte count.
  if (img.width != s.o.width || img.height != s.o.height ||
      img.rgba.size() != static_cast<size_t>(s.o.width) * s.o.height * 4) {
    *err = "internal error: frame of " + std::to_string(img.width) + "x" + std::to_string(img.height) +
           " for an output of " + std::to_string(s.o.width) + "x" + std::to_string(s.o.height);
    return false;
  }
  if (s.format == VideoFormat::kPng) {
    // Each frame goes to its own temporary file, renamed only by Finish.
    const std::string finalPath = OutputPathForFrame(s.pattern, s.o.path, s.written, s.o.frames);
    std::string temp;
    if (!WritePngTemporary(finalPath, img, &temp, err)) return false;
    s.pngs.emplace_back(temp, finalPath);
    ++s.written;
    return true;
  }
  // Checked with the frame about to be added, so the refused frame is never sent.
  if (s.format == VideoFormat::kGif && !CheckGifBudget(s.o.width, s.o.height, s.written + 1LL, err)) return false;
  const uint8_t* data = img.rgba.data();
  if (!FormatKeepsAlpha(s.format)) {
    // Over black: the premultiplied colour, opaque.
    for (size_t i = 0; i < s.scratch.size(); i += 4) {
      const unsigned a = img.rgba[i + 3];
      // Rounded premultiplication: colour 200 with alpha 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) s.scratch[i + c] = static_cast<uint8_t>((img.rgba[i + c] * a + 127) / 255);
      s.scratch[i + 3] = 255;
    }
    data = s.scratch.data();
  }
  // The byte count equals the input frame's size, so it is right whether data points at the image
  // or at scratch.
  if (!s.child.Write(data, s.scratch.size())) {
    // Waiting first makes the child's error text available for the message.
    s.child.Wait();
    *err = "ffmpeg stopped while writing '" + s.o.path + "': " + LastLine(s.child.ErrorText());
    return false;
  }
  ++s.written;
  return true;
}

bool VideoWriter::Finish(std::string* err) {
  if (state_ == nullptr || state_->finished) {
    *err = "internal error: writer is not open";
    return false;
  }
  State& s = *state_;
  std::error_code ec;
  // Aborting here deletes the temporary file, so an empty output leaves nothing behind.
  if (s.written == 0) {
    *err = "no frames were written to '" + s.o.path + "'";
    Abort();
    return false;
  }
  if (s.format == VideoFormat::kPng) {
    for (size_t i = 0; i < s.pngs.size(); ++i) {
      fs::rename(s.pngs[i].first, s.pngs[i].second, ec);
      if (ec) {
        *err = "cannot rename '" + s.pngs[i].first + "' to '" + s.pngs[i].second + "': " + ec.message();
        // Frames already moved are deleted again, so no partial sequence stays under the final
        // names; Abort then removes the remaining temporary files.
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
  // Closing stdin tells ffmpeg the input has ended, which for GIF is when the palette is built and
  // written.
  s.child.CloseStdin();
  const int rc = s.child.Wait();
  if (rc != 0) {
    *err = "ffmpeg failed writing '" + s.o.path + "': " + LastLine(s.child.ErrorText());
    Abort();
    return false;
  }
  // On error file_size does not return 0, so ec is checked as well.
  if (fs::file_size(s.temp, ec) == 0 || ec) {
    *err = "ffmpeg wrote nothing for '" + s.o.path + "'";
    Abort();
    return false;
  }
  // Containers never carry a frame-number pattern, so frame 0's name is the final name.
  const std::string finalPath = s.pattern.Format(0);
  fs::rename(s.temp, finalPath, ec);
  if (ec) {
    *err = "cannot rename '" + s.temp + "' to '" + finalPath + "': " + ec.message();
    Abort();
    return false;
  }
  // Cleared so a later Abort cannot remove the renamed file.
  s.temp.clear();
  files_.push_back(finalPath);
  s.finished = true;
  return true;
}

void VideoWriter::Abort() {
  if (state_ == nullptr) return;
  State& s = *state_;
  // Kill only applies to a started child still running; a child already waited on is left alone.
  if (s.started && s.child.Running()) {
    s.child.Kill();
    s.child.Wait();
  }
  std::error_code ec;
  if (!s.temp.empty()) fs::remove(s.temp, ec);
  s.temp.clear();
  // Temporary names that were already renamed no longer exist; the error code absorbs those
  // failures.
  for (const auto& p : s.pngs) fs::remove(p.first, ec);
  s.pngs.clear();
  // Marking the writer finished blocks later Write and Finish calls and keeps the destructor from
  // aborting twice.
  s.finished = true;
}

}  // namespace fxhost
