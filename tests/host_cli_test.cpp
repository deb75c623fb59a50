// Command-line values of the fxhost tool: sizes, numbers, --set, frame patterns, output names and
// parameter values. Each table row is a case that a user can type.
#include <gtest/gtest.h>

#include <cmath>

#include "host/commands/Cli.h"
#include "host/commands/Preset.h"
#include "host/commands/Progress.h"
#include "host/media/FramePattern.h"

namespace {

// Accepted sizes have both sides from 1 to 16384, written as two plain decimal numbers joined by a
// lowercase 'x' with nothing before or after. Refused inputs include a zero or negative side, a
// missing side, a third side, spaces, an uppercase 'X', an exponent and a number too long for an
// int.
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
    SCOPED_TRACE(c.text);
    // -1 is never an expected side, so an accepting call that left a side unset shows up as a
    // mismatch.
    int w = -1, h = -1;
    std::string err;
    EXPECT_EQ(fxhost::ParseSize(c.text, &w, &h, &err), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(w, c.w) << c.text;
      EXPECT_EQ(h, c.h) << c.text;
    } else {
      // On refusal only the message is checked, and it must quote the input. The refused case's w
      // and h are placeholders that are never compared.
      EXPECT_NE(err.find(c.text), std::string::npos) << "message should quote the input: " << err;
    }
  }
}

// Only a finite double that spans the whole text is accepted. "3." is taken as 3, while 1e999 and
// 1e-400 are refused rather than turned into infinity or 0. Leading or trailing spaces and a
// doubled sign are refused.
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
      {"1e-400", false, 0}, {"-1e400", false, 0}, {"-0", true, 0.0}, {"-0.0e5", true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // -7 matches no expected value, so a success that did not write v fails the comparison.
    double v = -7;
    std::string err;
    EXPECT_EQ(fxhost::ParseNumber(c.text, &v, &err), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.v) << c.text;
      // EXPECT_DOUBLE_EQ counts -0 and +0 as equal, so the sign is checked on its own: "-0" and
      // "-0.0e5" must come back as plain +0.
      if (c.v == 0.0) {
        EXPECT_FALSE(std::signbit(v)) << c.text << ": minus zero is zero";
      }
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
  // Out of range is said as such, not as "not finite".
  std::string err;
  double v = 0;
  // err is reused across both calls, and the second message is compared whole, so ParseNumber must
  // set err rather than append to it.
  fxhost::ParseNumber("1e-400", &v, &err);
  EXPECT_EQ(err, "'1e-400' is out of range: too close to 0 (underflow); write 0 for zero");
  fxhost::ParseNumber("-1e400", &v, &err);
  EXPECT_EQ(err, "'-1e400' is out of range: too large (overflow)");
}

// A setting needs a non-empty name and an '='; the value may be empty.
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

// A call writes only the value its option names, and a refused value leaves all three as they
// were. The cases bound the ranges: start 0 and up; fps above 0, with 0.000001 accepted and 1e-7
// refused, up to 1000, with 1000.001 refused; bpm refused when negative.
TEST(HostCli, TimeOptions) {
  struct Case {
    const char* option;
    const char* text;
    bool ok;
    double start, fps, bpm;  // expected after the call (start 1, fps 30, bpm 120 before it)
  } cases[] = {
      {"--start", "2.5", true, 2.5, 30, 120},  {"--start", "0", true, 0, 30, 120},
      {"--start", "-1", false, 1, 30, 120},    {"--fps", "24", true, 1, 24, 120},
      {"--fps", "0", false, 1, 30, 120},       {"--bpm", "-90", false, 1, 30, 120},
      {"--bpm", "128", true, 1, 30, 128},      {"--fps", "nan", false, 1, 30, 120},
      {"--fps", "1000", true, 1, 1000, 120},   {"--fps", "1000.001", false, 1, 30, 120},
      {"--fps", "3e9", false, 1, 30, 120},     {"--fps", "0.000001", true, 1, 0.000001, 120},
      {"--fps", "1e-7", false, 1, 30, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " " << c.text);
    // These starting values differ from the values the cases set, so a write to the wrong
    // out-parameter is seen.
    double start = 1, fps = 30, bpm = 120;
    std::string err;
    EXPECT_EQ(fxhost::ParseTimeOption(c.option, c.text, &start, &fps, &bpm, &err), c.ok) << c.option << " " << c.text;
    EXPECT_EQ(start, c.start) << c.option << " " << c.text;
    EXPECT_EQ(fps, c.fps) << c.option << " " << c.text;
    EXPECT_EQ(bpm, c.bpm) << c.option << " " << c.text;
    if (!c.ok) {
      EXPECT_NE(err.find(c.option), std::string::npos) << err;
    }
  }
}

// A path with one %d conversion is used as a printf pattern, even for one frame, and "%%" gives a
// literal '%'. Any other path gets "_" plus the frame number before its extension when there is
// more than one frame. That number is padded to four digits, or to the digits of the last frame:
// 200000 frames end at 199999, six digits, so frame 5 is "000005".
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
    SCOPED_TRACE(testing::Message() << c.path << ", frame " << c.frame << " of " << c.frames);
    fxhost::FramePattern p;
    std::string err;
    // Parse judges only the path. The frame and the count matter only to OutputPathForFrame.
    const bool ok = p.Parse(c.path, &err);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.path;
      EXPECT_FALSE(err.empty()) << c.path;
      continue;
    }
    ASSERT_TRUE(ok) << c.path << ": " << err;
    // OutputPathForFrame takes both the parsed pattern and the raw path, since a path without a
    // conversion is rebuilt from its folder, stem and extension.
    EXPECT_EQ(fxhost::OutputPathForFrame(p, c.path, c.frame, c.frames), c.expected) << c.path;
  }
}

// The files of an earlier sequence under a name (what a replace removes): every frame the name
// gives at any length, nothing else of a similar name.
TEST(HostCli, FramesOfASequence) {
  // A candidate counts only when it is exactly what OutputPathForFrame could print for some frame
  // number at some count. "shot_0012" fails under %03d because 12 prints as "012". "frames_001"
  // fails because the suffix is never narrower than four digits. A different extension case or an
  // extra suffix also fails.
  struct Case {
    const char* path;
    const char* candidate;
    bool frame;
  } cases[] = {
      {"out/frames.png", "out/frames_0000.png", true},  {"out/frames.png", "out/frames_0059.png", true},
      {"out/frames.png", "out/frames_12345.png", true}, {"out/frames.png", "out/frames_001.png", false},
      {"out/frames.png", "out/frames_00a1.png", false}, {"out/frames.png", "out/frames.png", false},
      {"out/frames.png", "out/frames_0001.png.bak", false}, {"out/frames.png", "out/other_0001.png", false},
      {"out/frames.png", "out/frames_0001.PNG", false}, {"out/frames.png", "frames_0001.png", false},
      {"shot_%03d.png", "shot_000.png", true},           {"shot_%03d.png", "shot_1234.png", true},
      {"shot_%03d.png", "shot_12.png", false},           {"shot_%03d.png", "shot_0012.png", false},
      {"s%d.png", "s7.png", true},                       {"s%d.png", "s07.png", false},
      {"s%d.png", "s.png", false},                       {"s%3d.png", "s  7.png", true},
      {"100%%_%d.png", "100%_3.png", true},              {"100%%.png", "100%_0003.png", true},
  };
  for (const Case& c : cases) {
    fxhost::FramePattern p;
    // Parse is given no message string here; every path in the table is one it accepts.
    ASSERT_TRUE(p.Parse(c.path, nullptr)) << c.path;
    EXPECT_EQ(fxhost::IsFrameOfSequence(p, c.path, c.candidate), c.frame) << c.path << " / " << c.candidate;
  }
}

// Every parameter built here is named "P", which the refusal check in ResolveParameterValue looks
// for as "'P'".
fxhost::ParameterInfo Param(uint32_t type, float min, float max) {
  fxhost::ParameterInfo p;
  p.name = "P";
  p.type = type;
  p.min = min;
  p.max = max;
  return p;
}

// A standard parameter takes its raw value within [min, max], ends included. An integer parameter
// must be whole, and a boolean must be 0 or 1. An option takes its exact text or its position,
// written in plain decimal without a sign or leading zero; its element value is never accepted.
TEST(HostCli, ResolveParameterValue) {
  fxhost::ParameterInfo option = Param(fxhost::kTypeOption, 0, 1);
  // The element values 0.5, 4 and 16 differ from the positions 0, 1 and 2, so each result shows
  // whether a text, a position or a value was matched.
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
      {option, "Hard", true, 4.0f},   // by option text
      {option, "1", true, 4.0f},      // by position in the list
      {option, "0", true, 0.5f},
      {option, "2", true, 16.0f},     // a text wins over a position
      {option, "3", false, 0},        // past the end
      {option, "16", false, 0},       // an element value is not a position
      {option, "01", false, 0},
      {option, "-1", false, 0},
      {option, "hard", false, 0},     // texts are case-sensitive
      {option, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.value << "' for type " << c.param.type << " in [" << c.param.min << ", "
                                    << c.param.max << "]");
    // -99 matches no expected value, so an accepting call that left v unset fails.
    float v = -99.0f;
    std::string err;
    EXPECT_EQ(fxhost::ResolveParameterValue(c.param, c.value, &v, &err), c.ok) << c.value << " " << err;
    if (c.ok) EXPECT_EQ(v, c.expected) << c.value;
    else EXPECT_NE(err.find("'P'"), std::string::npos) << "message should name the parameter: " << err;
  }
  // The messages say what would have been accepted.
  std::string err;
  float v = 0;
  EXPECT_FALSE(fxhost::ResolveParameterValue(option, "Medium", &v, &err));
  // The refusal lists each option as its position followed by its quoted text.
  EXPECT_NE(err.find("options: 0 'Soft', 1 'Hard', 2 '2'"), std::string::npos) << err;
  EXPECT_FALSE(fxhost::ResolveParameterValue(Param(fxhost::kTypeStandard, 0, 8), "9", &v, &err));
  EXPECT_NE(err.find("outside its range [0, 8]"), std::string::npos) << err;
}

// Settings are found by name or display name; a name wins over another parameter's display name.
TEST(HostCli, ResolveSettingByNameOrDisplayName) {
  // The display list runs parallel to params. Parameter 1 has an empty display name, and parameter
  // 3, named Decay, is displayed as "Scope", which tests that a name takes precedence over a
  // display name.
  std::vector<fxhost::ParameterInfo> params(4);
  const char* names[] = {"Motion_Sens", "Scope", "Label", "Decay"};
  const uint32_t types[] = {fxhost::kTypeStandard, fxhost::kTypeOption, fxhost::kTypeText, fxhost::kTypeStandard};
  for (uint32_t i = 0; i < 4; ++i) {
    params[i] = Param(types[i], 0, 1);
    params[i].index = i;
    params[i].name = names[i];
  }
  params[1].options = {{"Full Frame", 0.0f}, {"Person", 1.0f}};
  // Matching is case-sensitive: "motion sens" is refused, and the message suggests the display
  // name it nearly matched. A range refusal names the parameter by its name, Motion_Sens, even
  // when it was set by its display name.
  const std::vector<std::string> display = {"Motion Sens", "", "Label", "Scope"};  // 3 shows as 'Scope'
  struct Case {
    const char* name;
    const char* value;
    int index;  // -1: refused
    float value2;
    const char* message;
  } cases[] = {
      {"Motion_Sens", "0.25", 0, 0.25f, nullptr},
      {"Motion Sens", "0.5", 0, 0.5f, nullptr},
      {"Scope", "Person", 1, 1.0f, nullptr},  // the name, not parameter 3's display name
      {"Scope", "0", 1, 0.0f, nullptr},
      {"Label", "any text # kept", 2, 0.0f, nullptr},
      {"motion sens", "0.5", -1, 0, "unknown parameter 'motion sens' (did you mean 'Motion Sens'?)"},
      {"Speed", "1", -1, 0, "unknown parameter 'Speed'"},
      {"Scope", "Half", -1, 0, "unknown option 'Half' for parameter 'Scope'"},
      {"Motion Sens", "2", -1, 0, "'Motion_Sens': 2 is outside its range [0, 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    fxhost::ResolvedSetting r;
    std::string err;
    const bool ok = fxhost::ResolveSetting(params, display, c.name, c.value, &r, &err);
    EXPECT_EQ(ok, c.index >= 0) << c.name << "=" << c.value << ": " << err;
    if (ok) {
      EXPECT_EQ(r.index, static_cast<uint32_t>(c.index)) << c.name;
      // A text parameter's value is kept whole in r.text, '#' included; value2 is only compared
      // for the others.
      if (r.isText) EXPECT_EQ(r.text, c.value);
      else EXPECT_EQ(r.value, c.value2) << c.name;
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

TEST(HostCli, PresetLines) {
  std::vector<fxhost::PresetLine> lines;
  std::string err;
  ASSERT_TRUE(fxhost::ParsePresetText("\xEF\xBB\xBF# look\r\n\n  Density = 0.8   # denser\nScope=Person\n"
                                      "Label=a#b\n\tMotion Sens=0.5",
                                      "look.preset", &lines, &err))
      << err;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "Density");
  EXPECT_EQ(lines[0].value, "0.8");
  EXPECT_EQ(lines[0].line, 3);
  EXPECT_EQ(lines[2].value, "a#b");  // '#' inside a value is kept
  EXPECT_EQ(lines[3].name, "Motion Sens");
  EXPECT_EQ(lines[3].line, 6);
  for (const char* bad : {"Density 0.8", "=0.8"}) {
    EXPECT_FALSE(fxhost::ParsePresetText(std::string("# ok\n") + bad + "\n", "look.preset", &lines, &err));
    EXPECT_NE(err.find("look.preset:2: expected NAME=VALUE"), std::string::npos) << err;
  }
}

TEST(HostCli, ProgressText) {
  // The rate is the frame over the elapsed time: 12 / 2 s = 6.0 fps. The time left is (48 - 12) /
  // 6 = 6 s, shown as 0:06. At 0 fps no time left is shown, and a total of 0 means an unknown
  // total, so there is no "/N" and no time left.
  EXPECT_EQ(fxhost::ProgressText(12, 48, 2.0), "frame 12/48  6.0 fps  0:06 left");
  EXPECT_EQ(fxhost::ProgressText(0, 48, 0.0), "frame 0/48  0.0 fps");
  EXPECT_EQ(fxhost::ProgressText(10, 0, 4.0), "frame 10  2.5 fps");  // unknown total
  // 7200 frames left at 1 fps is 7200 s, which gains an hours field: 2:00:00.
  EXPECT_EQ(fxhost::ProgressText(1, 7201, 1.0), "frame 1/7201  1.0 fps  2:00:00 left");
  // 1 frame in 0.5 s is 2.0 fps, and a single frame is written as "frame", not "frames".
  EXPECT_EQ(fxhost::SummaryText(1, 0.5), "rendered 1 frame in 0.5 s (2.0 fps)");
}

}  // namespace
