#include "host/media/VideoReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/media/FfmpegTools.h"
#include "host/media/Subprocess.h"

namespace fxhost {
namespace {

// The filters that turn a decoded frame of the clip into the picture handed on: the display
// transform, then a scale to exactly width x height, pixels square. The scale is there even when
// the sizes agree, so a stream that changes size midway still gives frames of this size.
std::string DecodeFilters(const ClipInfo& info, int width, int height) {
  std::string f;
  if (info.display.transpose) f += "transpose=cclock_flip,";
  if (info.display.hflip) f += "hflip,";
  if (info.display.vflip) f += "vflip,";
  return f + "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic,setsar=1";
}

}  // namespace

PamFrameStream::PamFrameStream(int width, int height)
    : width_(width),
      height_(height),
      header_("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
              "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
      got_(header_.size(), '\0') {}

bool PamFrameStream::Read(Subprocess* child, Image* out, bool* end, std::string* err) {
  *end = false;
  const size_t headerBytes = child->Read(&got_[0], got_.size());
  if (headerBytes == got_.size() && got_ == header_) {
    if (out->width != width_ || out->height != height_) out->Resize(width_, height_);
    if (child->Read(out->rgba.data(), out->rgba.size()) == out->rgba.size()) return true;
    const int rc = child->Wait();
    *err = rc == 0 ? std::string("the last frame is incomplete") : "ffmpeg: " + FfmpegLastLine(child->ErrorText());
    return false;
  }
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
           (w > 0 && h > 0 ? "a " + std::to_string(w) + "x" + std::to_string(h) + " frame"
                           : std::string("a frame in another form")) +
           " where " + std::to_string(width_) + "x" + std::to_string(height_) + " RGBA was decided on";
    return false;
  }
  const int rc = child->Wait();
  if (headerBytes == 0 && rc == 0) {
    *end = true;
    return false;
  }
  *err = rc == 0 ? std::string("the last frame is incomplete") : "ffmpeg: " + FfmpegLastLine(child->ErrorText());
  return false;
}

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() { Close(); }

bool VideoReader::Open(const std::string& path, int width, int height, std::string* err) {
  Close();
  path_ = path;
  if (!ProbeClip(path, &info_, err)) return false;
  width_ = width > 0 ? width : info_.width;
  height_ = height > 0 ? height : info_.height;
  return Start(err);
}

void VideoReader::ProbeFrameTimes() {
  if (timesProbed_) return;
  timesProbed_ = true;
  if (!fxhost::ProbeFrameTimes(path_, info_.streamIndex, &times_, &startTime_)) times_.clear();
}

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
  if (!Start(err, at)) return false;
  framesRead_ = frame;
  return true;
}

bool VideoReader::Rewind(std::string* err) { return Start(err); }

bool VideoReader::Start(std::string* err, double seek) {
  Close();
  FfmpegTools tools;
  if (!FindFfmpegTools(&tools, err)) return false;
  // The display transform is ours (DecodeFilters), so ffmpeg's own is off; the decoder and the
  // map both name the stream the probe chose.
  const std::string stream = std::to_string(info_.streamIndex);
  std::vector<std::string> args = {"-hide_banner",        "-nostdin", "-nostats",     "-loglevel", "error",
                                   "-protocol_whitelist", "file",     "-noautorotate"};
  if (info_.alphaNeedsLibvpx)
    args.insert(args.end(), {"-c:" + stream, info_.videoCodec == "vp8" ? "libvpx" : "libvpx-vp9"});
  if (seek > 0.0) {
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", seek);
    args.insert(args.end(), {"-ss", at});
  }
  args.insert(args.end(),
              {"-i", FfmpegUrl(path_), "-map", "0:" + stream, "-vf", DecodeFilters(info_, width_, height_), "-fps_mode",
               "passthrough", "-f", "image2pipe", "-c:v", "pam", "-pix_fmt", "rgba", "pipe:1"});
  frames_ = std::make_unique<PamFrameStream>(width_, height_);
  decoder_ = std::make_unique<Subprocess>();
  Subprocess::Options o;
  o.pipeStdout = true;
  if (!decoder_->Start(tools.ffmpeg, args, o, err)) {
    Close();
    return false;
  }
  framesRead_ = 0;
  return true;
}

bool VideoReader::Read(Image* out, bool* end, std::string* err) {
  *end = false;
  if (decoder_ == nullptr) {
    *err = "internal error: clip reader is not open";
    return false;
  }
  if (frames_->Read(decoder_.get(), out, end, err)) {
    ++framesRead_;
    return true;
  }
  if (!*end) *err = "cannot decode '" + path_ + "' at frame " + std::to_string(framesRead_) + ": " + *err;
  return false;
}

void VideoReader::Close() {
  if (decoder_ == nullptr) return;
  decoder_->Kill();
  decoder_->Wait();
  decoder_.reset();
}

}  // namespace fxhost
