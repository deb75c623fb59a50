/*
 * Opens one of four kinds of input (synthetic, single picture, numbered sequence or clip) and
 * returns each frame as premultiplied RGBA. Open resets the per-input state and picks the kind
 * from the source text: the "synth:" prefix first, then whether the parsed path has a frame
 * number, then whether its extension names a still picture. Width and height come from the opened
 * input, so the requested size stays in force only for synth. For clips, Frame keeps the reader
 * moving forward and seeks through Position only when the wanted frame is behind it or more than
 * kReadOnLimit frames ahead.
 */
#include "host/media/InputSource.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "host/media/SynthDancer.h"

namespace fxhost {
namespace {

bool IsFile(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Frames read and dropped rather than seeking to a frame ahead: a seek starts ffmpeg again and
// decodes from a key frame, which costs about as much.
constexpr int kReadOnLimit = 30;

bool IsStillPicture(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Judged only by the lowercased extension, not by the content.
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tga";
}

}  // namespace

InputSource::InputSource() = default;
InputSource::~InputSource() = default;

const ClipInfo* InputSource::Clip() const { return kind_ == Kind::kClip && clip_ ? &clip_->Info() : nullptr; }

bool InputSource::Open(const std::string& source, int width, int height, std::string* err) {
  width_ = width;
  height_ = height;
  path_ = source;
  count_ = 0;
  ended_ = false;
  // The previous clip reader is released before the new source is looked at.
  clip_.reset();
  if (source.rfind("synth:", 0) == 0) {
    if (source != "synth:dancer") {
      if (err) *err = "unknown synthetic input '" + source + "' (available: synth:dancer)";
      return false;
    }
    if (width < 1 || height < 1) {
      if (err) *err = "synth:dancer needs --size";
      return false;
    }
    kind_ = Kind::kSynth;
    return true;
  }
  if (!pattern_.Parse(source, err)) return false;
  // path_ becomes the source with "%%" resolved; for a path without a number, this is the file
  // itself.
  path_ = pattern_.Format(0);
  if (!pattern_.HasNumber() && !IsStillPicture(path_)) {
    kind_ = Kind::kClip;
    clip_ = std::make_unique<VideoReader>();
    if (!clip_->Open(path_, width, height, err)) return false;
    width_ = clip_->Width();
    height_ = clip_->Height();
    count_ = clip_->Info().frames;
    return true;
  }
  if (!pattern_.HasNumber()) {
    kind_ = Kind::kFile;
    count_ = 1;
    if (!ReadImageFile(path_, &still_, err)) return false;
    width_ = still_.width;
    height_ = still_.height;
    return true;
  }
  kind_ = Kind::kSequence;
  // Numbering starts at 0 when that file exists, and otherwise at 1.
  if (IsFile(pattern_.Format(0))) {
    first_ = 0;
  } else if (IsFile(pattern_.Format(1))) {
    first_ = 1;
  } else {
    if (err) *err = "no input frames found for '" + source + "' (looked for " + pattern_.Format(0) + " and " +
                    pattern_.Format(1) + ")";
    return false;
  }
  while (count_ < 1000000 && IsFile(pattern_.Format(first_ + count_))) ++count_;
  Image probe;
  // Only the first frame is decoded, and its size stands for the whole sequence.
  if (!ReadImageFile(pattern_.Format(first_), &probe, err)) return false;
  width_ = probe.width;
  height_ = probe.height;
  return true;
}

void InputSource::PrepareSeeking() {
  if (kind_ == Kind::kClip && clip_) clip_->ProbeFrameTimes();
}

bool InputSource::Position(int index, std::string* err) {
  if (kind_ != Kind::kClip) return true;
  // Far ahead or behind: a seek decodes from the key frame before, not from frame 0.
  if (index < clip_->FramesRead() || index > clip_->FramesRead() + kReadOnLimit) return clip_->SeekTo(index, err);
  return true;
}

std::vector<std::string> InputSource::Files() const {
  std::vector<std::string> files;
  if (kind_ == Kind::kFile || kind_ == Kind::kClip) files.push_back(path_);
  if (kind_ == Kind::kSequence) {
    for (int i = 0; i < count_; ++i) files.push_back(pattern_.Format(first_ + i));
  }
  return files;
}

bool InputSource::Frame(int index, double time, Image* out, std::string* err) {
  switch (kind_) {
    case Kind::kSynth:
      *out = SynthDancer(width_, height_, time);
      return true;
    case Kind::kFile:
      *out = still_;
      Premultiply(out);
      return true;
    case Kind::kSequence:
      // index % count_ loops the sequence: with 5 files starting at 1, index 7 reads file 3. Each
      // call reads the file from disk again.
      if (!ReadImageFile(pattern_.Format(first_ + index % count_), out, err)) return false;
      Premultiply(out);
      return true;
    case Kind::kClip: {
      if (!Position(index, err)) return false;
      bool end = false;
      // Reads on until frame `index` has been read; out is left holding the last picture read.
      while (clip_->FramesRead() <= index) {
        if (!clip_->Read(out, &end, err)) {
          // ended_ records only whether the reader reported the end; other read errors leave it
          // false.
          ended_ = end;
          if (end && err) *err = "the clip '" + path_ + "' ends after " + std::to_string(clip_->FramesRead()) + " frames";
          return false;
        }
      }
      Premultiply(out);
      return true;
    }
  }
  return false;
}

}  // namespace fxhost
