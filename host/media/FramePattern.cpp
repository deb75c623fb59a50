/*
 * Splits a path holding at most one printf-style frame number into the text before it, the text
 * after it, a width and a padding flag, and then writes and recognises paths from those parts
 * without calling printf. Parse resets every field first and must run before the other members are
 * used. Format and Matches read only these parts, and Matches confirms each candidate by
 * formatting it again. The free functions name the frames a render writes, either from the pattern
 * or by inserting a counter before the extension, and recognise those names again.
 */
#include "host/media/FramePattern.h"

namespace fxhost {

bool FramePattern::Parse(const std::string& path, std::string* err) {
  prefix_.clear();
  suffix_.clear();
  hasNumber_ = zeroPad_ = false;
  width_ = 0;
  // Characters go into prefix_ until the number is met, and into suffix_ after it.
  std::string* cur = &prefix_;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      *cur += path[i];
      continue;
    }
    // A doubled percent sign becomes one literal '%' in whichever part is being built.
    if (i + 1 < path.size() && path[i + 1] == '%') {
      *cur += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zero = false;
    if (j < path.size() && path[j] == '0') {
      zero = true;
      ++j;
    }
    int width = 0;
    // Only one width digit is read, so widths run 1..9: "%12d" takes width 1, then finds '2' where
    // 'd' must be, and is refused.
    if (j < path.size() && path[j] >= '1' && path[j] <= '9') width = path[j++] - '0';
    // Refused cases: no 'd' after the width, "%0d" (a zero with no width), or a second number once
    // hasNumber_ is set.
    if (j >= path.size() || path[j] != 'd' || (zero && width == 0) || hasNumber_) {
      if (err)
        *err = hasNumber_ ? "path '" + path + "' has more than one frame number"
                          : "bad frame-number pattern in '" + path + "': use %d or %0Nd (N = 1..9), %% for '%'";
      return false;
    }
    hasNumber_ = true;
    zeroPad_ = zero;
    width_ = width;
    cur = &suffix_;
    // i moves to the 'd', and the loop's ++i steps past it.
    i = j;
  }
  return true;
}

std::string FramePattern::Format(int frame) const {
  if (!hasNumber_) return prefix_;
  std::string digits = std::to_string(frame);
  // Padding only lengthens the number and never cuts it: frame 7 with "%04d" gives "0007", with
  // "%4d" gives "   7", and frame 12345 with "%04d" stays "12345".
  if (static_cast<int>(digits.size()) < width_) digits.insert(0, width_ - digits.size(), zeroPad_ ? '0' : ' ');
  return prefix_ + digits + suffix_;
}

bool FramePattern::Matches(const std::string& path, int* frame) const {
  // At least one character must sit between prefix and suffix, so a path that is only the two
  // joined never matches.
  if (!hasNumber_ || path.size() <= prefix_.size() + suffix_.size() || path.compare(0, prefix_.size(), prefix_) != 0 ||
      path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) != 0)
    return false;
  const std::string digits = path.substr(prefix_.size(), path.size() - prefix_.size() - suffix_.size());
  size_t first = 0;
  while (!zeroPad_ && first < digits.size() && digits[first] == ' ') ++first;
  // More than nine digits could overflow int n, so such paths are refused.
  if (first == digits.size() || digits.size() - first > 9) return false;
  // Example with "f_%04d.png": "f_0012.png" gives n = 12 and formats back the same. "f_012.png"
  // also gives 12, but Format(12) is "f_0012.png", so it is refused below.
  int n = 0;
  for (size_t i = first; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    n = n * 10 + (digits[i] - '0');
  }
  // The one text Format gives for n: no other padding, no other leading zeros.
  if (Format(n) != path) return false;
  if (frame) *frame = n;
  return true;
}

std::string OutputPathForFrame(const FramePattern& pattern, const std::string& path, int frame, int frames) {
  // With a pattern, the frame count plays no part.
  if (pattern.HasNumber()) return pattern.Format(frame);
  // Without a number, Format ignores the frame and returns prefix_, which is the path with "%%"
  // turned into '%'.
  const std::string plain = pattern.Format(0);  // "%%" resolved
  if (frames <= 1) return plain;
  int width = 4;
  // The width grows with the largest frame index: 10000 frames end at 9999 and get 4 digits, while
  // 10001 frames end at 10000 and get 5.
  for (int n = frames - 1; n >= 10000; n /= 10) ++width;
  std::string digits = std::to_string(frame);
  digits.insert(0, width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0');
  const size_t slash = plain.find_last_of('/');
  const size_t dot = plain.find_last_of('.');
  // A dot counts as an extension only inside the last path component and not as its first
  // character, so "out/.hidden" and "dir.v2/clip" get the digits at the end.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  if (!hasExt) return plain + "_" + digits;
  // Example: "out/clip.png", frame 12 of 100, gives "out/clip_0012.png".
  return plain.substr(0, dot) + "_" + digits + plain.substr(dot);
}

bool IsFrameOfSequence(const FramePattern& pattern, const std::string& path, const std::string& candidate) {
  if (pattern.HasNumber()) return pattern.Matches(candidate, nullptr);
  // "_" and the digits before the extension, as OutputPathForFrame inserts them.
  const std::string first = OutputPathForFrame(pattern, path, 0, 2);  // ".../clip_0000.png"
  // The frame-0 name is split around its last "_0000". head keeps the underscore and tail keeps
  // the extension part, so any run of digits between them matches.
  const size_t at = first.rfind("_0000");
  if (at == std::string::npos) return false;
  const std::string head = first.substr(0, at + 1), tail = first.substr(at + 5);
  // At least four digits are required; more are accepted, because larger frame counts give longer
  // numbers.
  if (candidate.size() < head.size() + 4 + tail.size() || candidate.compare(0, head.size(), head) != 0 ||
      candidate.compare(candidate.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const size_t digits = candidate.size() - head.size() - tail.size();
  for (size_t i = 0; i < digits; ++i) {
    const char c = candidate[head.size() + i];
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace fxhost
