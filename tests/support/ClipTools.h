// ffmpeg and ffprobe run straight from a test (never through fxhost's own reader), to make test
// clips and to decode what the tool wrote.
#pragma once

#include <string>
#include <vector>

#include "host/media/Image.h"

namespace qfxtest {

// Runs a tool found on PATH with an argument vector (no shell). Returns its exit code; its
// standard output goes to *out when given, its standard error to *errText when given. A failure
// is reported as a test failure unless `mayFail`.
int RunTool(const std::string& name, const std::vector<std::string>& args, std::string* out = nullptr,
            std::string* errText = nullptr, bool mayFail = false);

// Every frame ffmpeg decodes from `path` as straight RGBA8 of width x height:
//   ffmpeg <inputOptions> -i path <outputOptions> -f rawvideo -pix_fmt rgba -
// (a decode of another size shows as a failed test, not as misread frames).
std::vector<fxhost::Image> DecodeRgba(const std::string& path, int width, int height,
                                      const std::vector<std::string>& inputOptions = {},
                                      const std::vector<std::string>& outputOptions = {});

// An empty folder QFX_TEST_OUTPUT_DIR/group/name, made afresh.
std::string FreshOutputDir(const std::string& group, const std::string& name);
// A file's bytes (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);

// Premultiplied pictures compared: the largest and the mean channel difference (0..255).
struct PictureDiff {
  int max = 0;
  double mean = 0;
};
PictureDiff ComparePremultiplied(fxhost::Image a, fxhost::Image b);

}  // namespace qfxtest
