// Parsing of the values the fxhost tool takes on its command line. Every function refuses bad
// input with a one-line message in *err instead of guessing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/PluginLibrary.h"

namespace fxhost {

constexpr int kMaxSide = 16384;
// Frame rates: above 0 in millionths (the finest fraction ffmpeg is given) and at most 1000.
constexpr double kMinFps = 0.000001;
constexpr double kMaxFps = 1000.0;
// Whether `fps` is a frame rate a render takes (kMinFps..kMaxFps; NaN refused).
bool FpsInRange(double fps);

// "WxH" with 1 <= W, H <= 16384, decimal digits only ("64x48").
bool ParseSize(const std::string& text, int* width, int* height, std::string* err);
// A finite decimal number, the whole text consumed ("0.5", "-2", "1e-3"); NaN and inf refused.
bool ParseNumber(const std::string& text, double* value, std::string* err);
// A positive whole number ("12").
bool ParseCount(const std::string& text, int* value, std::string* err);
// "NAME=VALUE" split at the first '='; the name must not be empty.
bool ParseSetting(const std::string& text, std::string* name, std::string* value, std::string* err);
// The time options every command takes: "--fps" (FpsInRange), "--bpm" (finite, above 0) and "--start"
// (the host time of the first frame in seconds: finite, 0 or more). The message names the option.
bool ParseTimeOption(const std::string& option, const std::string& text, double* start, double* fps, double* bpm,
                     std::string* err);

// A frame-number pattern in a path: at most one "%d", "%Nd" or "%0Nd" (N = 1..9); "%%" is a
// literal percent sign, any other '%' is refused. Formatting is done here, never by printf.
class FramePattern {
 public:
  bool Parse(const std::string& path, std::string* err);
  bool HasNumber() const { return hasNumber_; }
  std::string Format(int frame) const;

 private:
  std::string prefix_, suffix_;
  bool hasNumber_ = false;
  bool zeroPad_ = false;
  int width_ = 0;
};

// Output file of frame `frame` of `frames`: the pattern filled in when the path has one; the path
// itself for a single frame; otherwise "_NNNN" (at least 4 digits, from 0) inserted before the
// extension: "out/clip.png" -> "out/clip_0000.png", "out/clip_0001.png", ...
std::string OutputPathForFrame(const FramePattern& pattern, const std::string& path, int frame, int frames);

// The float to send for a --set value. Numbers must be finite and inside the parameter's range
// (the message names the parameter and its range); boolean and event parameters take 0 or 1;
// option parameters take an option's text (exactly as listed) or its position in the list
// (0, 1, ...), and a text that is neither is refused with the list of options.
bool ResolveParameterValue(const ParameterInfo& param, const std::string& value, float* out, std::string* err);

// A parameter by its name or its display name, both matched exactly (a name wins over another
// parameter's display name). `displayNames` is empty or holds one entry per parameter (an empty
// entry: the plug-in gave none). Unknown names are refused, with a hint when only the case differs.
const ParameterInfo* FindParameter(const std::vector<ParameterInfo>& params, const std::vector<std::string>& displayNames,
                                   const std::string& name, std::string* err);

// One NAME=VALUE resolved for the plug-in: FF_SET_PARAMETER with `value`, or, for text and file
// parameters, the text as typed. Buffer parameters cannot be set.
struct ResolvedSetting {
  uint32_t index = 0;
  bool isText = false;
  float value = 0.0f;
  std::string text;
};
bool ResolveSetting(const std::vector<ParameterInfo>& params, const std::vector<std::string>& displayNames,
                    const std::string& name, const std::string& value, ResolvedSetting* out, std::string* err);

}  // namespace fxhost
