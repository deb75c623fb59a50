// Command-line values of the fxhost tool: sizes, numbers, --set, frame patterns, output names and
// parameter values. Each table row is a case that a user can type.
#include <gtest/gtest.h>

#include <cmath>

#include "host/Cli.h"

namespace {

TEST(HostCli, ParseSize) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  } cases[] = {
      {"64x48", true, 64, 48},     {"1x1", true, 1, 1},        {"16384x2", true, 16384, 2},
      {"16385x2", false, 0, 0},    {"0x8", false, 0, 0},       {"8x0", false, 0, 0},
      {"-8x8", false, 0, 0},       {"8x", false, 0, 0},        {"x8", false, 0, 0},
      {"8x8x8", false, 0, 0},      {" 8x8", false, 0, 0},      {"8x8 ", false, 0, 0},
      {"8X8", false, 0, 0},        {"1e2x8", false, 0, 0},     {"", false, 0, 0},
      {"99999999999x8", false, 0, 0},
  };
  for (const Case& c : cases) {
    int w = -1, h = -1;
    std::string err;
    EXPECT_EQ(fxhost::ParseSize(c.text, &w, &h, &err), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(w, c.w) << c.text;
      EXPECT_EQ(h, c.h) << c.text;
    } else {
      EXPECT_NE(err.find(c.text), std::string::npos) << "message should quote the input: " << err;
    }
  }
}

TEST(HostCli, ParseNumberRefusesNonFiniteAndTrailingText) {
  struct Case {
    const char* text;
    bool ok;
    double v;
  } cases[] = {
      {"0.5", true, 0.5}, {"-2", true, -2.0}, {"1e-3", true, 1e-3}, {"3.", true, 3.0},
      {"nan", false, 0},  {"NaN", false, 0},  {"inf", false, 0},    {"-infinity", false, 0},
      {"1e999", false, 0}, {"", false, 0},    {"0.5x", false, 0},   {" 1", false, 0},
      {"1 ", false, 0},   {"abc", false, 0},  {"--1", false, 0},
  };
  for (const Case& c : cases) {
    double v = -7;
    std::string err;
    EXPECT_EQ(fxhost::ParseNumber(c.text, &v, &err), c.ok) << c.text;
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.v) << c.text;
    else EXPECT_FALSE(err.empty());
  }
}

TEST(HostCli, ParseSetting) {
  std::string name, value, err;
  ASSERT_TRUE(fxhost::ParseSetting("Gain=0.5", &name, &value, &err));
  EXPECT_EQ(name, "Gain");
  EXPECT_EQ(value, "0.5");
  ASSERT_TRUE(fxhost::ParseSetting("Path=a=b", &name, &value, &err));  // split at the first '='
  EXPECT_EQ(name, "Path");
  EXPECT_EQ(value, "a=b");
  ASSERT_TRUE(fxhost::ParseSetting("Text=", &name, &value, &err));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(fxhost::ParseSetting("=1", &name, &value, &err));
  EXPECT_FALSE(fxhost::ParseSetting("Gain", &name, &value, &err));
}

TEST(HostCli, FramePatternAndOutputNames) {
  struct Case {
    const char* path;
    int frame, frames;
    const char* expected;  // nullptr: the pattern is refused
  } cases[] = {
      {"out/f_%04d.png", 7, 10, "out/f_0007.png"},
      {"out/f_%04d.png", 12345, 20000, "out/f_12345.png"},
      {"f%d.png", 3, 1, "f3.png"},          // a pattern is used even for one frame
      {"f%3d.png", 3, 5, "f  3.png"},
      {"clip.png", 0, 1, "clip.png"},
      {"out/clip.png", 0, 3, "out/clip_0000.png"},
      {"out/clip.png", 2, 3, "out/clip_0002.png"},
      {"out/clip", 1, 2, "out/clip_0001"},
      {"out.d/clip", 1, 2, "out.d/clip_0001"},  // a dot in a folder name is no extension
      {"out/.hidden", 1, 2, "out/.hidden_0001"},
      {"out/clip.png", 12000, 20000, "out/clip_12000.png"},
      {"out/clip.png", 5, 200000, "out/clip_000005.png"},  // width grows with the frame count
      {"100%%_%02d.png", 4, 5, "100%_04.png"},
      {"100%%.png", 1, 2, "100%_0001.png"},
      {"a%d_%d.png", 0, 2, nullptr},
      {"a%s.png", 0, 2, nullptr},
      {"a%x.png", 0, 2, nullptr},
      {"a%0d.png", 0, 2, nullptr},
      {"a%.png", 0, 2, nullptr},
      {"a%", 0, 2, nullptr},
      {"a%n", 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    fxhost::FramePattern p;
    std::string err;
    const bool ok = p.Parse(c.path, &err);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.path;
      EXPECT_FALSE(err.empty()) << c.path;
      continue;
    }
    ASSERT_TRUE(ok) << c.path << ": " << err;
    EXPECT_EQ(fxhost::OutputPathForFrame(p, c.path, c.frame, c.frames), c.expected) << c.path;
  }
}

fxhost::ParameterInfo Param(uint32_t type, float min, float max) {
  fxhost::ParameterInfo p;
  p.name = "P";
  p.type = type;
  p.min = min;
  p.max = max;
  return p;
}

TEST(HostCli, ResolveParameterValue) {
  fxhost::ParameterInfo option = Param(fxhost::kTypeOption, 0, 1);
  option.options = {{"Soft", 0.5f}, {"Hard", 4.0f}, {"2", 16.0f}};
  struct Case {
    fxhost::ParameterInfo param;
    const char* value;
    bool ok;
    float expected;
  } cases[] = {
      {Param(fxhost::kTypeStandard, 0, 10), "5", true, 5.0f},  // raw values, not normalised
      {Param(fxhost::kTypeStandard, 0, 10), "10", true, 10.0f},
      {Param(fxhost::kTypeStandard, 0, 10), "10.5", false, 0},
      {Param(fxhost::kTypeStandard, -1, 1), "-1", true, -1.0f},
      {Param(fxhost::kTypeStandard, 0, 1), "nan", false, 0},
      {Param(fxhost::kTypeStandard, 0, 1), "inf", false, 0},
      {Param(fxhost::kTypeStandard, 0, 1), "half", false, 0},
      {Param(fxhost::kTypeInteger, 0, 8), "3", true, 3.0f},
      {Param(fxhost::kTypeInteger, 0, 8), "3.5", false, 0},
      {Param(fxhost::kTypeBoolean, 0, 1), "1", true, 1.0f},
      {Param(fxhost::kTypeBoolean, 0, 1), "0.5", false, 0},
      {option, "Hard", true, 4.0f},   // by element name
      {option, "0.5", true, 0.5f},    // by element value
      {option, "2", true, 16.0f},     // a name wins over a number
      {option, "16", true, 16.0f},
      {option, "hard", false, 0},     // names are case-sensitive
      {option, "1", false, 0},        // not an element value
  };
  for (const Case& c : cases) {
    float v = -99.0f;
    std::string err;
    EXPECT_EQ(fxhost::ResolveParameterValue(c.param, c.value, &v, &err), c.ok) << c.value << " " << err;
    if (c.ok) EXPECT_EQ(v, c.expected) << c.value;
    else EXPECT_NE(err.find("'P'"), std::string::npos) << "message should name the parameter: " << err;
  }
}

}  // namespace
