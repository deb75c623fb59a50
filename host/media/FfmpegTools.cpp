/*
 * Finds ffmpeg and ffprobe on PATH and formats what the media code passes to them and reports from
 * them: paths gain a "file:" prefix, and a child's messages are cut to their last line.
 */
#include "host/media/FfmpegTools.h"

#include "host/media/Subprocess.h"

namespace fxhost {
namespace {

const char kInstallHint[] =
#ifdef _WIN32
    "install it from https://ffmpeg.org/download.html and add its bin folder to PATH";
#else
    "install it with 'sudo apt-get install ffmpeg'";
#endif

}  // namespace

bool FindFfmpegTools(FfmpegTools* tools, std::string* err) {
  tools->ffmpeg = FindOnPath("ffmpeg");
  tools->ffprobe = FindOnPath("ffprobe");
  if (tools->ffmpeg.empty() || tools->ffprobe.empty()) {
    *err = std::string(tools->ffmpeg.empty() ? "ffmpeg" : "ffprobe") + " not found on PATH; " + kInstallHint;
    return false;
  }
  return true;
}

std::string FfmpegUrl(const std::string& path) { return "file:" + path; }

std::string FfmpegLastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  const size_t nl = t.find_last_of("\r\n");
  std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
  return line.empty() ? std::string("no message") : line;
}

}  // namespace fxhost
