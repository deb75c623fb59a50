// Preset files: the same NAME=VALUE settings as --set, one a line.
//
//   # a comment line
//   Density = 0.8        # a comment after whitespace
//   Scope=Person
//
// Blank lines and comments are skipped; blanks around NAME and VALUE are dropped; a '#' starts a
// comment at the beginning of a line or after a blank or tab. Errors name the file and the line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fxhost {

struct PresetLine {
  std::string name, value;
  int line = 0;  // 1-based
};

// `fileName` is only used in messages ("look.preset:3: expected NAME=VALUE, got 'Density'").
bool ParsePresetText(const std::string& text, const std::string& fileName, std::vector<PresetLine>* out,
                     std::string* err);
bool ReadPresetFile(const std::string& path, std::vector<PresetLine>* out, std::string* err);

// Reads the preset at `path` and appends its lines to `settings` (NAME, VALUE, in file order),
// with "PATH:LINE" for each in `origins`, which is first grown to the length of `settings` so
// that settings from --set keep an empty origin.
bool AppendPresetSettings(const std::string& path, std::vector<std::pair<std::string, std::string>>* settings,
                          std::vector<std::string>* origins, std::string* err);

}  // namespace fxhost
