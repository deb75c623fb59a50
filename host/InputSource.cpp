/*
 * Turns an input spec into pictures. Open chooses between the synthetic clip, one still file and a
 * numbered sequence, and it checks that the input exists. Frame then returns premultiplied frames:
 * it copies the still decoded once, or reads a sequence file from disk on every call.
 */
#include "host/InputSource.h"

#include <filesystem>
#include <system_error>

#include "host/SynthDancer.h"

namespace fxhost {
namespace {

bool IsFile(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

bool InputSource::Open(const std::string& spec, int width, int height, std::string* err) {
  width_ = width;
  height_ = height;
  path_ = spec;
  count_ = 0;
  if (spec.rfind("synth:", 0) == 0) {
    if (spec != "synth:dancer") {
      if (err) *err = "unknown synthetic input '" + spec + "' (available: synth:dancer)";
      return false;
    }
    kind_ = Kind::kSynth;
    return true;
  }
  if (!pattern_.Parse(spec, err)) return false;
  if (!pattern_.HasNumber()) {
    kind_ = Kind::kFile;
    count_ = 1;
    return ReadImageFile(pattern_.Format(0), &still_, err);
  }
  kind_ = Kind::kSequence;
  if (IsFile(pattern_.Format(0))) {
    first_ = 0;
  } else if (IsFile(pattern_.Format(1))) {
    first_ = 1;
  } else {
    if (err) *err = "no input frames found for '" + spec + "' (looked for " + pattern_.Format(0) + " and " +
                    pattern_.Format(1) + ")";
    return false;
  }
  while (count_ < 1000000 && IsFile(pattern_.Format(first_ + count_))) ++count_;
  Image probe;
  return ReadImageFile(pattern_.Format(first_), &probe, err);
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
      // index % count_ loops the sequence: with files 1..3 (first_ 1, count_ 3), index 4 reads
      // file 1 + 1 = 2.
      if (!ReadImageFile(pattern_.Format(first_ + index % count_), out, err)) return false;
      Premultiply(out);
      return true;
  }
  return false;
}

}  // namespace fxhost
