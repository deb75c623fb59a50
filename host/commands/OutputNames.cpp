/*
 * Decides which file names a render writes or finds, using FramePattern and the output container
 * table. IsReservedDeviceName checks one bare file name. CheckOutputPattern parses a path's frame
 * pattern and passes every name that pattern can produce through that check. WritesSequence
 * chooses between one file and a numbered sequence, and OutputFileNames lists the files to match.
 * ExistingOutputFiles looks for those names in a folder, then scans the folder for other frames of
 * the same pattern.
 */
#include "host/commands/OutputNames.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "host/media/VideoIO.h"

namespace fxhost {

namespace fs = std::filesystem;

bool IsReservedDeviceName(const std::string& fileName) {
  // Windows takes the part before the first dot, trailing spaces dropped, as the device's name.
  std::string base = fileName.substr(0, fileName.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // Only ASCII letters are lower-cased, which makes the comparisons below case-insensitive; bytes
  // of multibyte characters pass through unchanged.
  for (char& c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$")
    return true;
  // rfind(x, 0) tests for a prefix, so any base not starting with "com" or "lpt" is not reserved.
  if (base.rfind("com", 0) != 0 && base.rfind("lpt", 0) != 0) return false;
  // "com1" leaves "1" and is reserved. "com" and "com10" leave strings of the wrong length for a
  // single digit, so they reach only the superscript test, which they fail.
  const std::string number = base.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as digits there too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool CheckOutputPattern(const std::string& path, FramePattern* pattern, std::string* err) {
  if (!ParseOutputPattern(path, pattern, err)) return false;
  // A number fills in at most one digit of a device name: frames 0-9 are all the names to check.
  const int names = pattern->HasNumber() ? 10 : 1;
  for (int frame = 0; frame < names; ++frame) {
    // Each candidate is formatted and cut down to its file part: "out/COM%d.png" at frame 1 gives
    // "COM1.png", which is refused.
    const std::string file = fs::u8path(pattern->Format(frame)).filename().u8string();
    if (!IsReservedDeviceName(file)) continue;
    // The message names both the given name and the produced one only when they differ, as with a
    // pattern.
    const std::string given = fs::u8path(path).filename().u8string();
    *err = "output name '" + given + "'" + (given == file ? "" : " gives '" + file + "', which") +
           " names a device on Windows (CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension): choose another name";
    return false;
  }
  return true;
}

bool WritesSequence(const std::string& name, int frames) {
  const OutputContainer* container = OutputContainerFor(name);
  // An unknown container (null) or one that is not a sequence never writes numbered files,
  // whatever the frame count.
  if (container == nullptr || !container->Sequence()) return false;
  FramePattern pattern;
  // A single-frame render still writes a sequence when the name holds a frame number, such as
  // "a%03d.png". A name that fails to parse counts as having no number.
  return frames > 1 || (pattern.Parse(name, nullptr) && pattern.HasNumber());
}

std::vector<std::string> OutputFileNames(const std::string& name, int frames) {
  FramePattern pattern;
  // A name the pattern parser rejects is returned unchanged as the one file.
  if (!pattern.Parse(name, nullptr)) return {name};
  // A single file still goes through Format(0), so "%%" in the name becomes "%".
  if (!WritesSequence(name, frames)) return {pattern.Format(0)};
  std::vector<std::string> files;
  // Each frame's name comes from OutputPathForFrame, which is also given the total count.
  for (int i = 0; i < frames; ++i) files.push_back(OutputPathForFrame(pattern, name, i, frames));
  return files;
}

std::vector<std::string> ExistingOutputFiles(const fs::path& dir, const std::string& name, int frames) {
  std::vector<std::string> found;
  std::set<std::string> seen;
  std::error_code ec;
  // symlink_status does not follow links, so a link counts as taken even if its target is gone.
  // Any error reads as absent.
  const auto taken = [&](const std::string& f) {
    const fs::file_status st = fs::symlink_status(dir / fs::u8path(f), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
  };
  for (const std::string& f : OutputFileNames(name, frames)) {
    // The set keeps a name from being listed twice if OutputFileNames repeats it.
    if (taken(f) && seen.insert(f).second) found.push_back(f);
  }
  FramePattern pattern;
  // The folder is scanned for earlier frames only when this render writes a sequence.
  if (!WritesSequence(name, frames) || !pattern.Parse(name, nullptr)) return found;
  std::vector<std::string> older;
  // The error_code form of iteration ends the scan quietly at the first error and keeps what was
  // already found.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().u8string();
    if (seen.count(f) == 0 && IsFrameOfSequence(pattern, name, f) && taken(f)) older.push_back(f);
  }
  // Only the earlier frames are sorted. The names this render will write stay first, in frame
  // order.
  std::sort(older.begin(), older.end());
  found.insert(found.end(), older.begin(), older.end());
  return found;
}

}  // namespace fxhost
