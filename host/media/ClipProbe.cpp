/*
 * Runs ffprobe over a clip and turns its key=value output into a ClipInfo: RunProbe captures the
 * text, ParseProbe splits it into one map per stream, and ProbeClip takes the first video stream
 * that is not an attached picture and reads its size, pixel aspect, display matrix, rate, codec
 * and alpha, plus the first audio stream. When the container holds no frame count, the probe runs
 * a second time with packet counting. ClipDisplayNote words the resulting size and orientation
 * change for the user, and ProbeFrameTimes runs its own packet-level probe for frame timestamps.
 */
#include "host/media/ClipProbe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "host/media/FfmpegTools.h"
#include "host/media/Image.h"
#include "host/media/Subprocess.h"

namespace fxhost {
namespace fs = std::filesystem;
namespace {

// "NUM/DEN" (or "NUM:DEN" with sep ':'), both above 0.
bool ParseRational(const std::string& text, Rational* out, char sep = '/') {
  // The numerator must end exactly at the separator and the denominator must reach the end of the
  // text, so "3x/2" or a missing separator fails. Values above 1e9 are refused so the int casts
  // cannot overflow, and "0/0" fails on num <= 0; for example "16:9" with ':' gives 16/9.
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

int ParseInt(const std::string& text) {
  // Only plain digit strings of at most nine characters are read, so atoi cannot overflow; "N/A",
  // empty text, signs and longer strings all give 0, which callers treat as unknown or unusable.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
  return std::atoi(text.c_str());
}

bool PixelFormatHasAlpha(const std::string& f) {
  static const char* const kAlpha[] = {"rgba", "bgra",  "argb",   "abgr",   "ya8", "ya16",
                                       "yuva", "gbrap", "rgba64", "bgra64", "pal8"};
  for (const char* a : kAlpha) {
    // A prefix match, so "rgba64le" or "yuva420p" also count as carrying alpha.
    if (f.rfind(a, 0) == 0) return true;
  }
  return false;
}

// The ffprobe stream sections, as key=value maps, in order. A stream's side data is part of its
// section; the display matrix comes as "displaymatrix=" and three lines "0000000N: A B C", kept
// as "displaymatrix" = "A B C A B C A B C". The copies of streams listed under a program (MPEG-TS)
// are skipped.
std::vector<std::map<std::string, std::string>> ParseProbe(const std::string& text) {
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
    // The PROGRAM markers toggle inProgram so nested stream copies open no map, and lines outside
    // a [STREAM] are dropped because cur is null. lastKey lets each "0000000N: A B C" row
    // following "displaymatrix=" be appended; colon == 8 requires the eight-digit row label, and
    // the trailing space keeps the nine numbers apart.
    if (line == "[PROGRAM]" || line == "[/PROGRAM]") {
      inProgram = line == "[PROGRAM]";
    } else if (line == "[STREAM]" && !inProgram) {
      streams.emplace_back();
      cur = &streams.back();
    } else if (line == "[/STREAM]") {
      cur = nullptr;
    } else if (cur != nullptr) {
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
  // Nine integers are read in order; if any is missing, including an empty string for a stream
  // with no matrix, the identity transform is returned. Only the 2x2 part is used and the
  // translation is ignored.
  long m[9];
  const char* p = text.c_str();
  for (long& v : m) {
    char* end = nullptr;
    v = std::strtol(p, &end, 10);
    if (end == p) return DisplayTransform{};
    p = end;
  }
  const long a = m[0], b = m[1], c = m[3], d = m[4];
  DisplayTransform t;
  // The heavier diagonal decides whether the axes are swapped. For example a=0, b=65536, c=-65536,
  // d=0 takes the else branch: transpose, hflip (c < 0) and no vflip, which is the
  // 90-degrees-clockwise case of DisplayTransform.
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

bool RunProbe(const FfmpegTools& tools, const std::string& path, bool countPackets, std::string* out,
              std::string* err) {
  std::vector<std::string> args = {"-v", "error", "-hide_banner", "-protocol_whitelist", "file"};
  // Packet counting makes ffprobe read through the whole file, so it is requested only when the
  // container gives no count.
  if (countPackets) args.push_back("-count_packets");
  // The default writer prints the [STREAM] sections and key=value lines ParseProbe expects, with
  // dispositions and tags under the "DISPOSITION:" and "TAG:" keys looked up in ProbeClip.
  args.insert(args.end(),
              {"-show_entries",
               "stream=index,codec_type,codec_name,width,height,sample_aspect_ratio,pix_fmt,r_frame_rate,"
               "avg_frame_rate,nb_frames,nb_read_packets:stream_disposition=attached_pic:stream_tags=alpha_mode:"
               "stream_side_data_list",
               "-of", "default", FfmpegUrl(path)});
  Subprocess probe;
  Subprocess::Options po;
  po.pipeStdout = true;
  if (!probe.Start(tools.ffprobe, args, po, err)) return false;
  *out = probe.ReadAll();
  const int rc = probe.Wait();
  // A nonzero exit becomes a one-line error ending with ffprobe's last message line.
  if (rc != 0) {
    *err = "'" + path + "' is not a video or picture file ffmpeg can read (" + FfmpegLastLine(probe.ErrorText()) + ")";
    return false;
  }
  return true;
}

}  // namespace

// The info is reset first so a failure leaves no values from an earlier clip; the error_code
// overloads turn filesystem errors into a false test instead of an exception.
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
  // Captures streams by reference, so after the second parse it searches the new maps.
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
  int frames = ParseInt(get(*video, "nb_frames"));
  // The second parse replaces the vector that video pointed into, so the stream is looked up
  // again. If nb_read_packets is also unreadable, frames stays 0, meaning unknown.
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
  // A missing or unparsable aspect, such as "0:1", leaves pixelAspect at 1:1.
  if (ParseRational(get(*video, "sample_aspect_ratio"), &sar, ':')) info->pixelAspect = sar;
  info->display = TransformFromMatrix(get(*video, "displaymatrix"));
  // Square pixels: the stored width times the pixel aspect, to the nearest pixel (halves up).
  const long long shownWidth =
      (2LL * info->storedWidth * info->pixelAspect.num + info->pixelAspect.den) / (2LL * info->pixelAspect.den);
  // Adding den before dividing by 2·den rounds halves up: stored 720 at 32:27 gives (46080 + 27) /
  // 54 = 853. The clamp keeps the int cast in range while a too-wide result still fails the size
  // check below.
  info->width = static_cast<int>(std::min<long long>(std::max<long long>(shownWidth, 1), kMaxSide + 1LL));
  info->height = info->storedHeight;
  // The aspect correction applies to the stored width, so a quarter turn swaps the already
  // corrected sides.
  if (info->display.transpose) std::swap(info->width, info->height);
  if (info->storedWidth <= 0 || info->storedHeight <= 0 || info->storedWidth > kMaxSide ||
      info->storedHeight > kMaxSide || info->width > kMaxSide || info->height > kMaxSide) {
    *err = "'" + path + "' has a video stream of unusable size " + get(*video, "width") + "x" + get(*video, "height");
    if (info->pixelAspect.num != info->pixelAspect.den)
      *err += " (pixel aspect " + get(*video, "sample_aspect_ratio") + ")";
    return false;
  }
  // The average rate is preferred, the base rate next, then 30/1 when neither parses.
  if (!ParseRational(get(*video, "avg_frame_rate"), &info->fps) &&
      !ParseRational(get(*video, "r_frame_rate"), &info->fps)) {
    info->fps = Rational{30, 1};
  }
  info->frames = frames;
  info->videoCodec = get(*video, "codec_name");
  info->pixelFormat = get(*video, "pix_fmt");
  // For VP8/VP9 the alpha_mode tag, not the pixel format, marks alpha, and alphaNeedsLibvpx
  // records that only the libvpx decoders read it.
  const bool vpxAlpha =
      (info->videoCodec == "vp9" || info->videoCodec == "vp8") && get(*video, "TAG:alpha_mode") == "1";
  info->alphaNeedsLibvpx = vpxAlpha;
  info->hasAlpha = vpxAlpha || PixelFormatHasAlpha(info->pixelFormat);
  // Only the first audio stream in file order is reported.
  for (const auto& s : streams) {
    if (get(s, "codec_type") == "audio") {
      info->hasAudio = true;
      info->audioCodec = get(s, "codec_name");
      break;
    }
  }
  return true;
}

int DisplayTransform::ClockwiseDegrees() const {
  // A mirrored orientation is a turn followed by a left-right mirror: mirror once more to get
  // the turn alone (hflip and vflip commute, so that flips hflip).
  const bool h = Mirrored() ? !hflip : hflip;
  if (!transpose) return h ? 180 : 0;
  return h ? 90 : 270;
}

std::string ClipDisplayNote(const std::string& path, const ClipInfo& info) {
  const bool square = info.pixelAspect.num == info.pixelAspect.den;
  // A pixel aspect other than 1:1, an orientation change, or both are joined with " and ".
  if (square && info.display.IsIdentity()) return "";
  std::string how;
  if (!square) {
    how = "pixels " + std::to_string(info.pixelAspect.num) + ":" + std::to_string(info.pixelAspect.den) + " wide";
  }
  if (!info.display.IsIdentity()) {
    if (!how.empty()) how += " and ";
    const int deg = info.display.ClockwiseDegrees();
    // Zero degrees with a non-identity transform is a pure mirror.
    if (deg != 0)
      how += "a display rotation of " + std::to_string(deg) + " degrees clockwise" +
             (info.display.Mirrored() ? ", mirrored" : "");
    else
      how += "a mirrored display";
  }
  return "'" + path + "' is stored " + std::to_string(info.storedWidth) + "x" + std::to_string(info.storedHeight) +
         " with " + how + ": it is read as shown, at " + std::to_string(info.width) + "x" +
         std::to_string(info.height) + (square ? "" : " with square pixels");
}

bool ProbeFrameTimes(const std::string& path, int streamIndex, std::vector<double>* times, double* start) {
  FfmpegTools tools;
  std::string err;
  if (!FindFfmpegTools(&tools, &err)) return false;
  Subprocess probe;
  Subprocess::Options po;
  po.pipeStdout = true;
  // With csv=p=0 each packet prints "pts_time,flags" and the format prints its start time alone,
  // which is how the loop tells them apart by the comma.
  if (!probe.Start(
          tools.ffprobe,
          {"-v", "error", "-hide_banner", "-protocol_whitelist", "file", "-select_streams", std::to_string(streamIndex),
           "-show_entries", "packet=pts_time,flags:format=start_time", "-of", "csv=p=0", FfmpegUrl(path)},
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
      // A start time that does not parse leaves start at 0.
      if (stop != line.c_str()) *start = v;
      continue;
    }
    // Packets whose flags contain 'D' are discarded by the decoder and are skipped.
    if (line.find('D', comma) != std::string::npos) continue;
    if (stop == line.c_str() || !std::isfinite(v)) return false;  // "N/A"
    times->push_back(v);
  }
  // Packets arrive in decode order, which differs from presentation order when frames are
  // reordered, hence the sort.
  std::sort(times->begin(), times->end());
  return !times->empty();
}

}  // namespace fxhost
