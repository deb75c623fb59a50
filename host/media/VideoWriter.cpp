/*
 * Takes frames in one of two ways. For a PNG sequence, each frame becomes its own temporary PNG.
 * For any other container, frames are piped as raw RGBA to an ffmpeg child, which writes one
 * temporary container file. State carries everything between calls, which go in the order Open,
 * any number of Write, then Finish or Abort. Finish renames the temporaries to their final names.
 * Abort kills the child and removes the temporaries. Once either has run, finished is set and
 * Write and Finish refuse.
 */
#include "host/media/VideoWriter.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/media/ClipProbe.h"
#include "host/media/FfmpegTools.h"
#include "host/media/OutputContainers.h"
#include "host/media/Subprocess.h"

namespace fxhost {
namespace fs = std::filesystem;
namespace {

// The folder of `path` exists (made when missing) and a file can be made in it: `temp` is made
// there, exclusively.
bool PrepareFolder(const std::string& path, NewFile* temp, std::string* err) {
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    // Errors go into ec rather than throwing, and a folder that already exists counts as success.
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      *err = "cannot create output folder '" + target.parent_path().string() + "': " + ec.message();
      return false;
    }
  }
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

// A finished temporary file under its final name: replacing what is there, or (keepExisting)
// failing when anything already has the name, atomically.
bool MoveIntoPlace(const std::string& temp, const std::string& finalPath, bool keepExisting, std::string* err) {
  if (keepExisting) {
    bool exists = false;
    // When the rename fails for any other reason, the message set by RenameNoReplace is kept.
    if (RenameNoReplace(temp, finalPath, &exists, err)) return true;
    if (exists) *err = "'" + finalPath + "' appeared while it was being written; it was left as it is";
    return false;
  }
  std::error_code ec;
  fs::rename(temp, finalPath, ec);
  if (ec) *err = "cannot rename '" + temp + "' to '" + finalPath + "': " + ec.message();
  return !ec;
}

}  // namespace

// Lives from Open until the writer is reopened or destroyed; finished marks that Finish or Abort
// has already run.
struct VideoWriter::State {
  VideoOutputOptions o;
  const OutputContainer* container = nullptr;
  const OutputCodec* codec = nullptr;
  FramePattern pattern;
  Subprocess child;
  bool started = false;
  std::string temp;                                       // the container's temporary name
  std::vector<std::pair<std::string, std::string>> pngs;  // temporary name, final name
  int written = 0;
  // One frame's worth of bytes (width*height*4); its size is also how many bytes Write sends
  // ffmpeg for every frame.
  std::vector<uint8_t> scratch;
  bool finished = false;
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() {
  // A writer that was opened but never finished removes its partial output here.
  if (state_ != nullptr && !state_->finished) Abort();
}

bool VideoWriter::Open(const VideoOutputOptions& options, std::string* err) {
  // Reopening first kills any previous child and removes its temporaries.
  if (state_ != nullptr) Abort();
  state_ = std::make_unique<State>();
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
  // A numbered pattern gives the name of frame 0 here; this is used only to find and test the
  // destination folder.
  const std::string finalPath =
      s.pattern.HasNumber() ? OutputPathForFrame(s.pattern, options.path, 0, options.frames) : s.pattern.Format(0);
  // Containers that hold every frame are checked up front against the whole planned frame count.
  if (s.container->holdsEveryFrame && !CheckGifBudget(options.width, options.height, options.frames, err)) return false;
  NewFile temp;
  if (!PrepareFolder(finalPath, &temp, err)) return false;
  s.temp = temp.Path();
  // For a sequence, the temporary only proved that the folder can be written; no ffmpeg is
  // started.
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
  // exactFps wins whenever its numerator is positive; otherwise fps is turned into a rational.
  const Rational rate = options.exactFps.num > 0 ? options.exactFps : RationalFromFps(options.fps);
  std::vector<std::string> args = {
      "-hide_banner", "-nostdin",  "-nostats",
      "-loglevel",    "error",     "-y",
      "-f",           "rawvideo",  "-pix_fmt",
      "rgba",         "-s",        std::to_string(options.width) + "x" + std::to_string(options.height),
      "-framerate",   rate.Text(), "-protocol_whitelist",
      "pipe",         "-i",        "pipe:0"};
  const OutputContainer& c = *s.container;
  bool audio = false;
  std::string audioCodec = "copy";
  // Audio is added only when a source is given and the container can hold audio; a source that
  // cannot be probed fails Open.
  if (!options.audioFrom.empty() && c.HoldsAudio()) {
    ClipInfo src;
    if (!ProbeClip(options.audioFrom, &src, err)) {
      Abort();
      return false;
    }
    if (src.hasAudio) {
      audio = true;
      // The track is copied unless the container cannot take its codec; then it is re-encoded and
      // Note() says so.
      if (!c.TakesAudio(src.audioCodec)) {
        audioCodec = c.audioEncoder;
        note_ = "the input's audio (" + src.audioCodec + ") cannot go into " + c.extension +
                " unchanged; it is re-encoded as " + c.audioEncodesAs;
      }
      args.insert(args.end(), {"-protocol_whitelist", "file", "-i", FfmpegUrl(options.audioFrom)});
    }
  }
  // Video always comes from input 0, the pipe; audio comes from input 1, the probed clip.
  args.insert(args.end(), {"-map", "0:v:0"});
  if (audio) {
    args.insert(args.end(), {"-map", "1:a:0", "-c:a", audioCodec});
    if (audioCodec != "copy" && !c.audioBitrate.empty()) args.insert(args.end(), {"-b:a", c.audioBitrate});
    if (options.cutAudio) {
      char dur[64];
      // The duration is frames divided by rate, so 90 frames at 30 fps gives "3.000000" seconds.
      std::snprintf(dur, sizeof dur, "%.6f", options.frames / rate.Value());
      args.insert(args.end(), {"-t", dur});
    }
  }
  args.insert(args.end(), s.codec->encoder.begin(), s.codec->encoder.end());
#ifdef _WIN32
  const std::string target = FfmpegUrl(s.temp);
#else
  // ffmpeg opens the very file made above through its descriptor 3, whatever has happened to the
  // name since.
  const std::string target = FfmpegUrl("/dev/fd/3");
#endif
  args.insert(args.end(), {"-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v",
                           "+bitexact", "-flags:a", "+bitexact", "-protocol_whitelist", "file", "-f", c.muxer, target});
  Subprocess::Options po;
  po.pipeStdin = true;
  // The temporary's descriptor is handed to the child; on POSIX it is the /dev/fd/3 target above.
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
  // The byte-size check guarantees that reading scratch.size() bytes from img later stays in
  // bounds.
  if (img.width != s.o.width || img.height != s.o.height ||
      img.rgba.size() != static_cast<size_t>(s.o.width) * s.o.height * 4) {
    *err = "internal error: frame of " + std::to_string(img.width) + "x" + std::to_string(img.height) +
           " for an output of " + std::to_string(s.o.width) + "x" + std::to_string(s.o.height);
    return false;
  }
  if (s.container->Sequence()) {
    // Frames are numbered by how many were written so far, so the first Write is frame 0.
    const std::string finalPath = OutputPathForFrame(s.pattern, s.o.path, s.written, s.o.frames);
    std::string temp;
    if (!WritePngTemporary(finalPath, img, &temp, err)) return false;
    s.pngs.emplace_back(temp, finalPath);
    ++s.written;
    return true;
  }
  // The budget is checked again with one more frame, so writing past options.frames is still
  // bounded.
  if (s.container->holdsEveryFrame && !CheckGifBudget(s.o.width, s.o.height, s.written + 1LL, err)) return false;
  const uint8_t* data = img.rgba.data();
  if (!s.codec->keepsAlpha) {
    // Over black: the premultiplied colour, opaque.
    for (size_t i = 0; i < s.scratch.size(); i += 4) {
      const unsigned a = img.rgba[i + 3];
      // Rounds to nearest: red 200 at alpha 128 gives (25600+127)/255 = 100.
      for (int c = 0; c < 3; ++c) s.scratch[i + c] = static_cast<uint8_t>((img.rgba[i + c] * a + 127) / 255);
      s.scratch[i + 3] = 255;
    }
    data = s.scratch.data();
  }
  // A failed write usually means ffmpeg has exited; Wait collects its error text for the message.
  if (!s.child.Write(data, s.scratch.size())) {
    s.child.Wait();
    *err = "ffmpeg stopped while writing '" + s.o.path + "': " + FfmpegLastLine(s.child.ErrorText());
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
  // A zero-frame output is aborted, so nothing ever appears under the final name.
  if (s.written == 0) {
    *err = "no frames were written to '" + s.o.path + "'";
    Abort();
    return false;
  }
  if (s.container->Sequence()) {
    for (size_t i = 0; i < s.pngs.size(); ++i) {
      // Renames run in frame order; on failure, frames already moved are removed and Abort deletes
      // the remaining temporaries.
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
  // Closing standard input ends ffmpeg's input, so it can finish the file; Wait must return before
  // the rename.
  s.child.CloseStdin();
  const int rc = s.child.Wait();
  if (rc != 0) {
    *err = "ffmpeg failed writing '" + s.o.path + "': " + FfmpegLastLine(s.child.ErrorText());
    Abort();
    return false;
  }
  // An empty or unreadable temporary is treated as a failure even when ffmpeg exited with 0.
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
  // Cleared so a later Abort, for example from reopening, has nothing of this file to remove.
  s.temp.clear();
  files_.push_back(finalPath);
  s.finished = true;
  return true;
}

void VideoWriter::Abort() {
  if (state_ == nullptr) return;
  State& s = *state_;
  // The child is reaped after Kill, so it is not left running.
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
