/*
 * Turns command-line text into checked values (sizes, numbers, counts, time options and NAME=VALUE
 * settings), and each refusal leaves a one-line message in *err. A setting goes through
 * FindParameter, which locates the parameter by name or display name. ResolveSetting then keeps
 * text parameters as typed, refuses buffers, or hands the value to ResolveParameterValue for the
 * float. ParsePositiveDecimal is the digits-only parser behind sizes, counts and option positions,
 * and ParseNumber is behind every other numeric value.
 */
#include "host/commands/Cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "host/media/VideoIO.h"

namespace fxhost {
namespace {

// Accepts digits only, with no sign or spaces, so "007" gives 7 and "0" is refused by the range
// check. The nine-digit cap keeps v below 10^9, so it cannot overflow a long.
bool ParsePositiveDecimal(const std::string& s, int maxValue, int* out) {
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > maxValue) return false;
  *out = static_cast<int>(v);
  return true;
}

std::string FormatFloat(double v) {
  char buf[32];
  // "%g" keeps six significant digits, so 16384 prints as "16384" and 0.001 as "0.001"; the text
  // is only used in messages.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

int UsageExit(const std::string& prefix, const std::string& message) {
  std::fprintf(stderr, "%s: %s (try --help)\n", prefix.c_str(), message.c_str());
  return 2;
}

int FailureExit(const std::string& prefix, const std::string& message) {
  // Once an interrupt signal has been recorded, its text replaces the message and the exit code
  // becomes 128 + N, e.g. 130 for SIGINT.
  const int sig = InterruptSignal();
  std::fprintf(stderr, "%s: %s\n", prefix.c_str(), sig != 0 ? InterruptText().c_str() : message.c_str());
  return sig != 0 ? 128 + sig : 1;
}

bool ParseSize(const std::string& text, int* width, int* height, std::string* err) {
  // The text is split at the first 'x', so "64x48x2" leaves "48x2" as the height, which the digit
  // parser refuses.
  const size_t x = text.find('x');
  int w = 0, h = 0;
  if (x == std::string::npos || !ParsePositiveDecimal(text.substr(0, x), kMaxSide, &w) ||
      !ParsePositiveDecimal(text.substr(x + 1), kMaxSide, &h)) {
    if (err) *err = "bad size '" + text + "': expected WIDTHxHEIGHT, each 1.." + std::to_string(kMaxSide);
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

bool ParseNumber(const std::string& text, double* value, std::string* err) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Leading whitespace is refused here because strtod would skip it. In that case, and for empty
  // text, end stays null and the next check fails.
  const double v = text.empty() || std::isspace(static_cast<unsigned char>(s[0])) ? 0.0 : std::strtod(s, &end);
  // This refuses trailing text ("1.5px") and text of which strtod consumed nothing.
  if (text.empty() || end == nullptr || *end != '\0' || end == s) {
    if (err) *err = "'" + text + "' is not a number";
    return false;
  }
  // errno was cleared just before the call, so ERANGE comes from this strtod. On overflow the
  // result is huge, so |v| > 1 picks the overflow message; on underflow it is tiny.
  if (errno == ERANGE) {
    // Too large for a double, or so close to 0 that it cannot be told from it.
    if (err)
      *err = "'" + text + "' is out of range: " +
             (std::fabs(v) > 1.0 ? "too large (overflow)" : "too close to 0 (underflow); write 0 for zero");
    return false;
  }
  // "inf" and "nan" parse without ERANGE and are caught here instead.
  if (!std::isfinite(v)) {
    if (err) *err = "'" + text + "' is not a finite number";
    return false;
  }
  *value = v == 0.0 ? 0.0 : v;  // -0 is 0
  return true;
}

bool ParseCount(const std::string& text, int* value, std::string* err) {
  if (!ParsePositiveDecimal(text, 1000000, value)) {
    if (err) *err = "'" + text + "' is not a whole number from 1 to 1000000";
    return false;
  }
  return true;
}

bool ParseTimeOption(const std::string& option, const std::string& text, double* start, double* fps, double* bpm,
                     std::string* err) {
  double d = 0.0;
  // err must not be null in this function, because it is written without a check.
  if (!ParseNumber(text, &d, err)) {
    *err = option + ": " + *err;
    return false;
  }
  if (option == "--start") {
    if (d < 0.0) {
      *err = "--start must be 0 or more";
      return false;
    }
    *start = d;
    return true;
  }
  // --fps gets its own range message first. The d <= 0 check below then applies to --fps and to
  // every other option.
  if (option == "--fps" && !FpsInRange(d)) {
    *err = "--fps must be above 0 (at least " + FormatFloat(kMinFps) + ") and at most " + FormatFloat(kMaxFps);
    return false;
  }
  if (d <= 0.0) {
    *err = option + " must be above 0";
    return false;
  }
  (option == "--fps" ? *fps : *bpm) = d;
  return true;
}

bool ParseSetting(const std::string& text, std::string* name, std::string* value, std::string* err) {
  const size_t eq = text.find('=');
  // eq == 0 refuses an empty name. An empty value ("Name=") is allowed, and the value may hold
  // further '='.
  if (eq == std::string::npos || eq == 0) {
    if (err) *err = "bad --set '" + text + "': expected NAME=VALUE";
    return false;
  }
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

namespace {

std::string OptionList(const ParameterInfo& p) {
  std::string list;
  // Lists position then text, e.g. "0 'Low', 1 'High'".
  for (size_t i = 0; i < p.options.size(); ++i) list += (i ? ", " : "") + std::to_string(i) + " '" + p.options[i].name + "'";
  return list;
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ResolveParameterValue(const ParameterInfo& p, const std::string& value, float* out, std::string* err) {
  // For an option parameter, an exact option text is tried before a position, so an option named
  // "1" wins over position 1.
  if (p.type == kTypeOption) {
    for (const OptionElement& e : p.options) {
      if (e.name == value) {
        *out = e.value;
        return true;
      }
    }
    // A position: plain decimal digits without a leading zero ("0", "3"; not "03", "1.0").
    int index = -1;
    // "0" is handled apart because ParsePositiveDecimal refuses zero. A leading '0' on anything
    // longer ("03") is refused.
    if (value == "0") index = 0;
    else if (value[0] == '0' || !ParsePositiveDecimal(value, 1000000, &index)) index = -1;
    if (index >= 0 && index < static_cast<int>(p.options.size())) {
      *out = p.options[static_cast<size_t>(index)].value;
      return true;
    }
    if (err) {
      *err = "unknown option '" + value + "' for parameter '" + p.name + "' (options: " + OptionList(p) + ")";
    }
    return false;
  }
  double v = 0.0;
  std::string numErr;
  if (!ParseNumber(value, &v, &numErr)) {
    if (err) *err = "bad value for parameter '" + p.name + "': " + numErr;
    return false;
  }
  // The float is what is sent, but the range and whole-number checks below use the double.
  const float f = static_cast<float>(v);
  if (p.type == kTypeBoolean || p.type == kTypeEvent) {
    // Only exactly 0 or 1 pass, so "1.0" is accepted and "0.5" refused. The parameter's min and
    // max are not applied to these types.
    if (f != 0.0f && f != 1.0f) {
      if (err) *err = "bad value for parameter '" + p.name + "': expected 0 or 1";
      return false;
    }
    *out = f;
    return true;
  }
  // fmin/fmax make a valid interval even when min exceeds max: min 10 and max 0 give [0, 10].
  const double lo = std::fmin(p.min, p.max), hi = std::fmax(p.min, p.max);
  if (v < lo || v > hi) {
    if (err)
      *err = "bad value for parameter '" + p.name + "': " + value + " is outside its range [" + FormatFloat(lo) +
             ", " + FormatFloat(hi) + "]";
    return false;
  }
  // This is tested on the parsed double, so "2e0" counts as whole and "2.5" is refused.
  if (p.type == kTypeInteger && std::floor(v) != v) {
    if (err) *err = "bad value for parameter '" + p.name + "': expected a whole number";
    return false;
  }
  *out = f;
  return true;
}

const ParameterInfo* FindParameter(const std::vector<ParameterInfo>& params, const std::vector<std::string>& displayNames,
                                   const std::string& name, std::string* err) {
  // Exact names are searched first, so a parameter's name wins over another parameter's display
  // name.
  for (const ParameterInfo& p : params) {
    if (p.name == name) return &p;
  }
  // Only indices present in both lists are compared. Empty display names are skipped, so an empty
  // query cannot match a parameter that has no display name.
  for (size_t i = 0; i < params.size() && i < displayNames.size(); ++i) {
    if (!displayNames[i].empty() && displayNames[i] == name) return &params[i];
  }
  if (err) {
    *err = "unknown parameter '" + name + "'";
    // The hint names the first parameter in order whose name or display name matches ignoring
    // case. It prefers the display name when that is what matched.
    const std::string lower = LowerCase(name);
    for (size_t i = 0; i < params.size(); ++i) {
      const bool display = i < displayNames.size() && !displayNames[i].empty() && LowerCase(displayNames[i]) == lower;
      if (LowerCase(params[i].name) == lower || display) {
        *err += " (did you mean '" + (display ? displayNames[i] : params[i].name) + "'?)";
        break;
      }
    }
  }
  return nullptr;
}

bool ResolveSetting(const std::vector<ParameterInfo>& params, const std::vector<std::string>& displayNames,
                    const std::string& name, const std::string& value, ResolvedSetting* out, std::string* err) {
  const ParameterInfo* p = FindParameter(params, displayNames, name, err);
  if (p == nullptr) return false;
  *out = ResolvedSetting{};
  out->index = p->index;
  // Text and file parameters take the value exactly as typed, even when empty, with no parsing.
  if (IsTextParameterType(p->type)) {
    out->isText = true;
    out->text = value;
    return true;
  }
  if (p->type == kTypeBuffer) {
    if (err) *err = "parameter '" + p->name + "' is a buffer and cannot be set from the command line";
    return false;
  }
  return ResolveParameterValue(*p, value, &out->value, err);
}

}  // namespace fxhost
