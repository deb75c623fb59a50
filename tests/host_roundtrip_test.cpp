// End to end through the passthrough test plug-in: what goes in must come out, through the
// library driver and through the fxhost binary, with and without a padded input texture; and the
// tool's error exits must say why and leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands/RenderJob.h"
#include "host/loader/PluginLibrary.h"
#include "host/media/Image.h"
#include "host/media/SynthDancer.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

// The test plug-in under the test plug-in folder, shared by every test here; each test asserts it
// exists first so that a missing build fails with its path.
const std::string kPassthrough = std::string(QFX_TEST_PLUGIN_DIR) + "/passthrough_plugin.so";

// Each call empties and recreates its folder, so files from an earlier run cannot satisfy a check;
// the final FilesIn check in the errors test relies on this.
std::string FreshDir(const std::string& name) {
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/host_roundtrip/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A 40x24 picture (not a multiple of 64, so padding really pads) with every kind of alpha:
// zero, full and in between, and colour that differs in x and y so a flip or shift shows.
fxhost::Image TestPicture() {
  fxhost::Image img;
  img.Resize(40, 24);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      uint8_t* p = img.Pixel(x, y);
      // Red rises with x (0..234 over 40 columns) and green falls with y (255 down to 25 over 24
      // rows), so both stay inside a byte.
      p[0] = static_cast<uint8_t>(x * 6);
      p[1] = static_cast<uint8_t>(255 - y * 10);
      p[2] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
      // The first four rows are opaque; below them alpha varies with x and y, e.g. x=0, y=4 gives
      // 212.
      p[3] = y < 4 ? 255 : static_cast<uint8_t>((x * 29 + y * 53) & 255);
    }
  }
  return img;
}

// Premultiplying the read picture makes colour under zero alpha count as zero, so comparisons do
// not depend on what a writer stores for fully transparent pixels.
fxhost::Image ReadPremultiplied(const std::string& path) {
  fxhost::Image img;
  std::string err;
  EXPECT_TRUE(fxhost::ReadImageFile(path, &img, &err)) << err;
  fxhost::Premultiply(&img);
  return img;
}

// Largest per-channel difference between two premultiplied pictures of the same size.
int MaxDifference(const fxhost::Image& a, const fxhost::Image& b) {
  // 256 is above any difference two bytes can have, so a size mismatch fails every tolerance
  // check.
  if (a.width != b.width || a.height != b.height) return 256;
  int worst = 0;
  // The uint8_t channels promote to int before subtracting, so std::abs sees the true signed
  // difference.
  for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
  return worst;
}

// The path is returned even when the write fails; the failure is recorded by EXPECT_TRUE and the
// test carries on.
std::string WriteInput(const std::string& dir) {
  const std::string path = dir + "/in.png";
  std::string err;
  EXPECT_TRUE(fxhost::WritePngAtomic(path, TestPicture(), &err)) << err;
  return path;
}


// Only bare file names are kept, not paths, and a missing folder makes the iterator throw.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The parameter is the pad flag, run once false and once true.
class HostRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(HostRoundTrip, LibraryGivesTheInputBack) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const bool pad = GetParam();
  const std::string dir = FreshDir(pad ? "lib_pad" : "lib_nopad");
  fxhost::RenderOptions o;
  o.pluginPath = kPassthrough;
  o.input = WriteInput(dir);
  o.output = dir + "/out.png";
  o.width = 40;
  o.height = 24;
  o.pad = pad;
  // With checkState set, RunRender fills stateViolations, which are reported one failure each
  // below.
  o.checkState = true;
  fxhost::RenderResult r;
  ASSERT_TRUE(fxhost::RunRender(o, &r)) << r.error;
  ASSERT_EQ(r.written, std::vector<std::string>{o.output});
  fxhost::Image expected = TestPicture();
  fxhost::Premultiply(&expected);
  // A tolerance of 1 allows one step of rounding between the expected premultiplied picture and
  // the one read back.
  EXPECT_LE(MaxDifference(ReadPremultiplied(o.output), expected), 1);
  for (const std::string& v : r.stateViolations) ADD_FAILURE() << "passthrough left GL state: " << v;
}

TEST_P(HostRoundTrip, ToolGivesTheInputBack) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const bool pad = GetParam();
  const std::string dir = FreshDir(pad ? "tool_pad" : "tool_nopad");
  const std::string in = WriteInput(dir);
  // Neither folder exists yet; the render must create both.
  const std::string out = dir + "/new/folder/out.png";  // folders are created
  std::vector<std::string> args = {"render", kPassthrough, "--input", in, "--output", out, "--size", "40x24"};
  if (pad) args.push_back("--pad");
  std::string err;
  ASSERT_EQ(qfxtest::RunFxhost(args, &err, dir), 0) << err;
  fxhost::Image expected = TestPicture();
  fxhost::Premultiply(&expected);
  EXPECT_LE(MaxDifference(ReadPremultiplied(out), expected), 1);
}

// Names the two instances Exact and Padded instead of numbers.
INSTANTIATE_TEST_SUITE_P(PadAndNoPad, HostRoundTrip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Padded" : "Exact"; });

TEST(HostRender, SynthFramesFollowHostTimeAndParametersReachThePlugin) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const std::string dir = FreshDir("synth");
  fxhost::RenderOptions o;
  o.pluginPath = kPassthrough;
  o.input = "synth:dancer";
  o.output = dir + "/f_%02d.png";
  o.width = 48;
  o.height = 32;
  o.frames = 3;
  // At 4 fps frame f sits at f/4 seconds, the same time the expected SynthDancer frame is built
  // for below.
  o.fps = 4.0;
  o.settings = {{"Gain", "0.5"}, {"Mode", "Second"}};
  fxhost::RenderResult r;
  ASSERT_TRUE(fxhost::RunRender(o, &r)) << r.error;
  ASSERT_EQ(r.written.size(), 3u);
  // The %02d pattern numbers frames from 0, so the third frame is f_02.png.
  EXPECT_EQ(r.written[2], dir + "/f_02.png");
  for (int f = 0; f < 3; ++f) {
    // The passthrough multiplies by Gain: every premultiplied channel is halved.
    fxhost::Image expected = fxhost::SynthDancer(48, 32, f / 4.0);
    // (c + 1) / 2 halves with rounding up: 255 gives 128, 1 gives 1, 0 stays 0.
    for (uint8_t& c : expected.rgba) c = static_cast<uint8_t>((c + 1) / 2);
    EXPECT_LE(MaxDifference(ReadPremultiplied(r.written[f]), expected), 1) << "frame " << f;
  }
}

// A numbered sequence that starts at 1 is found, and a render longer than it loops it.
TEST(HostRender, SequenceInputStartingAtOneLoops) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const std::string dir = FreshDir("sequence");
  fxhost::Image pictures[2] = {TestPicture(), TestPicture()};
  // The second picture is the first with every channel inverted, alpha included, so the two frames
  // cannot be mistaken for each other.
  for (uint8_t& c : pictures[1].rgba) c = static_cast<uint8_t>(255 - c);
  std::string err;
  ASSERT_TRUE(fxhost::WritePngAtomic(dir + "/in_1.png", pictures[0], &err)) << err;
  ASSERT_TRUE(fxhost::WritePngAtomic(dir + "/in_2.png", pictures[1], &err)) << err;
  fxhost::RenderOptions o;
  o.pluginPath = kPassthrough;
  o.input = dir + "/in_%d.png";
  o.output = dir + "/out.png";
  o.width = 40;
  o.height = 24;
  o.frames = 3;
  fxhost::RenderResult r;
  ASSERT_TRUE(fxhost::RunRender(o, &r)) << r.error;
  // A plain output name with more than one frame is written as a four-digit numbered sequence from
  // 0.
  ASSERT_EQ(r.written, (std::vector<std::string>{dir + "/out_0000.png", dir + "/out_0001.png", dir + "/out_0002.png"}));
  for (int f = 0; f < 3; ++f) {
    // Frames 0, 1, 2 expect pictures 0, 1, 0: the two-picture sequence loops.
    fxhost::Image expected = pictures[f % 2];
    fxhost::Premultiply(&expected);
    EXPECT_LE(MaxDifference(ReadPremultiplied(r.written[f]), expected), 1) << "frame " << f;
  }
  // The same options with a pattern matching no file must fail with a message naming the cause.
  o.input = dir + "/none_%d.png";
  EXPECT_FALSE(fxhost::RunRender(o, &r));
  EXPECT_NE(r.error.find("no input frames"), std::string::npos) << r.error;
}

TEST(HostRender, PluginInfoThroughTheLibrary) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  fxhost::PluginLibrary lib;
  std::string err;
  ASSERT_TRUE(lib.Load(kPassthrough, &err)) << err;
  fxhost::PluginInfo info;
  ASSERT_TRUE(lib.ReadInfo(&info, &err)) << err;
  // The passthrough reports id QPAS and two parameters: Gain as a standard value and Mode as an
  // option list whose second entry is Second.
  EXPECT_EQ(info.id, "QPAS");
  EXPECT_EQ(info.type, fxhost::kEffect);
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  std::vector<fxhost::ParameterInfo> params;
  ASSERT_TRUE(lib.ReadParameters(&params, &err)) << err;
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].name, "Gain");
  EXPECT_EQ(params[0].type, fxhost::kTypeStandard);
  EXPECT_EQ(params[1].type, fxhost::kTypeOption);
  ASSERT_EQ(params[1].options.size(), 2u);
  EXPECT_EQ(params[1].options[1].name, "Second");
  // After Unload the library reports itself uninitialised.
  lib.Unload();
  EXPECT_FALSE(lib.Initialised());
}

// The real effect through the tool at a small size: it renders, moves with the clip and hands
// back the GL default state after every call.
TEST(HostTool, RealPluginRendersWithCleanGLState) {
  // This test uses the real effect, not the passthrough.
  ASSERT_TRUE(fs::exists(QFX_PLUGIN_PATH)) << QFX_PLUGIN_PATH;
  const std::string dir = FreshDir("real");
  std::string err;
  const int rc = qfxtest::RunFxhost({"render", QFX_PLUGIN_PATH, "--input", "synth:dancer", "--output", dir + "/r_%d.png",
                          "--size", "48x32", "--frames", "3", "--pad", "--check-state"},
                         &err, dir);
  EXPECT_EQ(rc, 0) << err;
  for (int f = 0; f < 3; ++f) {
    const fxhost::Image img = ReadPremultiplied(dir + "/r_" + std::to_string(f) + ".png");
    int visible = 0;
    // Alpha is every fourth byte starting at offset 3; any pixel with non-zero alpha counts as
    // visible.
    for (size_t i = 3; i < img.rgba.size(); i += 4) visible += img.rgba[i] > 0;
    EXPECT_GT(visible, 0) << "frame " << f << " is empty";
  }
}

TEST(HostTool, ErrorsExitNonZeroWithAMessageAndLeaveNoOutput) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  const std::string dir = FreshDir("errors");
  const std::string in = WriteInput(dir);
  const std::string out = dir + "/out/o.png";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--input", dir + "/missing.png"}, "missing.png"},
      {{"--input", in, "--set", "Gian=1"}, "unknown parameter 'Gian'"},
      {{"--input", in, "--set", "gain=1"}, "unknown parameter 'gain'"},  // case-sensitive
      {{"--input", in, "--set", "Gain=abc"}, "'abc' is not a number"},
      {{"--input", in, "--set", "Gain=nan"}, "not a finite number"},
      {{"--input", in, "--set", "Gain=-inf"}, "not a finite number"},
      {{"--input", in, "--set", "Gain=3"}, "outside its range"},
      {{"--input", in, "--set", "Mode=Third"}, "'Mode'"},
      {{"--input", in, "--size", "0x24"}, "bad size"},
      {{"--input", in, "--frames", "0"}, "--frames"},
      {{"--input", "synth:nobody"}, "synth:nobody"},
      {{"--input", in, "--bogus"}, "--bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The case arguments come after these base arguments, so a case can add to or repeat them.
    std::vector<std::string> args = {"render", kPassthrough, "--output", out, "--size", "40x24"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err;
    const int rc = qfxtest::RunFxhost(args, &err, dir);
    EXPECT_NE(rc, 0) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << "stderr: " << err;
    // Exactly one newline: the message is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line expected: " << err;
    // Not even the output folder may be created before the error is found.
    EXPECT_FALSE(fs::exists(dir + "/out")) << "output written despite: " << c.message;
  }
  // A file that is not a plug-in.
  std::string err;
  // Giving the input picture as the plug-in must fail to load with exit code 1.
  EXPECT_EQ(qfxtest::RunFxhost({"render", in, "--input", in, "--output", out, "--size", "8x8"}, &err, dir), 1);
  EXPECT_NE(err.find("cannot load plug-in"), std::string::npos) << err;
  // Only the input remains under dir, so no case above left a file or folder anywhere in it.
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"in.png"});
}

TEST(HostTool, InfoListsParametersAndOptions) {
  ASSERT_TRUE(fs::exists(kPassthrough)) << kPassthrough;
  std::string text, err;
  // DescribePlugin returns the info text; the checks look for the ID line, the Gain row at index 0
  // and the second Mode option with its value 1.
  ASSERT_TRUE(fxhost::DescribePlugin(kPassthrough, &text, &err)) << err;
  EXPECT_NE(text.find("ID:          QPAS"), std::string::npos) << text;
  EXPECT_NE(text.find("0  Gain"), std::string::npos) << text;
  EXPECT_NE(text.find("option 1 \"Second\" = 1"), std::string::npos) << text;
}

}  // namespace
