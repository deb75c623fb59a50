/*
 * Runs external tools for tests and checks their results. RunTool starts a program found on PATH,
 * collects its output and turns failures into test failures. DecodeRgba builds an ffmpeg command
 * line, runs it through RunTool and slices the raw output into RGBA frames. Other helpers make an
 * empty output folder, read a file whole, and compare two pictures after premultiplying both.
 */
#include "tests/support/ClipTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/media/Subprocess.h"

namespace qfxtest {

int RunTool(const std::string& name, const std::vector<std::string>& args, std::string* out, std::string* errText,
            bool mayFail) {
  fxhost::Subprocess p;
  fxhost::Subprocess::Options o;
  o.pipeStdout = out != nullptr;
  std::string err;
  if (!p.Start(fxhost::FindOnPath(name), args, o, &err)) {
    ADD_FAILURE() << name << ": " << err;
    // A program that cannot start reports a failure and returns -1, even when mayFail is set.
    return -1;
  }
  if (out) *out = p.ReadAll();
  const int rc = p.Wait();
  if (errText) *errText = p.ErrorText();
  if (rc != 0 && !mayFail) ADD_FAILURE() << name << " failed: " << p.ErrorText();
  return rc;
}

std::vector<fxhost::Image> DecodeRgba(const std::string& path, int width, int height,
                                      const std::vector<std::string>& inputOptions,
                                      const std::vector<std::string>& outputOptions) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  args.insert(args.end(), inputOptions.begin(), inputOptions.end());
  args.insert(args.end(), {"-i", path});
  args.insert(args.end(), outputOptions.begin(), outputOptions.end());
  // Passthrough stops ffmpeg from duplicating or dropping frames to fit a frame rate.
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  std::string raw;
  RunTool("ffmpeg", args, &raw);
  std::vector<fxhost::Image> frames;
  // Bytes per frame, widened before multiplying: a 2x2 frame is 16 bytes. A trailing partial frame
  // is flagged below and dropped by the loop.
  const size_t size = static_cast<size_t>(width) * height * 4;
  EXPECT_EQ(raw.size() % size, 0u) << path << " does not decode to " << width << "x" << height << " frames";
  for (size_t at = 0; at + size <= raw.size(); at += size) {
    frames.emplace_back();
    frames.back().Resize(width, height);
    std::copy(raw.begin() + at, raw.begin() + at + size, frames.back().rgba.begin());
  }
  return frames;
}

std::string FreshOutputDir(const std::string& group, const std::string& name) {
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/" + group + "/" + name;
  // Removing first empties a folder left by an earlier run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// By value, so Premultiply changes copies, not the caller's pictures.
PictureDiff ComparePremultiplied(fxhost::Image a, fxhost::Image b) {
  PictureDiff d;
  if (a.width != b.width || a.height != b.height) {
    ADD_FAILURE() << "pictures of " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
    // The worst-case difference makes any tolerance check fail too.
    return PictureDiff{255, 255.0};
  }
  fxhost::Premultiply(&a);
  fxhost::Premultiply(&b);
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    const int e = std::abs(a.rgba[i] - b.rgba[i]);
    d.max = std::max(d.max, e);
    d.mean += e;
  }
  // An empty picture divides by 1, so mean stays 0.
  d.mean /= static_cast<double>(std::max<size_t>(a.rgba.size(), 1));
  return d;
}

}  // namespace qfxtest
