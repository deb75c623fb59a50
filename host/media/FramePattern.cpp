#include "host/media/FramePattern.h"

namespace fxhost {

bool FramePattern::Parse(const std::string& path, std::string* err) {
  prefix_.clear();
  suffix_.clear();
  hasNumber_ = zeroPad_ = false;
  width_ = 0;
  std::string* cur = &prefix_;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      *cur += path[i];
      continue;
    }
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
    if (j < path.size() && path[j] >= '1' && path[j] <= '9') width = path[j++] - '0';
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
    i = j;
  }
  return true;
}

std::string FramePattern::Format(int frame) const {
  if (!hasNumber_) return prefix_;
  std::string digits = std::to_string(frame);
  if (static_cast<int>(digits.size()) < width_) digits.insert(0, width_ - digits.size(), zeroPad_ ? '0' : ' ');
  return prefix_ + digits + suffix_;
}

std::string OutputPathForFrame(const FramePattern& pattern, const std::string& path, int frame, int frames) {
  if (pattern.HasNumber()) return pattern.Format(frame);
  const std::string plain = pattern.Format(0);  // "%%" resolved
  if (frames <= 1) return plain;
  int width = 4;
  for (int n = frames - 1; n >= 10000; n /= 10) ++width;
  std::string digits = std::to_string(frame);
  digits.insert(0, width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0');
  const size_t slash = plain.find_last_of('/');
  const size_t dot = plain.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  if (!hasExt) return plain + "_" + digits;
  return plain.substr(0, dot) + "_" + digits + plain.substr(dot);
}

}  // namespace fxhost
