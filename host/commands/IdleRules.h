// Rules for controls that do nothing under some values of others, as a plug-in ships them in a
// small JSON file beside its library: PLUGIN.idle.json next to PLUGIN.so (or .dll). They are the
// plug-in's own knowledge; fxhost only reads them, and a plug-in without the file has no rules.
//
//   {"rules": [
//     {"params": ["Debris", "Material"],
//      "when": [{"control": "Scope", "is": "Full Frame"}],
//      "note": "no effect at Scope \u201cFull Frame\u201d: ..."},
//     {"params": ["Material"], "when": [{"control": "Debris", "at_most": 0.001}], "note": "..."}]}
//
// A rule holds when every condition in "when" does: an option control at the option named by
// "is", a range control at most "at_most". Each parameter in "params" then has no effect.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

struct IdleCondition {
  std::string control;  // a parameter's name
  std::string is;       // an option's name (an option control), or empty
  double atMost = 0.0;  // the highest value that counts (a range control, when `is` is empty)
};

struct IdleRule {
  std::vector<std::string> params;
  std::vector<IdleCondition> when;
  std::string note;
};

// PLUGIN.idle.json beside the plug-in's file: its extension replaced.
std::string IdleRulesPathFor(const std::string& pluginPath);

// Reads the rules at `path`. A missing file gives no rules and true; a file that cannot be read
// or does not have the shape above gives false and *err.
bool LoadIdleRules(const std::string& path, std::vector<IdleRule>* rules, std::string* err);

// The same from text (`origin` names it in messages).
bool ParseIdleRules(const std::string& text, const std::string& origin, std::vector<IdleRule>* rules, std::string* err);

}  // namespace fxhost
