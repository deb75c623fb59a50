// Debian's ffmpeg and ffprobe, found on PATH, and what every child the media files start shares.
//
// Every path reaches ffmpeg as "file:PATH" (FfmpegUrl) and every input and output is opened with
// the protocol whitelist "file" (the frame pipes with "pipe"), so a name such as "-x.mp4",
// "concat:a|b" or "http://..." is always a local file of that name. The children run with an
// argument vector, never through a shell (host/media/Subprocess.h).
#pragma once

#include <string>

namespace fxhost {

// The ffmpeg and ffprobe executables found on PATH. Fails with "ffmpeg not found on PATH;
// install it with ..." when either is missing.
struct FfmpegTools {
  std::string ffmpeg, ffprobe;
};
bool FindFfmpegTools(FfmpegTools* tools, std::string* err);

// `path` as ffmpeg and ffprobe are given it: "file:PATH".
std::string FfmpegUrl(const std::string& path);
// The last line of a child's messages, for a one-line error ("no message" when there is none).
std::string FfmpegLastLine(const std::string& text);

}  // namespace fxhost
