/*
 * Turns preset text into PresetLine records and feeds them into a render's settings.
 * ReadPresetFile checks that the path is a regular file, reads it whole in binary, and hands the
 * text to ParsePresetText. AppendPresetSettings then appends each line and gives it a "PATH:LINE"
 * origin, kept index-for-index with the settings.
 */
#include "host/commands/Preset.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fxhost {
namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  // Only spaces and tabs are trimmed, and an all-blank string becomes empty.
  return s.substr(b, e - b + 1);
}

std::string StripComment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    // A '#' inside a word stays: "a#b" is kept whole, while "a #b" is cut to "a ".
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

}  // namespace

bool ParsePresetText(const std::string& text, const std::string& fileName, std::vector<PresetLine>* out,
                     std::string* err) {
  out->clear();
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // a UTF-8 byte-order mark
  // The counter advances for every line, skipped ones included, so error messages give the file's
  // real line number.
  for (int number = 1; pos < text.size(); ++number) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string raw = text.substr(pos, nl - pos);
    // After a last line with no newline, nl equals the text size, so pos passes the end and the
    // loop stops.
    pos = nl + 1;
    // Dropping a trailing '\r' lets CRLF files parse the same as LF files.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = Trim(StripComment(raw));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // A line with no '=' and a line such as "=5" both give an empty name and are refused.
    // "Density=" is accepted with an empty value.
    const std::string name = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (name.empty()) {
      *err = fileName + ":" + std::to_string(number) + ": expected NAME=VALUE, got '" + line + "'";
      return false;
    }
    // Only the first '=' splits the line, so a value may itself contain '='.
    out->push_back(PresetLine{name, Trim(line.substr(eq + 1)), number});
  }
  return true;
}

bool ReadPresetFile(const std::string& path, std::vector<PresetLine>* out, std::string* err) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *err = "preset file '" + path + "' does not exist or is not a file";
    return false;
  }
  // Binary mode keeps '\r' in the text, and ParsePresetText strips it line by line.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f) {
    *err = "cannot read preset file '" + path + "'";
    return false;
  }
  return ParsePresetText(ss.str(), path, out, err);
}

bool AppendPresetSettings(const std::string& path, std::vector<std::pair<std::string, std::string>>* settings,
                          std::vector<std::string>* origins, std::string* err) {
  std::vector<PresetLine> lines;
  if (!ReadPresetFile(path, &lines, err)) return false;
  for (const PresetLine& l : lines) {
    settings->emplace_back(l.name, l.value);
    // The resize pads with empty origins for any earlier settings that came from --set, then the
    // new entry's origin is filled in.
    origins->resize(settings->size());
    origins->back() = path + ":" + std::to_string(l.line);
  }
  return true;
}

}  // namespace fxhost
