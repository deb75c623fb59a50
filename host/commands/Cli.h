// Parsing of the values the fxhost tool takes on its command line. Every function refuses bad
// input with a one-line message in *err instead of guessing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/PluginLibrary.h"

namespace fxhost {

// The exits of a command, with `prefix` ("fxhost: sheet") before the message on stderr: a bad
// command line, "PREFIX: MESSAGE (try --help)" and 2; a failure, "PREFIX: MESSAGE" and 1, or,
// after SIGINT or SIGTERM (whose doing every failure then is), the signal's text and 128 + N.
int UsageExit(const std::string& prefix, const std::string& message);
int FailureExit(const std::string& prefix, const std::string& message);

// "WxH" with 1 <= W, H <= 16384, decimal digits only ("64x48").
bool ParseSize(const std::string& text, int* width, int* height, std::string* err);
// A finite decimal number, the whole text consumed ("0.5", "-2", "1e-3"); NaN and inf refused, and
// numbers out of a double's range ("1e400", "1e-400": said which). "-0" gives 0.
bool ParseNumber(const std::string& text, double* value, std::string* err);
// A positive whole number ("12").
bool ParseCount(const std::string& text, int* value, std::string* err);
// "NAME=VALUE" split at the first '='; the name must not be empty.
bool ParseSetting(const std::string& text, std::string* name, std::string* value, std::string* err);
// The time options every command takes: "--fps" (FpsInRange), "--bpm" (finite, above 0) and "--start"
// (the host time of the first frame in seconds: finite, 0 or more). The message names the option.
bool ParseTimeOption(const std::string& option, const std::string& text, double* start, double* fps, double* bpm,
                     std::string* err);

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
