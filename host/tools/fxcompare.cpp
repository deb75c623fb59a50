// fxcompare: compares two folders of PNG frames, file by file (the same names in both).
//
//   fxcompare [--tolerance N] DIR_A DIR_B
//
// For every PNG in DIR_A the same file must exist in DIR_B with the same size; per frame it
// prints the largest difference of any channel (RGBA, 0..255) and how many channel values
// differ, then whether all frames are bit-identical. Exit codes: 0 every channel within N
// (default 1, i.e. 1/255); 1 a larger difference, a missing or unreadable frame or no frames;
// 2 bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/media/Image.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  int tolerance = 1;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || v < 0 || v > 255) {
        std::fprintf(stderr, "fxcompare: --tolerance takes 0..255\n");
        return 2;
      }
      tolerance = static_cast<int>(v);
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: fxcompare [--tolerance N] DIR_A DIR_B\n");
      return 2;
    } else {
      dirs.emplace_back(argv[i]);
    }
  }
  if (dirs.size() != 2) {
    std::fprintf(stderr, "usage: fxcompare [--tolerance N] DIR_A DIR_B\n");
    return 2;
  }

  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dirs[0], ec)) {
    if (e.is_regular_file() && e.path().extension() == ".png") names.push_back(e.path().filename().string());
  }
  if (ec) {
    std::fprintf(stderr, "fxcompare: cannot read folder '%s': %s\n", dirs[0].c_str(), ec.message().c_str());
    return 1;
  }
  if (names.empty()) {
    std::fprintf(stderr, "fxcompare: no PNG frames in '%s'\n", dirs[0].c_str());
    return 1;
  }
  std::sort(names.begin(), names.end());

  int worst = 0;
  bool failed = false;
  for (const std::string& name : names) {
    fxhost::Image a, b;
    std::string err;
    if (!fxhost::ReadImageFile((fs::path(dirs[0]) / name).string(), &a, &err) ||
        !fxhost::ReadImageFile((fs::path(dirs[1]) / name).string(), &b, &err)) {
      std::fprintf(stderr, "fxcompare: %s\n", err.c_str());
      failed = true;
      continue;
    }
    if (a.width != b.width || a.height != b.height) {
      std::fprintf(stderr, "fxcompare: %s: sizes differ (%dx%d and %dx%d)\n", name.c_str(), a.width, a.height,
                   b.width, b.height);
      failed = true;
      continue;
    }
    int maxDiff = 0;
    size_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
      const int d = std::abs(static_cast<int>(a.rgba[i]) - static_cast<int>(b.rgba[i]));
      if (d != 0) ++differing;
      maxDiff = std::max(maxDiff, d);
    }
    worst = std::max(worst, maxDiff);
    std::printf("%s  %dx%d  max difference %d/255  differing values %zu of %zu\n", name.c_str(), a.width, a.height,
                maxDiff, differing, a.rgba.size());
  }
  if (failed) return 1;
  if (worst == 0) {
    std::printf("fxcompare: %zu frame(s) bit-identical\n", names.size());
  } else {
    std::printf("fxcompare: %zu frame(s) not bit-identical, max difference %d/255 (tolerance %d/255)\n", names.size(),
                worst, tolerance);
  }
  return worst <= tolerance ? 0 : 1;
}
